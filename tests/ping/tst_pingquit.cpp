#include "PeerSkip.h"
#include "ping/Ping.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QtTest>

#include <unistd.h>

namespace {

// Runs a command to its end; true when it exited with status 0.
bool run(const QString &program, const QStringList &arguments, QByteArray *output = nullptr)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(10000)) {
        process.kill();
        process.waitForFinished();
        return false;
    }
    if (output)
        *output = process.readAllStandardOutput();
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

constexpr char namespacePrefix[] = "hl-ping-";

// How long the process may take from the request to quit to its end. A sanitizer build ends a
// process far more slowly (ThreadSanitizer's own end of the process takes about a second here).
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
constexpr qint64 quitLimitMs = 5000;
#else
constexpr qint64 quitLimitMs = 1000;
#endif

// The processes that run inside a network namespace, by program name.
QStringList programsIn(const QString &space)
{
    QByteArray pids;
    run(QStringLiteral("ip"), {QStringLiteral("netns"), QStringLiteral("pids"), space}, &pids);
    QStringList programs;
    for (const QByteArray &pid : pids.split('\n')) {
        if (pid.trimmed().isEmpty())
            continue;
        QFile comm(QStringLiteral("/proc/%1/comm").arg(QString::fromLatin1(pid.trimmed())));
        if (comm.open(QIODevice::ReadOnly))
            programs << QString::fromLatin1(comm.readAll().trimmed());
    }
    return programs;
}

} // namespace

// Quitting while the probe waits for servers that never answer: a network namespace of the test's
// own, where the servers' addresses lie behind one end of a veth pair whose other end has no
// address, so every echo request is dropped unanswered (no address resolution either).
class TestPingQuit : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void quitEndsRunningPingsAtOnce();

private:
    QString space;
    bool made = false;
};

void TestPingQuit::initTestCase()
{
    if (geteuid() != 0)
        HARBOLINK_SKIP_WITHOUT_PEER("root is needed to make a network namespace");
    if (QStandardPaths::findExecutable(QStringLiteral("ip")).isEmpty()
        || QStandardPaths::findExecutable(QStringLiteral("ping")).isEmpty())
        HARBOLINK_SKIP_WITHOUT_PEER("the ip and ping programs are needed");

    // Namespaces left by runs of this test that were killed.
    QByteArray list;
    run(QStringLiteral("ip"), {QStringLiteral("netns"), QStringLiteral("list")}, &list);
    for (const QByteArray &line : list.split('\n')) {
        const QString name = QString::fromLatin1(line.split(' ').value(0));
        if (!name.startsWith(QLatin1String(namespacePrefix)))
            continue;
        const QString owner = name.mid(int(qstrlen(namespacePrefix)));
        if (!QDir(QStringLiteral("/proc/") + owner).exists())
            run(QStringLiteral("ip"), {QStringLiteral("netns"), QStringLiteral("delete"), name});
    }

    space = QLatin1String(namespacePrefix) + QString::number(QCoreApplication::applicationPid());
    if (!run(QStringLiteral("ip"), {QStringLiteral("netns"), QStringLiteral("add"), space}))
        HARBOLINK_SKIP_WITHOUT_PEER("network namespaces cannot be made here");
    made = true;
    const QList<QStringList> setup{
        {"link", "set", "lo", "up"},
        {"link", "add", "silent0", "type", "veth", "peer", "name", "silent1"},
        {"link", "set", "silent0", "arp", "off"},
        {"address", "add", "10.77.0.1/16", "dev", "silent0"},
        {"link", "set", "silent0", "up"},
        {"link", "set", "silent1", "up"},
    };
    for (const QStringList &step : setup)
        QVERIFY2(run(QStringLiteral("ip"), QStringList{"-n", space} + step), qPrintable(step.join(' ')));

    // The servers are silent indeed.
    QVERIFY(!run(QStringLiteral("ip"), {"netns", "exec", space, "ping", "-n", "-c", "1", "-W", "0.3", "10.77.1.1"}));
}

void TestPingQuit::cleanupTestCase()
{
    if (made)
        QVERIFY(run(QStringLiteral("ip"), {QStringLiteral("netns"), QStringLiteral("delete"), space}));
}

void TestPingQuit::quitEndsRunningPingsAtOnce()
{
    // Eight rounds of silent pings, several seconds of measuring.
    QStringList hosts;
    for (int i = 1; i <= 8 * Ping::jobsInFlight; ++i)
        hosts << QStringLiteral("10.77.%1.%2").arg(1 + i / 250).arg(1 + i % 250);

    QProcess session;
    session.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    session.start(QStringLiteral("ip"), QStringList{"netns", "exec", space, HARBOLINK_PING_SESSION} + hosts);
    QVERIFY(session.waitForReadyRead(10000));
    QCOMPARE(session.readLine().trimmed(), QByteArray("measuring"));

    // Ping commands wait for answers (many at once; a slow machine is still starting the first round).
    QTRY_VERIFY_WITH_TIMEOUT(programsIn(space).count(QStringLiteral("ping")) >= Ping::jobsInFlight / 2, 10000);

    QElapsedTimer quitting;
    quitting.start();
    session.write("quit\n");
    QVERIFY(session.waitForFinished(30000));
    const qint64 elapsed = quitting.elapsed();
    qInfo("the process ended %lld ms after quitting", elapsed);
    QCOMPARE(session.exitStatus(), QProcess::NormalExit);
    QCOMPARE(session.exitCode(), 0);
    QVERIFY2(elapsed < quitLimitMs, qPrintable(QStringLiteral("the process ended %1 ms after quitting").arg(elapsed)));
    QVERIFY(!session.readAll().contains("complete"));
    // No ping command outlives the probe.
    QCOMPARE(programsIn(space), QStringList());
}

QTEST_GUILESS_MAIN(TestPingQuit)
#include "tst_pingquit.moc"
