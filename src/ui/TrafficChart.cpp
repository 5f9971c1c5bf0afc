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

// Bits to megabits: a counter in bytes times 8, divided by 2^20.
constexpr double bitsPerMegabit = 1048576.0;
// The time axis shows at least this much of a session, so the first minutes do not stretch.
constexpr qint64 minimumSpanMs = 600 * 1000;
// The rate axis reaches at least this far (megabits per second).
constexpr double minimumRateMax = 10.0;
// After a chart update that took t, the next one waits until 4 t have passed, so that on a long
// session the chart takes at most a fifth of the GUI thread.
constexpr qint64 pauseFactor = 4;

} // namespace

void TrafficChart::SeriesTotals::append(double y)
{
    sumBeforeLast += lastY;
    maxBeforeLast = qMax(maxBeforeLast, lastY);
    lastY = y;
}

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
    // The chart comes on screen with the window, its page or the end of a minimised state.
    view->installEventFilter(this);
}

void TrafficChart::setClock(std::function<qint64()> clock)
{
    clockOverride = std::move(clock);
}

void TrafficChart::addSample(const QDateTime &timestamp, quint64 bytesSent, quint64 bytesReceived)
{
    const int count = sentPoints.size();
    if (count == 0) {
        sentTotals = SeriesTotals();
        receivedTotals = SeriesTotals();
    }
    // The totals and maxima of the points that exist before this sample, without walking them.
    const double sumSent = sentTotals.sum();
    const double sumReceived = receivedTotals.sum();
    const double maxSent = sentTotals.maximum();
    const double maxReceived = receivedTotals.maximum();

    // Points sit on whole seconds; the counters are converted in double, so nothing wraps.
    const double x = double(timestamp.toMSecsSinceEpoch() / 1000 * 1000);
    const double deltaSent = double(bytesSent) * 8.0 / bitsPerMegabit - sumSent;
    const double deltaReceived = double(bytesReceived) * 8.0 / bitsPerMegabit - sumReceived;

    if (count > 0 && qFuzzyCompare(x, sentPoints.last().x())) {
        // Another sample of the same second adds to that second's point.
        sentTotals.lastY = sentTotals.lastY + deltaSent;
        receivedTotals.lastY = receivedTotals.lastY + deltaReceived;
        sentPoints.last() = QPointF(x, sentTotals.lastY);
        receivedPoints.last() = QPointF(x, receivedTotals.lastY);
    } else {
        if (count == 0) {
            sentTotals.lastY = deltaSent;
            receivedTotals.lastY = deltaReceived;
        } else {
            sentTotals.append(deltaSent);
            receivedTotals.append(deltaReceived);
        }
        sentPoints.append(QPointF(x, deltaSent));
        receivedPoints.append(QPointF(x, deltaReceived));
    }

    const qint64 firstMs = qint64(sentPoints.first().x());
    const qint64 lastMs = qint64(sentPoints.last().x());
    timeAxisMinMs = firstMs;
    timeAxisMaxMs = qMax(firstMs + minimumSpanMs, lastMs);
    rateAxisMax = qMax(minimumRateMax, qMax(maxSent, maxReceived));
    stale = true;
    updateWhenDue();
}

void TrafficChart::clear()
{
    updateTimer->stop();
    sentPoints.clear();
    receivedPoints.clear();
    sentSeries->clear();
    receivedSeries->clear();
    // The axes keep the ranges of the session's last sample; with the series empty that is cheap.
    if (stale) {
        applyAxes();
        stale = false;
    }
    sentTotals = SeriesTotals();
    receivedTotals = SeriesTotals();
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
    sentSeries->replace(sentPoints);
    receivedSeries->replace(receivedPoints);
    stale = false;
    lastUpdateEndNs = clockNs();
    lastUpdateCostNs = lastUpdateEndNs - start;
}
