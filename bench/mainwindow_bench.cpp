// Feeds traffic samples, one per simulated second with rising counters, into the main window's
// connection view, and reports what the GUI thread spends on them at 1 minute and after 1 hour,
// 1 day and 7 days:
//   - newStats: the window's own work per sample with the window hidden, fed back to back;
//   - catch-up: showing the window after the samples came in hidden (the chart's one update);
//   - shown: GUI-thread CPU time per sample with the window shown on the connection details,
//     samples arriving once a real second (chart updates, repaints, labels: everything);
//   - hidden: the same with the window hidden, as when the program sits in the tray;
//   - repaint: one full repaint of the chart view;
//   - RSS of the process.
//   mainwindow_bench [hours] [baseline hours]   (168 and 24 by default)
//
// The baseline, run afterwards in the same process for 1 hour and 1 day (or the hours given),
// is the chart as it was fed before it kept a bounded store: every second of the session a point
// of both series, all of them handed to the series on every update, updates spaced the same way.
//
// Between the checkpoints the window is hidden, so the hours in between take seconds. Each
// checkpoint runs about 40 s in real time.

#include "ui/MainDialogWindow.h"

#include <QApplication>
#include <QColor>
#include <QDateTime>
#include <QElapsedTimer>
#include <QEvent>
#include <QEventLoop>
#include <QFile>
#include <QLabel>
#include <QPixmap>
#include <QTextStream>
#include <QTimer>
#include <QtCharts/QChart>
#include <QtCharts/QChartView>
#include <QtCharts/QDateTimeAxis>
#include <QtCharts/QSplineSeries>
#include <QtCharts/QValueAxis>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <functional>
#include <vector>

using namespace QtCharts;

namespace {

constexpr int secondsPerHour = 3600;
constexpr int shownSeconds = 30;
constexpr int hiddenSeconds = 10;

long residentKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly | QIODevice::Text)) {
        return -1;
    }
    QTextStream in(&status);
    for (QString line = in.readLine(); !line.isNull(); line = in.readLine()) {
        if (line.startsWith(QLatin1String("VmRSS:"))) {
            return line.mid(6).trimmed().section(QLatin1Char(' '), 0, 0).toLong();
        }
    }
    return -1;
}

// CPU time of the calling (GUI) thread in milliseconds.
double threadCpuMs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

// Counters that rise like a busy session: a few hundred kB/s down, a tenth of that up, varying.
class Traffic
{
public:
    void step()
    {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        const quint64 noise = (state >> 33) % 200000;
        received += 250000 + noise * 4;
        sent += 25000 + noise / 2;
    }
    quint64 sent = 0;
    quint64 received = 0;

private:
    quint64 state = 42;
};

// The chart as the window fed it before: every point of the session kept and handed over on each
// update, the update spaced by four times its cost, and brought in when the view is shown.
class FullResolutionChart : public QObject
{
public:
    explicit FullResolutionChart(MainDialogWindow &window)
        : view(window.findChild<QChartView *>(QStringLiteral("graphicsViewChart")))
        , sentLabel(window.findChild<QLabel *>(QStringLiteral("labelSent")))
        , receivedLabel(window.findChild<QLabel *>(QStringLiteral("labelReceived")))
        , chart(new QChart)
        , sent(new QSplineSeries)
        , received(new QSplineSeries)
        , timeAxis(new QDateTimeAxis(chart))
        , rateAxis(new QValueAxis(chart))
    {
        sent->setColor(QColor(241, 75, 0));
        received->setColor(QColor(80, 144, 5));
        chart->legend()->hide();
        chart->setTitle(QStringLiteral("Connection Details"));
        chart->addSeries(sent);
        chart->addSeries(received);
        timeAxis->setFormat(QStringLiteral("hh:mm"));
        chart->addAxis(timeAxis, Qt::AlignBottom);
        sent->attachAxis(timeAxis);
        received->attachAxis(timeAxis);
        rateAxis->setLabelFormat(QStringLiteral("%.1f"));
        rateAxis->setTitleText(QStringLiteral("Mbps"));
        chart->addAxis(rateAxis, Qt::AlignLeft);
        sent->attachAxis(rateAxis);
        received->attachAxis(rateAxis);
        // The window's own chart leaves the view; the view deletes this one with its scene.
        windowChart = view->chart();
        view->setChart(chart);
        timer.setSingleShot(true);
        QObject::connect(&timer, &QTimer::timeout, this, [this] { updateWhenDue(); });
        clock.start();
        view->installEventFilter(this);
    }

    ~FullResolutionChart() override
    {
        view->removeEventFilter(this);
        delete windowChart;
    }

    QXYSeries *sentSeries() const { return sent; }

    void newStats(const QDateTime &timestamp, quint64 bytesSent, quint64 bytesReceived)
    {
        const double x = double(timestamp.toMSecsSinceEpoch() / 1000 * 1000);
        const double deltaSent = double(bytesSent) * 8.0 / 1048576.0 - sentSum;
        const double deltaReceived = double(bytesReceived) * 8.0 / 1048576.0 - receivedSum;
        const double maxBefore = std::max(maxY, sentPoints.isEmpty() ? 0.0 : std::max(lastSent, lastReceived));
        if (!sentPoints.isEmpty() && sentPoints.last().x() == x) {
            lastSent += deltaSent;
            lastReceived += deltaReceived;
            sentPoints.last().setY(lastSent);
            receivedPoints.last().setY(lastReceived);
        } else {
            maxY = maxBefore;
            lastSent = deltaSent;
            lastReceived = deltaReceived;
            sentPoints.append(QPointF(x, deltaSent));
            receivedPoints.append(QPointF(x, deltaReceived));
        }
        sentSum += deltaSent;
        receivedSum += deltaReceived;
        timeMinMs = qint64(sentPoints.first().x());
        timeMaxMs = std::max(timeMinMs + 600000, qint64(x));
        rateMax = std::max(10.0, maxBefore);
        stale = true;
        updateWhenDue();
        receivedLabel->setText(QStringLiteral("Received: %1 MB").arg(bytesReceived / 1048576));
        sentLabel->setText(QStringLiteral("Sent: %1 MB").arg(bytesSent / 1048576));
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Show && watched == view) {
            flush();
        }
        return false;
    }

private:
    void updateWhenDue()
    {
        if (!stale || !view->isVisible() || view->window()->isMinimized()) {
            return;
        }
        const qint64 now = clock.nsecsElapsed();
        const qint64 due = lastEndNs + 4 * lastCostNs;
        if (now >= due) {
            flush();
        } else if (!timer.isActive()) {
            timer.start(int((due - now + 999999) / 1000000));
        }
    }

    void flush()
    {
        timer.stop();
        if (!stale) {
            return;
        }
        const qint64 start = clock.nsecsElapsed();
        if (timeAxis->min().toMSecsSinceEpoch() != timeMinMs || timeAxis->max().toMSecsSinceEpoch() != timeMaxMs
            || rateAxis->max() != rateMax) {
            sent->clear();
            received->clear();
            timeAxis->setRange(QDateTime::fromMSecsSinceEpoch(timeMinMs, Qt::UTC),
                               QDateTime::fromMSecsSinceEpoch(timeMaxMs, Qt::UTC));
            rateAxis->setRange(0.0, rateMax);
        }
        sent->replace(sentPoints);
        received->replace(receivedPoints);
        stale = false;
        lastEndNs = clock.nsecsElapsed();
        lastCostNs = lastEndNs - start;
    }

    QChartView *view;
    QLabel *sentLabel;
    QLabel *receivedLabel;
    QChart *chart;
    QChart *windowChart = nullptr;
    QSplineSeries *sent;
    QSplineSeries *received;
    QDateTimeAxis *timeAxis;
    QValueAxis *rateAxis;
    QVector<QPointF> sentPoints;
    QVector<QPointF> receivedPoints;
    double sentSum = 0;
    double receivedSum = 0;
    double lastSent = 0;
    double lastReceived = 0;
    double maxY = 0;
    qint64 timeMinMs = 0;
    qint64 timeMaxMs = 0;
    double rateMax = 0;
    bool stale = false;
    QTimer timer;
    QElapsedTimer clock;
    qint64 lastEndNs = 0;
    qint64 lastCostNs = 0;
};

using Feed = std::function<void(const QDateTime &, quint64, quint64)>;

// What the GUI thread did while samples came in once a real second.
struct Live {
    double cpuMsPerSample;
    int updates; // chart updates (one replace of the sent series each)
};

class Session
{
public:
    Session(MainDialogWindow &window, QXYSeries *countedSeries, Feed feed)
        : window(window)
        , view(window.findChild<QChartView *>(QStringLiteral("graphicsViewChart")))
        , sentSeries(countedSeries)
        , feedSample(std::move(feed))
        , startMs(QDateTime::currentMSecsSinceEpoch() / 1000 * 1000)
    {
        counter = QObject::connect(sentSeries, &QXYSeries::pointsReplaced, sentSeries, [this] { ++updates; });
    }

    ~Session() { QObject::disconnect(counter); }

    int seconds() const { return second; }
    int points() const { return sentSeries->count(); }

    // Feeds n samples back to back; returns the mean time of one call in milliseconds.
    double feed(int n)
    {
        if (n <= 0) {
            return 0;
        }
        QElapsedTimer timer;
        timer.start();
        for (int i = 0; i < n; ++i) {
            feedOne();
        }
        return timer.nsecsElapsed() / 1e6 / n;
    }

    // Feeds n samples, one a real second, with the event loop running in between (n seconds).
    Live live(int n)
    {
        QEventLoop loop;
        QTimer tick;
        tick.setTimerType(Qt::PreciseTimer);
        tick.setInterval(1000);
        int fed = 0;
        QObject::connect(&tick, &QTimer::timeout, &loop, [&] {
            if (fed == n) {
                loop.quit();
                return;
            }
            feedOne();
            ++fed;
        });
        const int updatesBefore = updates;
        const double cpuBefore = threadCpuMs();
        feedOne();
        ++fed;
        tick.start();
        loop.exec();
        return {(threadCpuMs() - cpuBefore) / n, updates - updatesBefore};
    }

    // GUI-thread CPU per second with no samples at all: what the window costs anyway.
    static double idleCpuMsPerSecond(int seconds)
    {
        QEventLoop loop;
        QTimer::singleShot(seconds * 1000, &loop, &QEventLoop::quit);
        const double cpuBefore = threadCpuMs();
        loop.exec();
        return (threadCpuMs() - cpuBefore) / seconds;
    }

    // Shows the window and returns the time until the chart is up to date, in milliseconds.
    double showAndCatchUp()
    {
        const int updatesBefore = updates;
        QElapsedTimer timer;
        timer.start();
        window.show();
        const double ms = timer.nsecsElapsed() / 1e6;
        QApplication::processEvents();
        if (updates == updatesBefore) {
            std::fprintf(stderr, "the chart was not brought up to date\n");
        }
        return ms;
    }

    // Median time of a few grabs of the chart into a pixmap, each a full repaint of the view.
    double repaintMs() const
    {
        std::vector<double> times;
        for (int i = 0; i < 5; ++i) {
            QElapsedTimer timer;
            timer.start();
            const QPixmap picture = view->grab();
            times.push_back(timer.nsecsElapsed() / 1e6);
            if (picture.isNull()) {
                std::fprintf(stderr, "grab failed\n");
            }
        }
        std::sort(times.begin(), times.end());
        return times[times.size() / 2];
    }

private:
    void feedOne()
    {
        traffic.step();
        // Local time, as the tunnel control stamps its samples.
        feedSample(QDateTime::fromMSecsSinceEpoch(startMs + qint64(second) * 1000), traffic.sent, traffic.received);
        ++second;
    }

    MainDialogWindow &window;
    QChartView *view;
    QXYSeries *sentSeries;
    Feed feedSample;
    qint64 startMs;
    Traffic traffic;
    int second = 0;
    int updates = 0;
    QMetaObject::Connection counter;
};

// A connected window showing its connection details, as the controller leaves it.
void connectWindow(MainDialogWindow &window)
{
    const QString host = QStringLiteral("bench.example.test");
    window.initialize({{QStringLiteral("app_title"), QStringLiteral("bench")}}, {},
                      {{QStringLiteral("login"), true}, {QStringLiteral("connection"), true}}, false, false, false,
                      host);
    window.setServerList({{{QStringLiteral("name"), QStringLiteral("Bench")}, {QStringLiteral("hostname"), host}}});
    window.setPingTable({{host, QStringLiteral("20ms")}});
    window.setFlagTable({});
    window.processServerList();
    window.show();
    window.connected();
    QApplication::processEvents();
}

QString lengthName(int seconds)
{
    if (seconds < secondsPerHour) {
        return QStringLiteral("%1 min").arg(seconds / 60);
    }
    if (seconds % 86400 == 0) {
        return QStringLiteral("%1 d").arg(seconds / 86400);
    }
    return QStringLiteral("%1 h").arg(seconds / secondsPerHour);
}

// The session up to each checkpoint; at each, the window comes out of the tray, stays on the
// connection details for a while, and goes back.
void run(const char *name, Session &session, MainDialogWindow &window, const std::vector<int> &checkpointHours)
{
    std::printf("%s\n", name);
    std::printf("%-8s %10s %11s %7s %11s %7s %11s %11s %10s\n", "length", "newStats", "catch-up", "points", "shown",
                "updates", "repaint", "hidden", "RSS KiB");
    std::vector<int> lengths{60};
    for (const int hours : checkpointHours) {
        lengths.push_back(hours * secondsPerHour);
    }
    for (const int length : lengths) {
        const double mean = session.feed(length - session.seconds() - shownSeconds - hiddenSeconds);
        const double catchUp = session.showAndCatchUp();
        const int points = session.points();
        const Live shown = session.live(shownSeconds);
        const double repaint = session.repaintMs();
        window.hide();
        const Live hidden = session.live(hiddenSeconds);
        std::printf("%-8s %7.4f ms %8.2f ms %7d %8.2f ms %3d/%-3d %8.2f ms %8.3f ms %10ld\n",
                    qPrintable(lengthName(length)), mean, catchUp, points, shown.cpuMsPerSample, shown.updates,
                    shownSeconds, repaint, hidden.cpuMsPerSample, residentKiB());
        std::fflush(stdout);
    }
    std::printf("\n");
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    const int hours = argc > 1 ? std::max(1, QString::fromLocal8Bit(argv[1]).toInt()) : 168;
    const int baselineHours = argc > 2 ? std::max(0, QString::fromLocal8Bit(argv[2]).toInt()) : 24;
    const auto checkpointsUpTo = [](int last) {
        std::vector<int> checkpoints;
        for (const int hour : {1, 24, 168}) {
            if (hour < last) {
                checkpoints.push_back(hour);
            }
        }
        checkpoints.push_back(last);
        return checkpoints;
    };

    std::printf("main window: samples one per second, %d h; baseline %d h\n", hours, baselineHours);
    std::printf("newStats: mean time of one call, window hidden, samples back to back\n"
                "catch-up: showing the window after the samples came in hidden, with its one chart update\n"
                "points:   points of one series after the catch-up\n"
                "shown:    GUI-thread CPU per sample, window shown on the details, one sample a second for %d s\n"
                "updates:  chart updates in those %d samples\n"
                "repaint:  one full repaint of the chart view into a pixmap, median of 5\n"
                "hidden:   GUI-thread CPU per sample, window hidden, one sample a second for %d s\n\n",
                shownSeconds, shownSeconds, hiddenSeconds);

    long afterSession = 0;
    {
        MainDialogWindow window;
        connectWindow(window);
        std::printf("RSS with the window shown, before any sample: %ld KiB\n", residentKiB());
        const double idleShown = Session::idleCpuMsPerSecond(5);
        window.hide();
        const double idleHidden = Session::idleCpuMsPerSecond(5);
        std::printf("GUI-thread CPU with no samples: %.1f ms a second shown, %.1f ms hidden; part of every figure\n\n",
                    idleShown, idleHidden);

        auto *view = window.findChild<QChartView *>(QStringLiteral("graphicsViewChart"));
        Session session(window, qobject_cast<QXYSeries *>(view->chart()->series().at(0)),
                        [&window](const QDateTime &time, quint64 sent, quint64 received) {
                            window.newStats(time, sent, received);
                        });
        run("the chart (a bounded store, about two points per pixel column)", session, window, checkpointsUpTo(hours));
        afterSession = residentKiB();
    }
    if (baselineHours > 0) {
        MainDialogWindow window;
        connectWindow(window);
        FullResolutionChart baseline(window);
        window.hide();
        Session session(window, baseline.sentSeries(),
                        [&baseline](const QDateTime &time, quint64 sent, quint64 received) {
                            baseline.newStats(time, sent, received);
                        });
        run("baseline (every sample a series point)", session, window, checkpointsUpTo(baselineHours));
    }
    std::printf("RSS at the end of the chart's session: %ld KiB\n", afterSession);
    return 0;
}
