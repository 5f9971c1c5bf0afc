#include "ui/TrafficChart.h"

#include <QColor>
#include <QEvent>
#include <QPainter>
#include <QTimer>
#include <QtCharts/QChart>
#include <QtCharts/QChartView>
#include <QtCharts/QDateTimeAxis>
#include <QtCharts/QSplineSeries>
#include <QtCharts/QValueAxis>

#include <utility>

using namespace QtCharts;

namespace {

// The time axis shows at least this much of a session, so the first minutes do not stretch.
constexpr qint64 minimumSpanMs = 600 * 1000;
// The rate axis reaches at least this far (megabits per second).
constexpr double minimumRateMax = 10.0;
// After a chart update that took t, the next one waits until 4 t have passed, so that on a long
// session the chart takes at most a fifth of the GUI thread.
constexpr qint64 pauseFactor = 4;

} // namespace

TrafficChart::TrafficChart(QChartView *view, QChart *chart, QSplineSeries *sentSeries, QSplineSeries *receivedSeries,
                           QObject *parent)
    : QObject(parent)
    , view(view)
    , chart(chart)
    , sentSeries(sentSeries)
    , receivedSeries(receivedSeries)
    , timeAxis(new QDateTimeAxis(chart))
    , rateAxis(new QValueAxis(chart))
    , updateTimer(new QTimer(this))
{
    sentSeries->setColor(QColor(241, 75, 0));
    receivedSeries->setColor(QColor(80, 144, 5));
    chart->legend()->hide();
    chart->addSeries(sentSeries);
    chart->addSeries(receivedSeries);

    timeAxis->setFormat(QStringLiteral("hh:mm"));
    chart->addAxis(timeAxis, Qt::AlignBottom);
    sentSeries->attachAxis(timeAxis);
    receivedSeries->attachAxis(timeAxis);

    rateAxis->setLabelFormat(QStringLiteral("%.1f"));
    rateAxis->setTitleText(QStringLiteral("Mbps"));
    chart->addAxis(rateAxis, Qt::AlignLeft);
    sentSeries->attachAxis(rateAxis);
    receivedSeries->attachAxis(rateAxis);

    // A chart view starts with a chart of its own and does not delete it when given another one.
    QChart *const viewsOwnChart = view->chart();
    view->setChart(chart);
    if (viewsOwnChart != chart) {
        delete viewsOwnChart;
    }
    view->setRenderHint(QPainter::Antialiasing);

    updateTimer->setSingleShot(true);
    connect(updateTimer, &QTimer::timeout, this, &TrafficChart::updateWhenDue);
    clock.start();
    // Thinned out for a plot of another width, the points are taken again for the new one.
    connect(chart, &QChart::plotAreaChanged, this, [this](const QRectF &plotArea) {
        if (thinnedForColumns != 0 && thinnedForColumns != qRound(plotArea.width())) {
            stale = true;
            updateWhenDue();
        }
    });
    // The chart comes on screen with the window, its page or the end of a minimised state.
    view->installEventFilter(this);
}

void TrafficChart::setClock(std::function<qint64()> clock)
{
    clockOverride = std::move(clock);
}

void TrafficChart::addSample(const QDateTime &timestamp, quint64 bytesSent, quint64 bytesReceived)
{
    // The rate axis follows the seconds as they stood before this sample.
    const double peakBefore = history.peak();
    history.add(timestamp.toMSecsSinceEpoch(), bytesSent, bytesReceived);

    timeAxisMinMs = history.firstMs();
    timeAxisMaxMs = qMax(history.firstMs() + minimumSpanMs, history.lastMs());
    rateAxisMax = qMax(minimumRateMax, peakBefore);
    stale = true;
    updateWhenDue();
}

void TrafficChart::clear()
{
    updateTimer->stop();
    history.clear();
    thinnedForColumns = 0;
    sentSeries->clear();
    receivedSeries->clear();
    // The axes keep the ranges of the session's last sample; with the series empty that is cheap.
    if (stale) {
        applyAxes();
        stale = false;
    }
}

bool TrafficChart::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::Show && watched == view) {
        // Whatever came in while the chart was out of sight is drawn before the first paint.
        flush();
    }
    return QObject::eventFilter(watched, event);
}

bool TrafficChart::onScreen() const
{
    return view && view->isVisible() && !view->window()->isMinimized();
}

int TrafficChart::plotColumns() const
{
    // Before the chart was first laid out, the view's width stands in for the plot's.
    const int plotWidth = qRound(chart->plotArea().width());
    return plotWidth > 0 ? plotWidth : (view ? view->width() : 0);
}

qint64 TrafficChart::clockNs() const
{
    return clockOverride ? clockOverride() : clock.nsecsElapsed();
}

void TrafficChart::updateWhenDue()
{
    if (!stale || !onScreen()) {
        // Out of sight the points wait; the view's Show event brings them in.
        return;
    }
    const qint64 now = clockNs();
    const qint64 due = lastUpdateEndNs + pauseFactor * lastUpdateCostNs;
    if (now >= due) {
        flush();
    } else if (!updateTimer->isActive()) {
        // Rounded up, so the timer does not fire just before the pause is over.
        updateTimer->start(int((due - now + 999999) / 1000000));
    }
}

void TrafficChart::applyAxes()
{
    // The axis keeps milliseconds and shows them in local time; UTC spares two time-zone look-ups.
    timeAxis->setRange(QDateTime::fromMSecsSinceEpoch(timeAxisMinMs, Qt::UTC),
                       QDateTime::fromMSecsSinceEpoch(timeAxisMaxMs, Qt::UTC));
    rateAxis->setRange(0.0, rateAxisMax);
}

void TrafficChart::flush()
{
    updateTimer->stop();
    if (!stale) {
        return;
    }
    const qint64 start = clockNs();
    const bool axesMove = timeAxis->min().toMSecsSinceEpoch() != timeAxisMinMs
                          || timeAxis->max().toMSecsSinceEpoch() != timeAxisMaxMs || rateAxis->min() != 0.0
                          || rateAxis->max() != rateAxisMax;
    if (axesMove) {
        // A new axis range lays out both curves again, each with its old points. Emptied first,
        // the series are laid out only once, with their new points, by replace().
        sentSeries->clear();
        receivedSeries->clear();
        applyAxes();
    }
    const int columns = plotColumns();
    const TrafficPoints points = trafficPoints(history, timeAxisMinMs, timeAxisMaxMs, columns);
    thinnedForColumns = points.sent.size() < history.seconds() ? columns : 0;
    sentSeries->replace(points.sent);
    receivedSeries->replace(points.received);
    stale = false;
    lastUpdateEndNs = clockNs();
    lastUpdateCostNs = lastUpdateEndNs - start;
}
