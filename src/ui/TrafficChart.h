#pragma once

#include <QDateTime>
#include <QElapsedTimer>
#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QVector>

#include <functional>

class QEvent;
class QTimer;

namespace QtCharts {
class QChart;
class QChartView;
class QDateTimeAxis;
class QSplineSeries;
class QValueAxis;
} // namespace QtCharts

// The connection view's traffic chart: the sent and received rates of the session, in megabits
// per second, over the whole session. It takes the session's byte counters one sample at a time
// and brings the chart's series up to date only while the chart is on screen, and at most as
// often as the GUI thread can afford.
class TrafficChart : public QObject
{
    Q_OBJECT

public:
    // Builds the chart from the two series and shows it in the view in place of the view's own
    // chart, which is deleted; the chart then lives in the view's scene, which deletes it with the
    // view.
    TrafficChart(QtCharts::QChartView *view, QtCharts::QChart *chart, QtCharts::QSplineSeries *sentSeries,
                 QtCharts::QSplineSeries *receivedSeries, QObject *parent = nullptr);

    // One sample of the session's byte counters (64-bit: a live session passes 4 GiB easily).
    void addSample(const QDateTime &timestamp, quint64 bytesSent, quint64 bytesReceived);
    // The session is over: the series are emptied and the next sample starts a new session.
    void clear();
    // Hands the series every sample so far, on screen or not.
    void flush();
    // Replaces the monotonic clock (nanoseconds) that times the updates and the pauses between
    // them; for tests.
    void setClock(std::function<qint64()> clock);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // What the chart's series hold, kept beside them so that a sample costs the same at any
    // session length. The sum and maximum cover every point but the last one; the last point
    // is merged with samples of the same second and is added in when it is read.
    struct SeriesTotals {
        double sumBeforeLast = 0.0;
        double maxBeforeLast = 0.0;
        double lastY = 0.0;
        double sum() const { return sumBeforeLast + lastY; }
        double maximum() const { return qMax(maxBeforeLast, lastY); }
        void append(double y);
    };

    bool onScreen() const;
    void updateWhenDue();
    void applyAxes();
    qint64 clockNs() const;

    QPointer<QtCharts::QChartView> view;
    QtCharts::QChart *chart;
    QtCharts::QSplineSeries *sentSeries;
    QtCharts::QSplineSeries *receivedSeries;
    QtCharts::QDateTimeAxis *timeAxis;
    QtCharts::QValueAxis *rateAxis;
    SeriesTotals sentTotals;
    SeriesTotals receivedTotals;
    // Every point of the session, as addSample makes them. The series are brought up to date from
    // these in one step: Qt Charts lays out a whole curve again on every change of a series or an
    // axis.
    QVector<QPointF> sentPoints;
    QVector<QPointF> receivedPoints;
    qint64 timeAxisMinMs = 0;
    qint64 timeAxisMaxMs = 0;
    double rateAxisMax = 0.0;
    bool stale = false;
    // Brings the chart up to date once the pause after an expensive update is over.
    QTimer *updateTimer;
    QElapsedTimer clock;
    std::function<qint64()> clockOverride;
    qint64 lastUpdateEndNs = 0;
    qint64 lastUpdateCostNs = 0;
};
