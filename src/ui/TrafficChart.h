#pragma once

#include "ui/TrafficHistory.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QObject>
#include <QPointer>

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
// per second, over the whole session. It keeps the session's byte counters in a TrafficHistory and
// gives the series only what the plot can show, about two points per pixel column; it brings
// them up to date only while the chart is on screen, and at most as often as the GUI thread can
// afford.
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
    // The session's bytes so far, across restarts of OpenVPN's counters.
    quint64 totalSent() const { return history.totalSent(); }
    quint64 totalReceived() const { return history.totalReceived(); }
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
    bool onScreen() const;
    int plotColumns() const;
    void updateWhenDue();
    void applyAxes();
    qint64 clockNs() const;

    QPointer<QtCharts::QChartView> view;
    QtCharts::QChart *chart;
    QtCharts::QSplineSeries *sentSeries;
    QtCharts::QSplineSeries *receivedSeries;
    QtCharts::QDateTimeAxis *timeAxis;
    QtCharts::QValueAxis *rateAxis;
    // The series are brought up to date from here in one step: Qt Charts lays out a whole curve
    // again on every change of a series or an axis.
    TrafficHistory history;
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
    // The plot's width in columns at the last update, when that update had to thin the seconds
    // out; 0 when it showed every second.
    int thinnedForColumns = 0;
};
