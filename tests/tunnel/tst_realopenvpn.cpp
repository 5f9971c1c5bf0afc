// A session with Debian's OpenVPN through the relay and the tunnel helper, as the client runs it on
// Linux: the helper standalone on a socket of this test's, the client's tunnel control here (as
// root, whom the helper admits). The server runs in a network namespace of this test, reached over a
// veth pair. The served configuration asks for a management interface on 0.0.0.0 port 60505: the
// client's own takes its place, and nothing listens there.
//
// Needs root, /dev/net/tun, /usr/sbin/openvpn, ip, openssl and ping; skips when the machine cannot.
// Everything it makes (namespace, veth pair, processes, files) is removed when it ends, and what a
// killed earlier run left is removed when it starts.
#include "HelperProcess.h"
#include "PeerSkip.h"
#include "TestPaths.h"
#include "TestService.h"
#include "TunnelFixture.h"
#include "VpnLab.h"
#include "records/ServiceRequest.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

using harbolink::test::LogCapture;
using harbolink::test::processExists;
using harbolink::test::ProtocolEvents;

using harbolink::vpnlab::killAll;
using harbolink::vpnlab::processesMentioning;
using harbolink::vpnlab::VpnLab;

namespace {

constexpr char user[] = "alice@example.com";
constexpr char password[] = "s3cret";

harbolink::vpnlab::CommandResult run(const QString &program, const QStringList &arguments)
{
    return harbolink::vpnlab::runCommand(program, arguments);
}

} // namespace

class TestRealOpenVpn : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void liveSessionCountsTrafficAndStops_data();
    void liveSessionCountsTrafficAndStops();
    void wrongPasswordEndsTheSession_data();
    void wrongPasswordEndsTheSession();

private:
    // The OpenVPNs of this test's helper: they work in its session folders.
    QList<qint64> ourOpenVpnClients() const
    {
        QList<qint64> found;
        for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
            const QString cwd = QFileInfo(QStringLiteral("/proc/%1/cwd").arg(entry)).symLinkTarget();
            if (entry.toLongLong() > 0 && cwd.startsWith(helper->runtimeDir() + QStringLiteral("/session-"))) {
                found << entry.toLongLong();
            }
        }
        return found;
    }
    QString openVpnLog() const;

    std::unique_ptr<VpnLab> network;
    std::unique_ptr<harbolink::test::StandaloneHelper> helper;
    std::unique_ptr<harbolink::test::TestService> service;
    // Working directory (OpenVPN's log goes there) and TMPDIR (the two files go there) of a test.
    std::unique_ptr<QTemporaryDir> sessionDir;
    std::unique_ptr<Protocol> protocol;
    std::unique_ptr<ProtocolEvents> events;
    QString savedDir;
    QByteArray savedTmpDir;
};

void TestRealOpenVpn::initTestCase()
{
    if (::geteuid() != 0) {
        HARBOLINK_SKIP_WITHOUT_PEER("needs root: OpenVPN makes a tunnel device and the test a network namespace");
    }
    if (!QFile::exists(QStringLiteral("/dev/net/tun"))) {
        HARBOLINK_SKIP_WITHOUT_PEER("needs /dev/net/tun for the tunnel devices");
    }
    if (!QFile::exists(QStringLiteral("/usr/sbin/openvpn"))) {
        HARBOLINK_SKIP_WITHOUT_PEER("needs Debian's OpenVPN (/usr/sbin/openvpn)");
    }
    for (const char *tool : {"ip", "openssl", "ping"}) {
        if (QStandardPaths::findExecutable(QLatin1String(tool)).isEmpty()) {
            HARBOLINK_SKIP_WITHOUT_PEER(QStringLiteral("needs the %1 command").arg(QLatin1String(tool)));
        }
    }
    const QString helperProgram = harbolink::test::binaryDir() + QStringLiteral("/bin/harbolink-helper");
    QVERIFY2(QFileInfo(helperProgram).isExecutable(), qPrintable(helperProgram + QStringLiteral(" is missing")));

    // In this machine's namespace: sessions never get firewall rules here.
    helper = std::make_unique<harbolink::test::StandaloneHelper>();
    QVERIFY2(helper->start(QStringLiteral("hl-realopenvpn-XXXXXX")), helper->log().constData());

    VpnLab::removeLeftoversOfDeadRuns();
    network = std::make_unique<VpnLab>();
    const QString failure = network->setUp({{user, password}});
    if (failure.startsWith(QLatin1String("ip netns add failed"))) {
        HARBOLINK_SKIP_WITHOUT_PEER(QStringLiteral("cannot make a network namespace here: ") + failure);
    }
    QVERIFY2(failure.isEmpty(), qPrintable(failure));

    service = std::make_unique<harbolink::test::TestService>();
    harbolink::test::CannedReply reply;
    reply.body = network->clientConfig().replace("management localhost 60505", "management 0.0.0.0 60505");
    reply.contentType = "application/x-openvpn-profile";
    service->setReply("GET", "/servers/namespace.ovpn", reply);
    harbolink::setServiceHostsForTesting(service->host(), service->host());
}

void TestRealOpenVpn::cleanupTestCase()
{
    helper.reset();
    service.reset();
    network.reset();
}

void TestRealOpenVpn::init()
{
    sessionDir = std::make_unique<QTemporaryDir>(QDir::tempPath() + QLatin1Char('/') + network->name
                                                 + QStringLiteral("-session-XXXXXX"));
    QVERIFY(sessionDir->isValid());
    savedDir = QDir::currentPath();
    QDir::setCurrent(sessionDir->path());
    savedTmpDir = qgetenv("TMPDIR");
    QVERIFY(QDir(sessionDir->path()).mkpath(QStringLiteral("tmp")));
    qputenv("TMPDIR", QFile::encodeName(sessionDir->filePath(QStringLiteral("tmp"))));

    protocol = std::make_unique<Protocol>();
    // The helper runs in this machine's own network namespace: no firewall rules there.
    protocol->setTrafficBlocking(false, true);
    events = std::make_unique<ProtocolEvents>(*protocol);
    ProtocolTunables tunables = protocol->tunables();
    tunables.programPath = harbolink::test::binaryDir() + QStringLiteral("/bin/openvpn/openvpn");
    tunables.workingDirectory = sessionDir->path();
    protocol->setTunablesForTesting(tunables);
    network->setVerdictDelay(0);
}

void TestRealOpenVpn::cleanup()
{
    protocol.reset();
    events.reset();
    if (!sessionDir) {
        return;
    }
    const QList<qint64> left = ourOpenVpnClients();
    killAll(left);
    const QStringList files = QDir(sessionDir->filePath(QStringLiteral("tmp"))).entryList(QDir::Files | QDir::Hidden);

    QDir::setCurrent(savedDir);
    if (savedTmpDir.isNull()) {
        qunsetenv("TMPDIR");
    } else {
        qputenv("TMPDIR", savedTmpDir);
    }
    sessionDir.reset();

    QVERIFY2(left.isEmpty(), "an OpenVPN client of this test was still running");
    QVERIFY2(files.isEmpty(), qPrintable(QStringLiteral("left behind: ") + files.join(QLatin1Char(' '))));
}

QString TestRealOpenVpn::openVpnLog() const
{
    QFile log(sessionDir->filePath(QStringLiteral("openvpn.log")));
    log.open(QIODevice::ReadOnly);
    return QString::fromLocal8Bit(log.readAll());
}

void TestRealOpenVpn::liveSessionCountsTrafficAndStops_data()
{
    QTest::addColumn<int>("verdictDelay");
    // The tunnel is up by the time the client reaches the management interface: OpenVPN's answer
    // to the state command says so.
    QTest::newRow("tunnel up before the client asks") << 0;
    // The client waits with the management interface open; a state notification says when.
    QTest::newRow("tunnel up while the client waits") << 3;
}

void TestRealOpenVpn::liveSessionCountsTrafficAndStops()
{
    QFETCH(int, verdictDelay);
    network->setVerdictDelay(verdictDelay);

    // What OpenVPN had written to its log, and the client had read, when the session went live.
    LogCapture log;
    QString logAtConnected;
    bool stateAtConnected = false;
    QStringList countsAtConnected;
    QObject listener;
    connect(protocol.get(), &Protocol::connected, &listener, [&] {
        logAtConnected = openVpnLog();
        stateAtConnected = log.contains(QtDebugMsg, QStringLiteral("\">STATE:\\d+,CONNECTED,SUCCESS,.*"));
        countsAtConnected = log.texts(QtDebugMsg, QStringLiteral("\">BYTECOUNT:.*"));
    });

    QElapsedTimer timer;
    timer.start();
    protocol->prepareConnection(QLatin1String(user), QLatin1String(password),
                                service->url(QStringLiteral("/servers/namespace.ovpn")));
    QTRY_COMPARE_WITH_TIMEOUT(events->count(QStringLiteral("connected")), 1, 20000);
    qInfo("connected after %lld ms", timer.elapsed());
    const QList<qint64> clients = ourOpenVpnClients();
    QCOMPARE(clients.size(), 1);
    // Live means the tunnel is up, not merely that OpenVPN's management interface is open: OpenVPN
    // had said CONNECTED on the management channel. Its own line for it reaches openvpn.log through
    // the helper and the relay, which may come a moment after the management channel.
    QVERIFY2(stateAtConnected, qPrintable(logAtConnected));
    QTRY_VERIFY2_WITH_TIMEOUT(openVpnLog().contains(QLatin1String("Initialization Sequence Completed")),
                              qPrintable(openVpnLog()), 5000);
    QCOMPARE(events->events().first(), QStringLiteral("connected"));
    if (verdictDelay > 0) {
        QVERIFY(log.contains(QtDebugMsg, QStringLiteral("\">STATE:\\d+,CONNECTED,SUCCESS,.*")));
        // OpenVPN counted while it waited for the verdict; none of that reached the chart.
        QVERIFY(!countsAtConnected.isEmpty());
    }

    // Traffic through the tunnel: the server's tunnel address answers once the tunnel is up.
    const QString ping = QStandardPaths::findExecutable(QStringLiteral("ping"));
    const QStringList once = {QStringLiteral("-c"), QStringLiteral("1"), QStringLiteral("-W"), QStringLiteral("1"),
                              network->serverTunnelAddress()};
    QVERIFY2(QTest::qWaitFor([&] { return run(ping, once).exitCode == 0; }, 20000),
             qPrintable(QStringLiteral("no answer through the tunnel; OpenVPN's log:\n") + openVpnLog()));
    // OpenVPN reports once a second from its first timer event after the command on (the server
    // pushes a two-second keepalive, so that comes soon). A stream of large pings runs meanwhile.
    const int reportsBefore = events->stats().size();
    QProcess traffic;
    traffic.start(ping, {QStringLiteral("-c"), QStringLiteral("30"), QStringLiteral("-i"), QStringLiteral("0.2"),
                         QStringLiteral("-s"), QStringLiteral("1000"), network->serverTunnelAddress()});
    QVERIFY(traffic.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(events->stats().size() >= reportsBefore + 2, 6000);
    QVERIFY(traffic.waitForFinished(10000));
    QCOMPARE(traffic.exitCode(), 0);

    const QPair<quint64, quint64> first = events->stats().at(reportsBefore);
    const QPair<quint64, quint64> second = events->stats().at(reportsBefore + 1);
    QVERIFY2(second.first > first.first && second.second > first.second,
             qPrintable(events->events().join(QStringLiteral(", "))));
    for (int i = 1; i < events->stats().size(); ++i) {
        QVERIFY(events->stats().at(i).first >= events->stats().at(i - 1).first);
        QVERIFY(events->stats().at(i).second >= events->stats().at(i - 1).second);
    }
    QCOMPARE(events->count(QStringLiteral("disconnected")), 0);
    // The served management line was not obeyed: nothing listens on its port.
    QTcpSocket served;
    served.connectToHost(QHostAddress::LocalHost, 60505);
    QVERIFY(!served.waitForConnected(1000));

    const QStringList files = QDir(sessionDir->filePath(QStringLiteral("tmp"))).entryList(QDir::Files);
    QCOMPARE(files.size(), 2);
    protocol->tryToDisconect();
    QTRY_COMPARE_WITH_TIMEOUT(events->afterConnected().filter(QStringLiteral("disconnected")),
                              QStringList{QStringLiteral("disconnected")}, 5000);
    QVERIFY(events->afterConnected().filter(QStringLiteral("serverError")).isEmpty());
    QCOMPARE(QDir(sessionDir->filePath(QStringLiteral("tmp"))).entryList(QDir::Files), QStringList());
    QTRY_VERIFY(!processExists(clients.first()));
}

void TestRealOpenVpn::wrongPasswordEndsTheSession_data()
{
    QTest::addColumn<int>("verdictDelay");
    // At once: OpenVPN is gone before its management interface is reached a second time.
    QTest::newRow("verdict at once") << 0;
    // Late: the management interface is open and the client waits for the tunnel, until OpenVPN
    // exits after AUTH_FAILED.
    QTest::newRow("verdict while the client waits for the tunnel") << 3;
}

void TestRealOpenVpn::wrongPasswordEndsTheSession()
{
    QFETCH(int, verdictDelay);
    network->setVerdictDelay(verdictDelay);

    LogCapture log;
    QElapsedTimer timer;
    timer.start();
    protocol->prepareConnection(QLatin1String(user), QStringLiteral("wrong"),
                                service->url(QStringLiteral("/servers/namespace.ovpn")));
    QTRY_COMPARE_WITH_TIMEOUT(events->count(QStringLiteral("disconnected")), 1, 20000);
    qInfo("disconnected after %lld ms; events: %s", timer.elapsed(),
          qPrintable(events->events().join(QStringLiteral(", "))));
    QVERIFY(timer.elapsed() < 15000);
    QTest::qWait(500);

    // The session never shows as live: no connected(), nothing after the one disconnected().
    QCOMPARE(events->count(QStringLiteral("connected")), 0);
    QCOMPARE(events->events().last(), QStringLiteral("disconnected"));
    QCOMPARE(events->count(QStringLiteral("disconnected")), 1);
    if (verdictDelay > 0) {
        // The launch reached OpenVPN's management interface well before the verdict.
        QVERIFY(log.contains(QtDebugMsg, QStringLiteral("TcpSocketEnable")));
    }
    // OpenVPN's own line, relayed to the client, and the user's reason for it.
    QVERIFY2(events->events().first().startsWith(QStringLiteral("serverError:"))
                 && events->events().first().contains(QStringLiteral("AUTH_FAILED")),
             qPrintable(events->events().join(QStringLiteral(", "))));
    QCOMPARE(events->reasons(),
             QStringList{QStringLiteral("The VPN server did not accept your e-mail address or password.")});
    QVERIFY(ourOpenVpnClients().isEmpty());
    QCOMPARE(QDir(sessionDir->filePath(QStringLiteral("tmp"))).entryList(QDir::Files), QStringList());
    QVERIFY2(openVpnLog().contains(QLatin1String("AUTH_FAILED")), qPrintable(openVpnLog()));
}

QTEST_GUILESS_MAIN(TestRealOpenVpn)
#include "tst_realopenvpn.moc"
