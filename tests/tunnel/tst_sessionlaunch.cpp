// The launch and stop of a tunnel session, with the stand-in OpenVPN: the configuration download,
// the two files, the command line, the management attempts, the wait for the tunnel to come up and
// what every failure leaves behind.
#include "TunnelFixture.h"
#include "platform/OpenVpnProgram.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonArray>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

#include <unistd.h>

#include <signal.h>

using harbolink::test::LogCapture;
using harbolink::test::processExists;
using harbolink::test::StandInSession;

class TestSessionLaunch : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void defaultsAreTheProductValues();
    void downloadCarriesTheCommonHeaders();
    void configurationFile_data();
    void configurationFile();
    void credentialsFile_data();
    void credentialsFile();
    void commandLineAndPrivateFiles();
    void userStopEndsOpenVpnAndRemovesTheFiles_data();
    void userStopEndsOpenVpnAndRemovesTheFiles();
    void failedDownloadNeverStartsOpenVpn_data();
    void failedDownloadNeverStartsOpenVpn();
    void openVpnMissing();
    void openVpnExitingAtOnce();
    void managementNeverOpens();
    void managementOpenedLate();
    void liveOnlyOnceTheTunnelIsUp_data();
    void liveOnlyOnceTheTunnelIsUp();
    void launchEndsBeforeTheTunnelIsUp_data();
    void launchEndsBeforeTheTunnelIsUp();
    void sessionEndsWhenOpenVpnGoes_data();
    void sessionEndsWhenOpenVpnGoes();
    void tryToConnectDuringASessionChangesNothing_data();
    void tryToConnectDuringASessionChangesNothing();
    void tryToDisconectWhileIdle();
    void oneDownloadStartsOneLaunch();
    void downloadGivenUpNeverStartsALaunch_data();
    void downloadGivenUpNeverStartsALaunch();
    void stalledDownloadTimesOut();
    void debugLogHasNoConfigurationBody();
    void dnsSwitchReachesTheProgram_data();
    void dnsSwitchReachesTheProgram();
    void loopbackChannelWithPassword();
    void loopbackPortTakenBeforeOpenVpn();

private:
    // Starts a session with the script and waits until it is live.
    bool startLive(const QByteArray &script = QByteArray());
    // Starts a session with the script and waits until its management interface is open.
    bool startUntilManagementOpen(const QByteArray &script, const LogCapture &log);

    std::unique_ptr<StandInSession> session;
};

void TestSessionLaunch::init()
{
    session = std::make_unique<StandInSession>();
}

void TestSessionLaunch::cleanup()
{
    // Whatever a test did, the end of the Protocol leaves no OpenVPN and no file behind. The
    // session goes with this function, also when a check fails.
    const std::unique_ptr<StandInSession> ended = std::move(session);
    const qint64 pid = ended->standInPid();
    ended->protocol.reset();
    QTRY_VERIFY2(!processExists(pid), "the stand-in OpenVPN is still there");
    QVERIFY2(ended->leftoverFiles().isEmpty(), qPrintable(ended->leftoverFiles().join(QLatin1Char(' '))));
}

bool TestSessionLaunch::startLive(const QByteArray &script)
{
    session->start(script);
    return QTest::qWaitFor([this] { return session->events->count(QStringLiteral("connected")) == 1; }, 15000);
}

bool TestSessionLaunch::startUntilManagementOpen(const QByteArray &script, const LogCapture &log)
{
    session->start(script);
    return QTest::qWaitFor([&log] { return log.contains(QtDebugMsg, QStringLiteral("TcpSocketEnable")); }, 15000);
}

namespace {

// The management commands the stand-in got, in order, each as it echoed it (line end as \r, \n).
QStringList managementCommands(const LogCapture &log)
{
    QString errorOutput;
    const QString prefix = QStringLiteral("[ERROR:] ");
    for (const QString &text : log.texts(QtDebugMsg, QStringLiteral("\\[ERROR:\\] .*"))) {
        errorOutput += text.mid(prefix.size());
    }
    QStringList commands;
    const QString marker = QStringLiteral("management command: ");
    for (const QString &line : errorOutput.split(QLatin1Char('\n'))) {
        if (line.startsWith(marker)) {
            commands << line.mid(marker.size());
        }
    }
    return commands;
}

} // namespace

void TestSessionLaunch::defaultsAreTheProductValues()
{
    qunsetenv("HARBOLINK_HELPER_SOCKET");
    const Protocol protocol;
    const ProtocolTunables &tunables = protocol.tunables();
    QVERIFY(tunables.programPath.isEmpty());
    // On Linux the program beside the client is the relay to the tunnel helper, and the management
    // interface is the socket in the helper's folder of this user's session.
    QVERIFY(!tunables.loopbackManagement);
    QVERIFY(tunables.relayed);
    QCOMPARE(tunables.managementSocketPath, QStringLiteral("/run/harbolink/session-%1/management").arg(::getuid()));
    QCOMPARE(tunables.managementAttempts, 5);
    QCOMPARE(tunables.managementAttemptTimeoutMs, 30000);
    QCOMPARE(tunables.managementRetryPauseMs, 1000);
    QCOMPARE(tunables.processStartTimeoutMs, 30000);
    QCOMPARE(tunables.stopGraceMs, 5000);
    QCOMPARE(tunables.tunnelUpTimeoutMs, 60000);
    QCOMPARE(tunables.downloadIdleTimeoutMs, 30000);
    QCOMPARE(harbolink::platform::openVpnProgramPath(),
             QCoreApplication::applicationDirPath() + QStringLiteral("/openvpn/openvpn"));
}

void TestSessionLaunch::downloadCarriesTheCommonHeaders()
{
    QVERIFY(startLive());
    const auto requests = session->service.requests();
    QCOMPARE(requests.size(), 1);
    const harbolink::test::RecordedRequest &request = requests.first();
    QCOMPARE(request.method, QByteArray("GET"));
    QCOMPARE(request.path, QByteArray(StandInSession::configPath));
    QCOMPARE(request.header("Content-Type"), QByteArray("application/json"));
    QCOMPARE(request.header("User-Agent"), QByteArray("Mozilla Firefox"));
    QCOMPARE(request.header("Auth-Token"), QByteArray("KD7QW2MPX9TLRV4HZN8CGJ5YBF3SAE6UQM2WKX7PTL9DRH4VZN"));
    session->protocol->tryToDisconect();
}

void TestSessionLaunch::configurationFile_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QByteArray>("expectedBody");

    // The client's lines always start on a line of their own.
    QTest::newRow("final line break") << QByteArray("client\nverb 3\n") << QByteArray("client\nverb 3\n");
    QTest::newRow("no final line break") << QByteArray("client\nverb 3") << QByteArray("client\nverb 3\n");
    QTest::newRow("CRLF line ends") << QByteArray("client\r\nverb 3\r\n") << QByteArray("client\r\nverb 3\r\n");
    QTest::newRow("NUL byte cuts the body")
        << QByteArray("client\nverb 3\n\0secret 1\n", 24) << QByteArray("client\nverb 3\n");
    QTest::newRow("UTF-8 text kept") << QByteArray("client\n# Z\xc3\xbcrich\n")
                                     << QByteArray("client\n# Z\xc3\xbcrich\n");
    // A served management line stays where it was; the client's own, the last, is the one OpenVPN takes.
    QTest::newRow("served management line")
        << QByteArray("client\nmanagement 0.0.0.0 60505\n") << QByteArray("client\nmanagement 0.0.0.0 60505\n");
    QTest::newRow("empty body") << QByteArray() << QByteArray();
}

void TestSessionLaunch::configurationFile()
{
    QFETCH(QByteArray, body);
    QFETCH(QByteArray, expectedBody);

    session->serve(body);
    session->protocol->prepareConnection(QStringLiteral("alice@example.com"), QStringLiteral("s3cret"),
                                         session->configUrl());
    QTRY_VERIFY_WITH_TIMEOUT(!session->record().isEmpty(), 15000);
    const QByteArray ownLines =
        "management " + QFile::encodeName(session->tunables().managementSocketPath) + " unix\nlog-append openvpn.log\n";
    QCOMPARE(session->recordedBytes(QStringLiteral("config")), expectedBody + ownLines);

    QTRY_COMPARE_WITH_TIMEOUT(session->events->count(QStringLiteral("connected")), 1, 15000);
    session->protocol->tryToDisconect();
    QTRY_COMPARE(session->events->count(QStringLiteral("disconnected")), 1);
    QVERIFY(session->leftoverFiles().isEmpty());
}

void TestSessionLaunch::credentialsFile_data()
{
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QByteArray>("expected");

    QTest::newRow("user and password") << QStringLiteral("alice@example.com") << QStringLiteral("s3cret")
                                       << QByteArray("alice@example.com\ns3cret");
    QTest::newRow("empty password keeps the line feed")
        << QStringLiteral("alice@example.com") << QString() << QByteArray("alice@example.com\n");
    QTest::newRow("Latin-1 character as one byte") << QStringLiteral("alice@example.com") << QStringLiteral("p\u00e4ss")
                                                   << QByteArray("alice@example.com\np\xe4ss");
    QTest::newRow("character outside Latin-1 becomes ?")
        << QStringLiteral("alice@example.com") << QStringLiteral("pa\u20acs\u4e2d")
        << QByteArray("alice@example.com\npa?s?");
}

void TestSessionLaunch::credentialsFile()
{
    QFETCH(QString, user);
    QFETCH(QString, password);
    QFETCH(QByteArray, expected);

    session->start(QByteArray(), user, password);
    QTRY_COMPARE_WITH_TIMEOUT(session->events->count(QStringLiteral("connected")), 1, 15000);
    QCOMPARE(session->recordedBytes(QStringLiteral("auth")), expected);
    session->protocol->tryToDisconect();
}

void TestSessionLaunch::commandLineAndPrivateFiles()
{
    QVERIFY(startLive());

    const QJsonObject record = session->record();
    const QJsonArray argv = record.value(QStringLiteral("argv")).toArray();
    QCOMPARE(argv.size(), 5);
    QCOMPARE(argv.at(0).toString(), QCoreApplication::applicationDirPath() + QStringLiteral("/openvpn/openvpn"));
    QCOMPARE(argv.at(1).toString(), QStringLiteral("--config"));
    QCOMPARE(argv.at(3).toString(), QStringLiteral("--auth-user-pass"));
    const QString configPath = argv.at(2).toString();
    const QString authPath = argv.at(4).toString();

    // Both are temporary files of the session, readable by their owner only.
    QCOMPARE(QFileInfo(configPath).absolutePath(), QFileInfo(session->fileDir.path()).absoluteFilePath());
    QCOMPARE(QFileInfo(authPath).absolutePath(), QFileInfo(session->fileDir.path()).absoluteFilePath());
    QVERIFY(configPath != authPath);
    QCOMPARE(record.value(QStringLiteral("configMode")).toInt(), 0600);
    QCOMPARE(record.value(QStringLiteral("authMode")).toInt(), 0600);
    QVERIFY(QFile::exists(configPath));
    QVERIFY(QFile::exists(authPath));

    session->protocol->tryToDisconect();
    QTRY_COMPARE(session->events->count(QStringLiteral("disconnected")), 1);
    COMPARE_EVENTS(session->events->events(),
                   QStringList({QStringLiteral("connected"), QStringLiteral("disconnected")}));
    QVERIFY(!QFile::exists(configPath));
    QVERIFY(!QFile::exists(authPath));
}

void TestSessionLaunch::userStopEndsOpenVpnAndRemovesTheFiles_data()
{
    QTest::addColumn<QByteArray>("script");
    QTest::addColumn<int>("endsWithinMs");
    // Asked over its management interface, OpenVPN ends at once; one that does not is killed once
    // the grace of the stop has passed.
    QTest::newRow("OpenVPN ends when asked") << QByteArray() << 1500;
    QTest::newRow("OpenVPN ignores SIGTERM and is killed") << QByteArray("#fake ignore-sigterm\n") << 5000;
}

void TestSessionLaunch::userStopEndsOpenVpnAndRemovesTheFiles()
{
    QFETCH(QByteArray, script);
    QFETCH(int, endsWithinMs);
    LogCapture log;
    QVERIFY(startLive(script + "#fake keep-console\n"));
    const qint64 pid = session->standInPid();
    QVERIFY(processExists(pid));

    QElapsedTimer timer;
    timer.start();
    session->protocol->tryToDisconect();
    // The stop never blocks the thread: OpenVPN's end is awaited in the event loop.
    QVERIFY2(timer.elapsed() < 100, "the stop sequence blocked");
    QVERIFY(session->events->afterConnected().isEmpty());

    QTRY_COMPARE_WITH_TIMEOUT(session->events->afterConnected(), QStringList{QStringLiteral("disconnected")},
                              endsWithinMs);
    QVERIFY(!processExists(pid));
    QVERIFY(session->leftoverFiles().isEmpty());
    QVERIFY(managementCommands(log).contains(QStringLiteral("signal SIGTERM\\n")));
}

void TestSessionLaunch::failedDownloadNeverStartsOpenVpn_data()
{
    QTest::addColumn<QString>("path"); // served path, or an address of its own
    QTest::addColumn<int>("status");   // 0: the path is not served

    QTest::newRow("HTTP 404") << QStringLiteral("/servers/missing.ovpn") << 0;
    QTest::newRow("HTTP 500") << QStringLiteral("/servers/test.ovpn") << 500;
    QTest::newRow("HTTP 302 is no configuration") << QStringLiteral("/servers/test.ovpn") << 302;
    QTest::newRow("service unreachable") << QStringLiteral("unreachable") << 0;
    QTest::newRow("http: address refused") << QStringLiteral("http") << 0;
    QTest::newRow("file: address refused") << QStringLiteral("file") << 0;
    QTest::newRow("qrc: address refused") << QStringLiteral("qrc:/resources/common/stylesheet.css") << 0;
    QTest::newRow("address without scheme refused") << QStringLiteral("servers/test.ovpn") << 0;
}

void TestSessionLaunch::failedDownloadNeverStartsOpenVpn()
{
    QFETCH(QString, path);
    QFETCH(int, status);

    // A local file that a refused address points at: its contents must reach neither OpenVPN nor
    // the debug log.
    const QString localPath = session->recordDir.filePath(QStringLiteral("local.ovpn"));
    {
        QFile local(localPath);
        QVERIFY(local.open(QIODevice::WriteOnly));
        local.write(session->config("# LOCAL-FILE-MARKER\n"));
    }

    QTcpServer plainServer;
    QVERIFY(plainServer.listen(QHostAddress::LocalHost));
    const QByteArray plainBody = session->config("# SERVED-BODY-MARKER\n");
    connect(&plainServer, &QTcpServer::newConnection, &plainServer, [&plainServer, plainBody] {
        QTcpSocket *client = plainServer.nextPendingConnection();
        connect(client, &QTcpSocket::readyRead, client, [client, plainBody] {
            client->readAll();
            client->write("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nConnection: close\r\nContent-Length: "
                          + QByteArray::number(plainBody.size()) + "\r\n\r\n" + plainBody);
            client->disconnectFromHost();
        });
    });

    QString url;
    if (path == QLatin1String("unreachable")) {
        url = QStringLiteral("https://127.0.0.1:%1/servers/test.ovpn").arg(harbolink::test::unusedLoopbackPort());
    } else if (path == QLatin1String("http")) {
        // A plain-text server that would serve the configuration: one that anyone on the way
        // could rewrite.
        url = QStringLiteral("http://127.0.0.1:%1/servers/test.ovpn").arg(plainServer.serverPort());
    } else if (path == QLatin1String("file")) {
    } else if (path == QLatin1String("file")) {
        url = QUrl::fromLocalFile(localPath).toString();
    } else if (path.startsWith(QLatin1Char('/'))) {
        if (status != 0) {
            harbolink::test::CannedReply reply;
            reply.status = status;
            reply.body = session->config("# SERVED-BODY-MARKER\n");
            session->service.setReply("GET", path.toLatin1(), reply);
        }
        url = session->service.url(path);
    } else {
        url = path;
    }

    LogCapture log;
    session->protocol->prepareConnection(QStringLiteral("alice@example.com"), QStringLiteral("s3cret"), url);
    QTRY_COMPARE_WITH_TIMEOUT(session->events->count(QStringLiteral("disconnected")), 1, 15000);
    QTest::qWait(200);
    COMPARE_EVENTS(session->events->events(),
                   QStringList({QStringLiteral("connectionError"), QStringLiteral("disconnected")}));
    QCOMPARE(session->events->downloads(), 0);
    QVERIFY2(session->record().isEmpty(), "OpenVPN was started");
    QVERIFY(session->leftoverFiles().isEmpty());
    QVERIFY(!log.contains(QtDebugMsg, QStringLiteral(".*LOCAL-FILE-MARKER.*")));
    QVERIFY(!log.contains(QtDebugMsg, QStringLiteral(".*SERVED-BODY-MARKER.*")));
}

void TestSessionLaunch::openVpnMissing()
{
    ProtocolTunables tunables = session->protocol->tunables();
    tunables.programPath = session->fileDir.filePath(QStringLiteral("nowhere/openvpn"));
    session->protocol->setTunablesForTesting(tunables);

    LogCapture log;
    session->start();
    QTRY_COMPARE_WITH_TIMEOUT(session->events->count(QStringLiteral("disconnected")), 1, 15000);
    COMPARE_EVENTS(session->events->events(), QStringList({QStringLiteral("serverError:Something goes wrong..."),
                                                           QStringLiteral("disconnected")}));
    QVERIFY(log.contains(QtCriticalMsg, QStringLiteral("OpenVPN process error: FailedToStart")));
    QVERIFY(log.contains(QtCriticalMsg, QStringLiteral("Unable to start")));
    QVERIFY(session->leftoverFiles().isEmpty());
}

void TestSessionLaunch::openVpnExitingAtOnce()
{
    LogCapture log;
    session->start("#fake on-start 0 stdout Options error: nothing to do\n#fake on-start 0 exit 1\n");
    QTRY_COMPARE_WITH_TIMEOUT(session->events->count(QStringLiteral("disconnected")), 1, 15000);
    QTest::qWait(200);
    QCOMPARE(session->events->count(QStringLiteral("connected")), 0);
    QCOMPARE(session->events->count(QStringLiteral("disconnected")), 1);
    // OpenVPN's end ends the launch at once, not the management interface's overall limit.
    QVERIFY(log.contains(QtWarningMsg, QStringLiteral("OpenVPN exited with code 1")));
    QVERIFY(!log.contains(QtCriticalMsg, QStringLiteral("Unable to connect to management")));
    QVERIFY(session->leftoverFiles().isEmpty());
    QTRY_VERIFY(!processExists(session->standInPid()));
}

void TestSessionLaunch::managementNeverOpens()
{
    LogCapture log;
    // It also ignores SIGTERM: the failed launch has to kill it.
    session->start("#fake management-never\n#fake ignore-sigterm\n");
    QTRY_COMPARE_WITH_TIMEOUT(session->events->count(QStringLiteral("disconnected")), 1, 15000);
    COMPARE_EVENTS(session->events->events(), QStringList({QStringLiteral("disconnected")}));

    // Tried again and again with short pauses, within the overall limit, then given up once.
    QVERIFY(log.texts(QtDebugMsg, QStringLiteral("Retrying management...")).size() >= 5);
    QCOMPARE(log.texts(QtCriticalMsg, QStringLiteral("Unable to connect to management")).size(), 1);
    QCOMPARE(session->events->reasons(), QStringList{QStringLiteral("OpenVPN did not open its management interface.")});

    // A failed launch leaves nothing behind.
    QVERIFY(session->leftoverFiles().isEmpty());
    QTRY_VERIFY(!processExists(session->standInPid()));
}

void TestSessionLaunch::managementOpenedLate()
{
    // The stand-in opens its interface 1.5 s after its start: the client tries again in short
    // pauses and is in as soon as it is open, not a full pause later.
    LogCapture log;
    // The stand-in's echo of the commands is read from its standard error.
    session->start("#fake management-delay 1500\n#fake bytecount-interval-ms 0\n#fake keep-console\n");
    QTRY_COMPARE_WITH_TIMEOUT(session->events->count(QStringLiteral("connected")), 1, 15000);
    // The commands, exactly: byte counts every second, then state changes from now on and the
    // state already reached. And OpenVPN's answer to the first.
    QTRY_COMPARE(managementCommands(log), QStringList({QStringLiteral("bytecount 1\\n"), QStringLiteral("state on\\n"),
                                                       QStringLiteral("state\\n")}));
    QTRY_VERIFY(log.contains(QtDebugMsg, QStringLiteral(".*SUCCESS: bytecount interval changed.*")));

    QStringList steps;
    for (const LogCapture::Entry &entry : log.entries()) {
        if (entry.text == QLatin1String("Retrying management...") || entry.text == QLatin1String("TcpSocketEnable")) {
            steps << entry.text;
        }
    }
    QVERIFY(steps.size() >= 3);
    QCOMPARE(steps.count(QStringLiteral("TcpSocketEnable")), 1);
    QCOMPARE(steps.last(), QStringLiteral("TcpSocketEnable"));
    session->protocol->tryToDisconect();
}

void TestSessionLaunch::liveOnlyOnceTheTunnelIsUp_data()
{
    QTest::addColumn<QByteArray>("script");
    QTest::addColumn<int>("upAfterMs");  // since the stand-in's start
    QTest::addColumn<QString>("upLine"); // pattern of the line that made the session live, as logged

    QTest::newRow("up before the client asks: the answer to the state command")
        << QByteArray("#fake management-delay 300\n#fake connected-after 0\n") << 0
        << QStringLiteral("\"\\d+,CONNECTED,SUCCESS,10\\.8\\.0\\.2,.*");
    QTest::newRow("up after the client asks: the state notification")
        << QByteArray("#fake connected-after 2000\n") << 2000
        << QStringLiteral("\">STATE:\\d+,CONNECTED,SUCCESS,10\\.8\\.0\\.2,.*");
}

void TestSessionLaunch::liveOnlyOnceTheTunnelIsUp()
{
    QFETCH(QByteArray, script);
    QFETCH(int, upAfterMs);
    QFETCH(QString, upLine);

    // What the client had read from OpenVPN when it declared the session live.
    LogCapture log;
    QStringList upLinesAtConnected;
    bool managementOpenAtConnected = false;
    QObject listener;
    connect(session->protocol.get(), &Protocol::connected, &listener, [&] {
        upLinesAtConnected = log.texts(QtDebugMsg, QStringLiteral(".*,CONNECTED,.*"));
        managementOpenAtConnected = log.contains(QtDebugMsg, QStringLiteral("TcpSocketEnable"));
    });

    QElapsedTimer timer;
    timer.start();
    session->start(script + "#fake bytecount-interval-ms 0\n");
    QTRY_COMPARE_WITH_TIMEOUT(session->events->count(QStringLiteral("connected")), 1, 15000);
    const qint64 elapsed = timer.elapsed();

    QVERIFY(managementOpenAtConnected);
    QCOMPARE(upLinesAtConnected.size(), 1);
    QVERIFY2(
        QRegularExpression(QRegularExpression::anchoredPattern(upLine)).match(upLinesAtConnected.first()).hasMatch(),
        qPrintable(upLinesAtConnected.first()));
    // The stand-in counts from its own start, which comes after the download; its clock ticks in
    // 10 ms steps.
    QVERIFY2(elapsed >= upAfterMs - 20, qPrintable(QString::number(elapsed)));
    QTest::qWait(200);
    COMPARE_EVENTS(session->events->events(), QStringList{QStringLiteral("connected")});
    session->protocol->tryToDisconect();
}

void TestSessionLaunch::launchEndsBeforeTheTunnelIsUp_data()
{
    QTest::addColumn<QByteArray>("script");
    QTest::addColumn<int>("limitMs"); // time limit for the tunnel to come up; 0: the product's
    QTest::addColumn<bool>("userStops");
    QTest::addColumn<QStringList>("expected");

    const QString disconnected = QStringLiteral("disconnected");
    const QByteArray never = "#fake connected-never\n";
    const QByteArray wrongPassword = "#fake expect-credentials alice@example.com other\n#fake connected-after 1500\n";
    QTest::newRow("wrong password: AUTH_FAILED on the console before the tunnel is up")
        << wrongPassword + "#fake keep-console\n"
        << 0 << false
        << QStringList({QStringLiteral("serverError:AUTH: Received control message: AUTH_FAILED"), disconnected});
    // As with OpenVPN itself: the configuration sends its output to openvpn.log.
    QTest::newRow("wrong password, output in the log file: OpenVPN's exit ends it")
        << wrongPassword << 0 << false
        << QStringList({QStringLiteral("serverError:OpenVPN exited with code 1"), disconnected});
    QTest::newRow("error line on the console")
        << never + "#fake keep-console\n#fake on-connect 300 stdout ERROR: Cannot open TUN/TAP dev\n"
        << 0 << false << QStringList({QStringLiteral("serverError:ERROR: Cannot open TUN/TAP dev"), disconnected});
    QTest::newRow("OpenVPN exits") << never + "#fake on-connect 300 exit 3\n"
                                   << 0 << false
                                   << QStringList(
                                          {QStringLiteral("serverError:OpenVPN exited with code 3"), disconnected});
    QTest::newRow("OpenVPN crashes") << never + "#fake on-connect 300 crash\n"
                                     << 0 << false
                                     << QStringList({QStringLiteral("serverError:Something goes wrong..."),
                                                     QStringLiteral("serverError:OpenVPN ended unexpectedly"),
                                                     disconnected});
    QTest::newRow("OpenVPN closes its management connection")
        << never + "#fake on-connect 300 close-mgmt\n"
        << 0 << false
        << QStringList({QStringLiteral("serverError:OpenVPN closed the management connection"), disconnected});
    QTest::newRow("no tunnel within the time limit")
        << never << 1500 << false
        << QStringList(
               {QStringLiteral("serverError:Connecting timed out: OpenVPN did not bring the tunnel up"), disconnected});
    QTest::newRow("the user stops it") << never << 0 << true << QStringList{disconnected};
}

void TestSessionLaunch::launchEndsBeforeTheTunnelIsUp()
{
    QFETCH(QByteArray, script);
    QFETCH(int, limitMs);
    QFETCH(bool, userStops);
    QFETCH(QStringList, expected);

    if (limitMs > 0) {
        ProtocolTunables tunables = session->protocol->tunables();
        tunables.tunnelUpTimeoutMs = limitMs;
        session->protocol->setTunablesForTesting(tunables);
    }
    LogCapture log;
    QVERIFY(startUntilManagementOpen(script + "#fake bytecount-interval-ms 0\n", log));
    QElapsedTimer sinceOpen;
    sinceOpen.start();
    const qint64 pid = session->standInPid();
    QVERIFY(processExists(pid));
    QCOMPARE(session->leftoverFiles().size(), 2);

    if (userStops) {
        session->protocol->tryToDisconect();
    }
    QTRY_COMPARE_WITH_TIMEOUT(session->events->count(QStringLiteral("disconnected")), 1, 10000);
    if (limitMs > 0) {
        QVERIFY2(sinceOpen.elapsed() >= limitMs - 100, qPrintable(QString::number(sinceOpen.elapsed())));
    }
    QTest::qWait(300);
    COMPARE_EVENTS(session->events->events(), expected);
    QVERIFY(session->leftoverFiles().isEmpty());
    QTRY_VERIFY(!processExists(pid));
}

void TestSessionLaunch::sessionEndsWhenOpenVpnGoes_data()
{
    QTest::addColumn<QByteArray>("script");
    QTest::addColumn<bool>("killFromOutside");
    QTest::addColumn<QStringList>("expected");

    const QString vague = QStringLiteral("serverError:Something goes wrong...");
    const QString disconnected = QStringLiteral("disconnected");
    QTest::newRow("killed from outside") << QByteArray() << true
                                         << QStringList({vague,
                                                         QStringLiteral("serverError:OpenVPN ended unexpectedly"),
                                                         disconnected});
    QTest::newRow("crashes") << QByteArray("#fake on-connect 200 crash\n") << false
                             << QStringList(
                                    {vague, QStringLiteral("serverError:OpenVPN ended unexpectedly"), disconnected});
    QTest::newRow("exits by itself") << QByteArray("#fake on-connect 200 exit 3\n") << false
                                     << QStringList(
                                            {QStringLiteral("serverError:OpenVPN exited with code 3"), disconnected});
    QTest::newRow("closes its management connection")
        << QByteArray("#fake on-connect 200 close-mgmt\n") << false
        << QStringList({QStringLiteral("serverError:OpenVPN closed the management connection"), disconnected});
}

void TestSessionLaunch::sessionEndsWhenOpenVpnGoes()
{
    QFETCH(QByteArray, script);
    QFETCH(bool, killFromOutside);
    QFETCH(QStringList, expected);

    QVERIFY(startLive(script + "#fake bytecount-interval-ms 0\n"));
    const qint64 pid = session->standInPid();
    if (killFromOutside) {
        QCOMPARE(::kill(pid_t(pid), SIGKILL), 0);
    }
    QTRY_COMPARE_WITH_TIMEOUT(session->events->count(QStringLiteral("disconnected")), 1, 10000);
    QTest::qWait(200);
    COMPARE_EVENTS(session->events->afterConnected(), expected);
    QVERIFY(session->leftoverFiles().isEmpty());
    QTRY_VERIFY(!processExists(pid));
}

void TestSessionLaunch::tryToConnectDuringASessionChangesNothing_data()
{
    QTest::addColumn<bool>("live"); // else the tunnel is still coming up
    QTest::newRow("live") << true;
    QTest::newRow("tunnel still coming up") << false;
}

void TestSessionLaunch::tryToConnectDuringASessionChangesNothing()
{
    QFETCH(bool, live);
    LogCapture log;
    if (live) {
        QVERIFY(startLive("#fake bytecount-interval-ms 0\n"));
    } else {
        QVERIFY(startUntilManagementOpen("#fake connected-never\n#fake bytecount-interval-ms 0\n", log));
    }
    const qint64 pid = session->standInPid();
    const QStringList files = session->leftoverFiles();
    QCOMPARE(files.size(), 2);
    QVERIFY(QFile::remove(session->recordPath()));
    const QStringList before = session->events->events();

    session->protocol->tryToConnect();
    QTest::qWait(300);
    COMPARE_EVENTS(session->events->events(), before);
    QVERIFY2(!QFile::exists(session->recordPath()), "a second OpenVPN was started");
    QVERIFY(processExists(pid));
    QCOMPARE(session->leftoverFiles(), files);

    session->protocol->tryToDisconect();
    QTRY_VERIFY(!processExists(pid));
}

void TestSessionLaunch::tryToDisconectWhileIdle()
{
    session->protocol->tryToDisconect();
    COMPARE_EVENTS(session->events->events(), QStringList{QStringLiteral("disconnected")});
    QVERIFY(session->leftoverFiles().isEmpty());
    QVERIFY(session->service.requests().isEmpty());
}

void TestSessionLaunch::oneDownloadStartsOneLaunch()
{
    for (int round = 1; round <= 3; ++round) {
        session->events->clear();
        session->start("#fake bytecount-interval-ms 0\n");
        QTRY_COMPARE_WITH_TIMEOUT(session->events->count(QStringLiteral("connected")), 1, 15000);
        QTest::qWait(200);
        COMPARE_EVENTS(session->events->events(), QStringList({QStringLiteral("connected")}));
        QCOMPARE(session->events->downloads(), 1);
        QCOMPARE(session->leftoverFiles().size(), 2);
        const qint64 pid = session->standInPid();
        session->protocol->tryToDisconect();
        QTRY_VERIFY(!processExists(pid));
    }
}

namespace {

// The loopback channel, as on Windows: 127.0.0.1, a port of the launch's own and a password file.
void useLoopbackChannel(Protocol &protocol)
{
    ProtocolTunables tunables = protocol.tunables();
    tunables.loopbackManagement = true;
    tunables.managementSocketPath.clear();
    protocol.setTunablesForTesting(tunables);
}

// "management 127.0.0.1 PORT FILE", the last line of the configuration OpenVPN got.
QList<QByteArray> managementLine(const QByteArray &config)
{
    const QList<QByteArray> lines = config.trimmed().split('\n');
    return lines.isEmpty() ? QList<QByteArray>() : lines.last().split(' ');
}

} // namespace

void TestSessionLaunch::loopbackChannelWithPassword()
{
    useLoopbackChannel(*session->protocol);
    LogCapture log;
    QVERIFY(startLive("#fake bytecount-interval-ms 0\n"));

    const QByteArray config = session->recordedBytes(QStringLiteral("config"));
    // No log file for OpenVPN: the client reads its output and keeps the log itself.
    QVERIFY2(!config.contains("log-append"), config.constData());
    const QList<QByteArray> management = managementLine(config);
    QCOMPARE(management.size(), 4);
    QCOMPARE(management.at(0), QByteArray("management"));
    QCOMPARE(management.at(1), QByteArray("127.0.0.1"));
    const QString passwordPath = QString::fromLocal8Bit(management.at(3));
    QFile password(passwordPath);
    QVERIFY(password.open(QIODevice::ReadOnly));
    QVERIFY(password.readAll().trimmed().size() >= 16);
    // Readable by its owner only.
    QCOMPARE(password.permissions() & ~(QFileDevice::ReadUser | QFileDevice::WriteUser),
             QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    // OpenVPN asked for the password and the client gave the right one.
    QVERIFY(log.contains(QtDebugMsg, QStringLiteral("\"SUCCESS: password is correct\"")));
    QTRY_VERIFY(
        session->logFile().contains("MANAGEMENT: TCP Socket listening on [AF_INET]127.0.0.1:" + management.at(2)));

    // Another program on the port without the password hears nothing but the prompt.
    QTcpSocket other;
    other.connectToHost(QHostAddress::LocalHost, quint16(management.at(2).toUInt()));
    QVERIFY(other.waitForConnected(5000));
    other.write("state\n");
    QTest::qWait(500);
    QVERIFY(!other.readAll().contains("CONNECTED"));

    session->protocol->tryToDisconect();
    QTRY_COMPARE(session->events->count(QStringLiteral("disconnected")), 1);
    QVERIFY(!QFile::exists(passwordPath));
}

void TestSessionLaunch::loopbackPortTakenBeforeOpenVpn()
{
    useLoopbackChannel(*session->protocol);
    // OpenVPN opens its interface a little after its start; before that another program takes the
    // port and answers like OpenVPN, with the tunnel up.
    session->start("#fake management-delay 1000\n#fake keep-console\n");
    QTRY_VERIFY_WITH_TIMEOUT(!session->record().isEmpty(), 15000);
    const QList<QByteArray> management = managementLine(session->recordedBytes(QStringLiteral("config")));
    QCOMPARE(management.size(), 4);
    QTcpServer impostor;
    QVERIFY(impostor.listen(QHostAddress::LocalHost, quint16(management.at(2).toUInt())));
    int callers = 0;
    connect(&impostor, &QTcpServer::newConnection, &impostor, [&] {
        while (QTcpSocket *caller = impostor.nextPendingConnection()) {
            ++callers;
            caller->write(">INFO:OpenVPN Management Interface Version 5\r\nENTER PASSWORD:");
            caller->write("SUCCESS: password is correct\r\n>STATE:1,CONNECTED,SUCCESS,10.8.0.2,,,,\r\n");
        }
    });

    QTRY_COMPARE_WITH_TIMEOUT(session->events->count(QStringLiteral("disconnected")), 1, 15000);
    QCOMPARE(session->events->count(QStringLiteral("connected")), 0);
    QCOMPARE(callers, 0);
    QCOMPARE(session->events->reasons(),
             QStringList{
                 QStringLiteral("OpenVPN could not open its management interface: another program holds its port.")});
}

void TestSessionLaunch::downloadGivenUpNeverStartsALaunch_data()
{
    QTest::addColumn<bool>("newPrepare"); // given up by a new prepareConnection, else by a stop
    QTest::newRow("stop during the download") << false;
    QTest::newRow("another server chosen during the download") << true;
}

void TestSessionLaunch::downloadGivenUpNeverStartsALaunch()
{
    QFETCH(bool, newPrepare);
    // The first configuration comes late; the answer must start nothing.
    harbolink::test::CannedReply late;
    late.body = session->config("#fake bytecount-interval-ms 0\n");
    late.contentType = "application/x-openvpn-profile";
    late.delayMs = 800;
    session->service.setReply("GET", "/servers/late.ovpn", late);
    session->protocol->prepareConnection(QStringLiteral("a@example.com"), QStringLiteral("pw"),
                                         session->service.url(QStringLiteral("/servers/late.ovpn")));
    QTest::qWait(100);
    if (newPrepare) {
        session->start("#fake bytecount-interval-ms 0\n", QStringLiteral("b@example.com"), QStringLiteral("pw2"));
        QTRY_COMPARE_WITH_TIMEOUT(session->events->count(QStringLiteral("connected")), 1, 15000);
        QTest::qWait(1200);
        // One launch, with the second server's configuration and credentials.
        QCOMPARE(session->events->downloads(), 1);
        QCOMPARE(session->recordedBytes(QStringLiteral("auth")), QByteArray("b@example.com\npw2"));
        session->protocol->tryToDisconect();
        QTRY_COMPARE(session->events->count(QStringLiteral("disconnected")), 1);
    } else {
        session->protocol->tryToDisconect();
        QCOMPARE(session->events->events(), QStringList{QStringLiteral("disconnected")});
        QTest::qWait(1500);
        QCOMPARE(session->events->downloads(), 0);
        QVERIFY(session->record().isEmpty());
        QCOMPARE(session->events->events(), QStringList{QStringLiteral("disconnected")});
    }
}

void TestSessionLaunch::stalledDownloadTimesOut()
{
    ProtocolTunables tunables = session->protocol->tunables();
    tunables.downloadIdleTimeoutMs = 700;
    session->protocol->setTunablesForTesting(tunables);
    harbolink::test::CannedReply stalled;
    stalled.stall = true;
    session->service.setReply("GET", StandInSession::configPath, stalled);
    session->protocol->prepareConnection(QStringLiteral("a@example.com"), QStringLiteral("pw"), session->configUrl());
    QTRY_COMPARE_WITH_TIMEOUT(session->events->events(),
                              QStringList({QStringLiteral("connectionError"), QStringLiteral("disconnected")}), 5000);
    QVERIFY(session->record().isEmpty());
    QCOMPARE(session->events->reasons().size(), 1);
    QVERIFY2(session->events->reasons().first().startsWith(QStringLiteral("The server's configuration could not be "
                                                                          "downloaded")),
             qPrintable(session->events->reasons().first()));
}

void TestSessionLaunch::debugLogHasNoConfigurationBody()
{
    LogCapture log;
    session->start("#fake bytecount-interval-ms 0\n# BODY-MARKER\n", QStringLiteral("alice@example.com"),
                   QStringLiteral("pw-MARKER"));
    QTRY_COMPARE_WITH_TIMEOUT(session->events->count(QStringLiteral("connected")), 1, 15000);
    for (const LogCapture::Entry &entry : log.entries()) {
        QVERIFY2(!entry.text.contains(QLatin1String("BODY-MARKER")), qPrintable(entry.text));
        QVERIFY2(!entry.text.contains(QLatin1String("pw-MARKER")), qPrintable(entry.text));
    }
    // Its size and where it came from.
    QVERIFY(log.contains(QtDebugMsg, QStringLiteral("Configuration of \\d+ bytes from https://127\\.0\\.0\\.1:\\d+"
                                                    "/servers/test\\.ovpn")));
    session->protocol->tryToDisconect();
    QTRY_COMPARE(session->events->count(QStringLiteral("disconnected")), 1);
}

void TestSessionLaunch::dnsSwitchReachesTheProgram_data()
{
    QTest::addColumn<bool>("dns");
    QTest::newRow("switch on: nothing added") << true;
    QTest::newRow("switch off: HARBOLINK_DNS=0") << false;
}

void TestSessionLaunch::dnsSwitchReachesTheProgram()
{
    QFETCH(bool, dns);
    qunsetenv("HARBOLINK_DNS");
    session->protocol->setDnsEnabled(dns);
    QVERIFY(startLive("#fake bytecount-interval-ms 0\n"));
    const QJsonObject record = session->record();
    QCOMPARE(record.value(QStringLiteral("dnsEnvironmentSet")).toBool(), !dns);
    if (!dns) {
        QCOMPARE(record.value(QStringLiteral("dnsEnvironment")).toString(), QStringLiteral("0"));
    }
    session->protocol->tryToDisconect();
    QTRY_COMPARE(session->events->count(QStringLiteral("disconnected")), 1);
}

QTEST_GUILESS_MAIN(TestSessionLaunch)
#include "tst_sessionlaunch.moc"
