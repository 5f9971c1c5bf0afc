// Measures the latency probe on 64 loopback hosts (127.0.0.1 ... 127.0.0.64), in the same run:
// - the probe as it is, with its own pool of Ping::jobsInFlight threads;
// - the baseline, the same jobs in a pool with one thread per logical processor (the size of Qt's
//   process-wide pool, where the jobs used to run).
// Each wall time is set against two single pings one after the other (the goal: at most 1.5 times
// that) and against an ideal run (the jobs in batches of the pool's size, each lasting as long as
// one job measured alone).
#include "ping/Ping.h"
#include "ping/PingProcessor.h"
#include "platform/PingCommand.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QThread>
#include <QThreadPool>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

constexpr int hostCount = 64;
constexpr int aloneRuns = 5;
constexpr int timeLimitMs = 120000;

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Pings `count` times one after the other, in milliseconds.
double pingsInSequence(int count)
{
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < count; ++i)
        harbolink::platform::measurePing(QStringLiteral("127.0.0.1"));
    return double(timer.nsecsElapsed()) / 1e6;
}

struct Run {
    double wallMs = 0;
    int unmeasured = 0;
    bool completed = false;
};

int unmeasuredIn(const PingTable &table)
{
    const int missing = hostCount - table.size();
    return missing + int(std::count(table.cbegin(), table.cend(), QStringLiteral("999ms")));
}

Run runProbe(const QStringList &hosts)
{
    Ping ping;
    QEventLoop loop;
    QObject::connect(&ping, &Ping::pingComplited, &loop, &QEventLoop::quit);
    QTimer::singleShot(timeLimitMs, &loop, [&loop] { loop.exit(1); });
    QElapsedTimer timer;
    timer.start();
    ping.startPinging(hosts);
    Run run;
    run.completed = loop.exec() == 0;
    run.wallMs = double(timer.nsecsElapsed()) / 1e6;
    run.unmeasured = unmeasuredIn(ping.pingTable());
    ping.stopAndWait();
    return run;
}

// The jobs handed to a pool of the given size one after the other, the results counted on this
// thread, as the probe did before it had a pool of its own.
Run runBaseline(const QStringList &hosts, int poolSize)
{
    QThreadPool pool;
    pool.setMaxThreadCount(poolSize);
    PingTable table;
    QEventLoop loop;
    QTimer::singleShot(timeLimitMs, &loop, [&loop] { loop.exit(1); });
    QElapsedTimer timer;
    timer.start();
    for (const QString &host : hosts) {
        auto *job = new PingProcessor(host);
        QObject::connect(job, &PingProcessor::finished, &loop, [&table, &loop](QString name, QString result) {
            table.insert(name, result);
            if (table.size() == hostCount)
                loop.quit();
        });
        pool.start(job);
    }
    Run run;
    run.completed = loop.exec() == 0;
    run.wallMs = double(timer.nsecsElapsed()) / 1e6;
    run.unmeasured = unmeasuredIn(table);
    pool.waitForDone();
    return run;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);

    pingsInSequence(1); // the first process start pays for loading the program
    std::vector<double> alone;
    std::vector<double> twoInSequence;
    for (int i = 0; i < aloneRuns; ++i) {
        alone.push_back(pingsInSequence(1));
        twoInSequence.push_back(pingsInSequence(2));
    }
    const double jobMs = median(alone);
    const double twoMs = median(twoInSequence);

    QStringList hosts;
    for (int i = 1; i <= hostCount; ++i)
        hosts << QStringLiteral("127.0.0.%1").arg(i);

    const int cores = QThread::idealThreadCount();
    const Run baseline = runBaseline(hosts, cores);
    const Run probe = runProbe(hosts);

    std::printf("hosts                    %d (127.0.0.1 ... 127.0.0.%d)\n", hostCount, hostCount);
    std::printf("one ping alone           %.1f ms (median of %d)\n", jobMs, aloneRuns);
    std::printf("two pings in sequence    %.1f ms (median of %d)\n", twoMs, aloneRuns);
    std::printf("%-24s %6s %10s %10s %12s %12s\n", "", "pool", "wall ms", "ideal ms", "wall/ideal", "wall/two");
    const auto row = [&](const char *name, int poolSize, const Run &run) {
        const int batches = (hostCount + poolSize - 1) / poolSize;
        const double idealMs = batches * jobMs;
        std::printf("%-24s %6d %10.1f %10.1f %12.2f %12.2f%s\n", name, poolSize, run.wallMs, idealMs,
                    run.wallMs / idealMs, run.wallMs / twoMs,
                    run.completed ? (run.unmeasured ? "  (some unmeasured)" : "") : "  (did not complete)");
    };
    row("baseline: one per core", cores, baseline);
    row("probe: its own pool", Ping::jobsInFlight, probe);
    std::printf("goal: probe wall/two <= 1.50: %s\n", probe.wallMs <= 1.5 * twoMs ? "met" : "NOT met");
    const bool sound = baseline.completed && probe.completed && baseline.unmeasured == 0 && probe.unmeasured == 0;
    return sound ? 0 : 1;
}
