#include "Recorder.h"
#include "ping/Ping.h"
#include "platform/PingCommand.h"

#include <QHostAddress>
#include <QRegularExpression>
#include <QSemaphore>
#include <QThreadPool>
#include <QtTest>

#include <algorithm>
#include <atomic>
#include <memory>

using namespace harbolink::platform;

namespace {

// What every job sees in canned mode; each platform's parser reads 1ms from it.
const QByteArray cannedOutput = "Average = 1ms\nrtt min/avg/max/mdev = 1.000/1.000/1.000/0.000 ms\n";

// Stands in for the process launcher while it exists: records each ping command as "ping"(host)
// and either runs it (only for loopback addresses, so nothing leaves the machine even if a name
// slipped through; any other is recorded as "refused"(host)), answers at once with a canned
// summary, or answers so after a wait as long as a ping's, keeping count of how many wait at once.
class RunnerStandIn
{
public:
    enum Mode { RealLoopbackOnly, Canned, CannedAfterWait };

    explicit RunnerStandIn(Mode mode)
    {
        setPingRunnerForTesting([this, mode](const PingCommand &command, const std::atomic_bool *cancelled) {
            const QString host = command.arguments.constLast();
            runs.add(QStringLiteral("ping"), {host});
            if (mode == Canned)
                return cannedOutput;
            if (mode == CannedAfterWait) {
                const int now = ++inFlight;
                int seen = peak.load();
                while (now > seen && !peak.compare_exchange_weak(seen, now)) {
                }
                QThread::msleep(100);
                --inFlight;
                return cannedOutput;
            }
            if (!QHostAddress(host).isLoopback()) {
                runs.add(QStringLiteral("refused"), {host});
                return QByteArray();
            }
            return runPingProcess(command, cancelled);
        });
    }

    // Runs after the probe is gone, whose end waits for its jobs.
    ~RunnerStandIn()
    {
        setPingRunnerForTesting({});
        // Orders the jobs' last use of the recorder before its end where ThreadSanitizer can see it
        // (the pool's own wait is invisible to it): the recorder takes its lock.
        runs.clear();
    }

    int startsFor(const QString &host) const { return runs.count(QStringLiteral("ping"), {host}); }
    int total() const { return runs.count(QStringLiteral("ping")); }
    int refused() const { return runs.count(QStringLiteral("refused")); }

    // Blocks until a first job has run.
    bool waitForFirstStart() const
    {
        QDeadlineTimer deadline(30000);
        while (total() == 0 && !deadline.hasExpired())
            QThread::yieldCurrentThread();
        return total() > 0;
    }

    std::atomic_int inFlight{0};
    std::atomic_int peak{0};

private:
    harbolink::test::Recorder runs;
};

// count loopback addresses 127.<network>.x.y, all distinct.
QStringList loopbackHosts(int count, int network)
{
    QStringList hosts;
    for (int i = 0; i < count; ++i)
        hosts << QStringLiteral("127.%1.%2.%3").arg(network).arg(i / 254).arg(i % 254 + 1);
    return hosts;
}

// Holds a thread of a pool until released.
class Blocker : public QRunnable
{
public:
    explicit Blocker(QSemaphore &gate)
        : gate(gate)
    {
    }
    void run() override { gate.acquire(); }

private:
    QSemaphore &gate;
};

// Lets every job end and every queued result arrive.
void drainResults(Ping &ping)
{
    QVERIFY(ping.waitForJobs(60000));
    QCoreApplication::sendPostedEvents();
    QTest::qWait(50);
}

} // namespace

// The coordinator with its jobs: real pings to loopback addresses, and a counting stand-in for the
// process launcher where the test is about the hand-out or about what never runs.
class TestPing : public QObject
{
    Q_OBJECT

private slots:
    void everyHostDelivers();
    void rejectedNamesStartNoProcess_data();
    void rejectedNamesStartNoProcess();
    void emptyListCompletesFromEventLoop();
    void jobsWaitInAPoolOfTheirOwn();
    void stopDuringHandOut();
    void startPingingWhileHandingOut();
    void destroyingWhileHandingOut();
};

void TestPing::everyHostDelivers()
{
    RunnerStandIn runner(RunnerStandIn::RealLoopbackOnly);
    const QStringList hosts{"127.0.0.1", "127.0.0.2", "127.0.0.3",           "127.0.0.2",
                            "127.0.0.4", "127.0.0.5", "unreachable.invalid", "127.0.0.6"};
    Ping ping;
    QSignalSpy done(&ping, &Ping::pingComplited);

    ping.startPinging(hosts);
    QVERIFY(ping.pingTable().isEmpty());
    QTRY_COMPARE_WITH_TIMEOUT(done.count(), 1, 60000);

    const PingTable table = ping.pingTable();
    QStringList distinct = hosts;
    distinct.removeDuplicates();
    distinct.sort();
    QCOMPARE(table.keys(), distinct);
    const QRegularExpression measured(QStringLiteral("^[0-9]+ms$"));
    for (const QString &host : distinct) {
        if (host.endsWith(QLatin1String(".invalid")))
            continue;
        QVERIFY2(measured.match(table.value(host)).hasMatch() && table.value(host) != QLatin1String("999ms"),
                 qPrintable(host + ": " + table.value(host)));
    }
    QCOMPARE(table.value("unreachable.invalid"), QStringLiteral("999ms"));

    QCOMPARE(runner.startsFor("127.0.0.2"), 2);
    QCOMPARE(runner.startsFor("unreachable.invalid"), 0);
    QCOMPARE(runner.total(), hosts.size() - 1);
    QCOMPARE(runner.refused(), 0);

    drainResults(ping);
    QCOMPARE(done.count(), 1);
}

void TestPing::rejectedNamesStartNoProcess_data()
{
    QTest::addColumn<QString>("host");
    QTest::newRow("command separator &") << "a&calc";
    QTest::newRow("pipe") << "x|y";
    QTest::newRow("option") << "-f";
    QTest::newRow("command substitution") << "$(id)";
    QTest::newRow("empty") << "";
    QTest::newRow("300 characters") << QString(300, 'a');
    QTest::newRow("reserved domain .invalid") << "nosuch.invalid";
}

void TestPing::rejectedNamesStartNoProcess()
{
    QFETCH(QString, host);
    RunnerStandIn runner(RunnerStandIn::Canned);
    Ping ping;
    QSignalSpy done(&ping, &Ping::pingComplited);

    ping.startPinging({host, QStringLiteral("127.0.0.1")});
    QTRY_COMPARE(done.count(), 1);

    QCOMPARE(ping.pingTable().value(host), QStringLiteral("999ms"));
    QCOMPARE(ping.pingTable().value("127.0.0.1"), QStringLiteral("1ms"));
    QCOMPARE(runner.startsFor(host), 0);
    QCOMPARE(runner.total(), 1);
}

void TestPing::emptyListCompletesFromEventLoop()
{
    RunnerStandIn runner(RunnerStandIn::Canned);
    Ping ping;
    QSignalSpy done(&ping, &Ping::pingComplited);

    ping.startPinging({});
    QCOMPARE(done.count(), 0);
    QTRY_COMPARE(done.count(), 1);
    QVERIFY(ping.pingTable().isEmpty());

    // An empty measurement replaced before its completion arrived does not complete the next one.
    ping.startPinging({});
    ping.startPinging({QStringLiteral("127.0.0.1")});
    QTRY_COMPARE(done.count(), 2);
    QCOMPARE(ping.pingTable(), PingTable({{"127.0.0.1", "1ms"}}));
    drainResults(ping);
    QCOMPARE(done.count(), 2);
}

void TestPing::jobsWaitInAPoolOfTheirOwn()
{
    // Qt's process-wide pool is busy with work of its own for the whole measurement.
    QThreadPool *global = QThreadPool::globalInstance();
    const int blockers = global->maxThreadCount();
    QSemaphore gate;
    for (int i = 0; i < blockers; ++i)
        global->start(new Blocker(gate));
    QTRY_COMPARE(global->activeThreadCount(), blockers);

    RunnerStandIn runner(RunnerStandIn::CannedAfterWait);
    const QStringList hosts = loopbackHosts(3 * Ping::jobsInFlight, 3);
    Ping ping;
    QSignalSpy done(&ping, &Ping::pingComplited);
    ping.startPinging(hosts);
    QTRY_COMPARE_WITH_TIMEOUT(done.count(), 1, 30000);

    // Every host measured, as many at once as the probe allows, and not more.
    QCOMPARE(ping.pingTable().size(), hosts.size());
    QCOMPARE(int(std::count(ping.pingTable().cbegin(), ping.pingTable().cend(), QStringLiteral("1ms"))), hosts.size());
    QCOMPARE(runner.peak.load(), int(Ping::jobsInFlight));
    QCOMPARE(global->activeThreadCount(), blockers);

    gate.release(blockers);
    global->waitForDone();
}

void TestPing::stopDuringHandOut()
{
    RunnerStandIn runner(RunnerStandIn::Canned);
    const QStringList hosts = loopbackHosts(50000, 1);
    Ping ping;
    QSignalSpy done(&ping, &Ping::pingComplited);

    ping.startPinging(hosts);
    QVERIFY(runner.waitForFirstStart());
    ping.stopAndWait();

    // The jobs still queued never ran, and none runs after the stop. No result has been received
    // yet (the event loop has not run), so every host holds "999ms", whether it was never handed
    // out or its job never ran.
    const int ran = runner.total();
    QVERIFY2(ran > 0 && ran < hosts.size(), qPrintable(QString::number(ran)));
    const PingTable cut = ping.pingTable();
    QCOMPARE(cut.size(), hosts.size());
    QCOMPARE(int(std::count(cut.cbegin(), cut.cend(), QStringLiteral("999ms"))), hosts.size());

    // The jobs that ended before the stop still deliver (those that were running at the stop may
    // have dropped their result); the measurement never completes.
    drainResults(ping);
    QCOMPARE(runner.total(), ran);
    const PingTable table = ping.pingTable();
    QCOMPARE(table.size(), hosts.size());
    const int delivered = int(std::count(table.cbegin(), table.cend(), QStringLiteral("1ms")));
    QVERIFY2(delivered <= ran && delivered >= ran - Ping::jobsInFlight,
             qPrintable(QStringLiteral("%1 of %2").arg(delivered).arg(ran)));
    QCOMPARE(done.count(), 0);
}

void TestPing::startPingingWhileHandingOut()
{
    RunnerStandIn runner(RunnerStandIn::Canned);
    Ping ping;
    QSignalSpy done(&ping, &Ping::pingComplited);

    ping.startPinging(loopbackHosts(50000, 1));
    QVERIFY(runner.waitForFirstStart());
    const QStringList second = loopbackHosts(3, 2);
    ping.startPinging(second);
    QVERIFY(ping.pingTable().isEmpty());

    // The jobs of the first list are ahead in the pool's queue; their late results must not count.
    QTRY_COMPARE_WITH_TIMEOUT(done.count(), 1, 60000);
    const PingTable expected{{second.at(0), "1ms"}, {second.at(1), "1ms"}, {second.at(2), "1ms"}};
    QCOMPARE(ping.pingTable(), expected);
    drainResults(ping);
    QCOMPARE(ping.pingTable(), expected);
    QCOMPARE(done.count(), 1);
}

void TestPing::destroyingWhileHandingOut()
{
    RunnerStandIn runner(RunnerStandIn::Canned);
    auto ping = std::make_unique<Ping>();
    ping->startPinging(loopbackHosts(50000, 1));
    QVERIFY(runner.waitForFirstStart());
    ping.reset();
    // The queued jobs were dropped with the probe.
    QVERIFY(runner.total() < 50000);
    QCoreApplication::sendPostedEvents();
}

QTEST_GUILESS_MAIN(TestPing)
#include "tst_ping.moc"
