// The launch of a tunnel session, with the stand-in OpenVPN: the configuration download, the two
// files, the command line, the environment and the management channel OpenVPN is given.
#include "StandInTest.h"
#include "platform/OpenVpnProgram.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QJsonArray>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

#include <unistd.h>

using harbolink::test::LogCapture;
using harbolink::test::processExists;
using harbolink::test::StandInSession;

class TestSessionLaunch : public harbolink::test::StandInTest
{
    Q_OBJECT

private slots:
    void defaultsAreTheProductValues();
    void downloadCarriesTheCommonHeaders();
    void configurationFile_data();
    void configurationFile();
    void credentialsFile_data();
    void credentialsFile();
    void commandLineAndPrivateFiles();
    void failedDownloadNeverStartsOpenVpn_data();
    void failedDownloadNeverStartsOpenVpn();
    void oneDownloadStartsOneLaunch();
    void downloadGivenUpNeverStartsALaunch_data();
    void downloadGivenUpNeverStartsALaunch();
    void stalledDownloadTimesOut();
    void debugLogHasNoConfigurationBody();
    void dnsSwitchReachesTheProgram_data();
    void dnsSwitchReachesTheProgram();
    void trafficSwitchesReachTheProgram_data();
    void trafficSwitchesReachTheProgram();
    void directLaunchBlocksDnsOutsideTheTunnel_data();
    void directLaunchBlocksDnsOutsideTheTunnel();
    void loopbackChannelWithPassword();
    void loopbackPortTakenBeforeOpenVpn();
};

// Compares a freshly built Protocol's tunables with the expected product values, so a changed
// default fails here first.
void TestSessionLaunch::defaultsAreTheProductValues()
{
    // Unsetting the variable before the Protocol is constructed keeps a value inherited from the
    // shell from changing the defaults being compared.
    qunsetenv("HARBOLINK_HELPER_SOCKET");
    // A Protocol of its own, not the session's, so tunables changed through setTunablesForTesting
    // cannot show up here.
    const Protocol protocol;
    const ProtocolTunables &tunables = protocol.tunables();
    QVERIFY(tunables.programPath.isEmpty());
    // On Linux the program beside the client is the relay to the tunnel helper, and the management
    // interface is the socket in the helper's folder of this user's session.
    QVERIFY(!tunables.loopbackManagement);
    QVERIFY(tunables.relayed);
    // The path carries the real user id, so for uid 1000 it reads
    // /run/harbolink/session-1000/management.
    QCOMPARE(tunables.managementSocketPath, QStringLiteral("/run/harbolink/session-%1/management").arg(::getuid()));
    // Five management attempts, each allowed 30000 ms, with a 1000 ms pause between them.
    QCOMPARE(tunables.managementAttempts, 5);
    QCOMPARE(tunables.managementAttemptTimeoutMs, 30000);
    QCOMPARE(tunables.managementRetryPauseMs, 1000);
    // All of these timeouts are in milliseconds: 30 s to start the process, 5 s of grace on stop,
    // 60 s for the tunnel to come up and 30 s of download idleness.
    QCOMPARE(tunables.processStartTimeoutMs, 30000);
    QCOMPARE(tunables.stopGraceMs, 5000);
    QCOMPARE(tunables.tunnelUpTimeoutMs, 60000);
    QCOMPARE(tunables.downloadIdleTimeoutMs, 30000);
    QCOMPARE(harbolink::platform::openVpnProgramPath(),
             QCoreApplication::applicationDirPath() + QStringLiteral("/openvpn/openvpn"));
}

void TestSessionLaunch::downloadCarriesTheCommonHeaders()
{
    // startLive returns false if the session never came up, and QVERIFY then ends the slot before
    // the request list is read.
    QVERIFY(startLive());
    const auto requests = session->service.requests();
    // Exactly one request: a retried or repeated download would fail here.
    QCOMPARE(requests.size(), 1);
    const harbolink::test::RecordedRequest &request = requests.first();
    QCOMPARE(request.method, QByteArray("GET"));
    QCOMPARE(request.path, QByteArray(StandInSession::configPath));
    // Each header value is compared byte for byte as a QByteArray, so any change in case or
    // spacing fails the test.
    QCOMPARE(request.header("Content-Type"), QByteArray("application/json"));
    QCOMPARE(request.header("User-Agent"), QByteArray("Mozilla Firefox"));
    QCOMPARE(request.header("Auth-Token"), QByteArray("KD6QW8GXA9ZRFP7NBV1FLB8JZQ7CIN9VEV8MAP3NUW7GVL1COD"));
    // Ends the live session before the slot returns.
    session->protocol->tryToDisconect();
}

// Each row gives the served body and the bytes expected in the configuration file ahead of the
// client's own lines.
void TestSessionLaunch::configurationFile_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QByteArray>("expectedBody");

    // The client's lines always start on a line of their own.
    QTest::newRow("final line break") << QByteArray("client\nverb 3\n") << QByteArray("client\nverb 3\n");
    // A missing final line feed is added so that the client's management line is not glued onto
    // "verb 3".
    QTest::newRow("no final line break") << QByteArray("client\nverb 3") << QByteArray("client\nverb 3\n");
    // CRLF line ends are written through unchanged and are not normalised to LF.
    QTest::newRow("CRLF line ends") << QByteArray("client\r\nverb 3\r\n") << QByteArray("client\r\nverb 3\r\n");
    // The explicit length of 24 keeps the NUL: 7 bytes for "client\n", 7 for "verb 3\n", 1 for the
    // NUL and 9 for "secret 1\n". Only the 14 bytes before the NUL may reach the file.
    QTest::newRow("NUL byte cuts the body")
        << QByteArray("client\nverb 3\n\0secret 1\n", 24) << QByteArray("client\nverb 3\n");
    // Non-ASCII UTF-8 bytes pass through as they are, with no re-encoding.
    QTest::newRow("UTF-8 text kept") << QByteArray("client\n# Z\xc3\xbcrich\n")
                                     << QByteArray("client\n# Z\xc3\xbcrich\n");
    // A served management line stays where it was; the client's own, the last, is the one OpenVPN takes.
    QTest::newRow("served management line")
        << QByteArray("client\nmanagement 0.0.0.0 60505\n") << QByteArray("client\nmanagement 0.0.0.0 60505\n");
    // An empty body yields a file that holds nothing but the client's own lines.
    QTest::newRow("empty body") << QByteArray() << QByteArray();
}

void TestSessionLaunch::configurationFile()
{
    QFETCH(QByteArray, body);
    QFETCH(QByteArray, expectedBody);

    // Serves the row's body at the session's configuration path for this download.
    session->serve(body);
    session->protocol->prepareConnection(QStringLiteral("alice@example.com"), QStringLiteral("s3cret"),
                                         session->configUrl());
    QTRY_VERIFY_WITH_TIMEOUT(!session->record().isEmpty(), 15000);
    // The client appends a unix-socket management line for the tunables' socket path and then a
    // log-append line, each ending in a line feed.
    const QByteArray ownLines =
        "management " + QFile::encodeName(session->tunables().managementSocketPath) + " unix\nlog-append openvpn.log\n";
    // With the "no final line break" row, for example, the file must be "client\nverb 3\n"
    // immediately followed by the two appended lines.
    QCOMPARE(session->recordedBytes(QStringLiteral("config")), expectedBody + ownLines);

    // Waits for the session to come up before stopping it, so the teardown of a running session is
    // tested too.
    QTRY_COMPARE_WITH_TIMEOUT(session->events->count(QStringLiteral("connected")), 1, 15000);
    session->protocol->tryToDisconect();
    QTRY_COMPARE(session->events->count(QStringLiteral("disconnected")), 1);
    // Once disconnected, neither temporary file may remain in the session's folder.
    QVERIFY(session->leftoverFiles().isEmpty());
}

// The rows fix the auth file's layout: the user, one line feed, then the password with no final
// line feed.
void TestSessionLaunch::credentialsFile_data()
{
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QByteArray>("expected");

    QTest::newRow("user and password") << QStringLiteral("alice@example.com") << QStringLiteral("s3cret")
                                       << QByteArray("alice@example.com\ns3cret");
    QTest::newRow("empty password keeps the line feed")
        << QStringLiteral("alice@example.com") << QString() << QByteArray("alice@example.com\n");
    // U+00E4 is written as the single byte 0xE4, which shows the password is written as Latin-1
    // and not as UTF-8.
    QTest::newRow("Latin-1 character as one byte") << QStringLiteral("alice@example.com") << QStringLiteral("p\u00e4ss")
                                                   << QByteArray("alice@example.com\np\xe4ss");
    // The euro sign and U+4E2D are each replaced by one '?', which gives "pa?s?".
    QTest::newRow("character outside Latin-1 becomes ?")
        << QStringLiteral("alice@example.com") << QStringLiteral("pa\u20acs\u4e2d")
        << QByteArray("alice@example.com\npa?s?");
}

void TestSessionLaunch::credentialsFile()
{
    QFETCH(QString, user);
    QFETCH(QString, password);
    QFETCH(QByteArray, expected);

    // Starts a session with the row's credentials and an empty body.
    session->start(QByteArray(), user, password);
    QTRY_COMPARE_WITH_TIMEOUT(session->events->count(QStringLiteral("connected")), 1, 15000);
    QCOMPARE(session->recordedBytes(QStringLiteral("auth")), expected);
    session->protocol->tryToDisconect();
}

// Checks the exact command line, where the two files live, their modes, and that both are removed
// on disconnect.
void TestSessionLaunch::commandLineAndPrivateFiles()
{
    QVERIFY(startLive());

    const QJsonObject record = session->record();
    const QJsonArray argv = record.value(QStringLiteral("argv")).toArray();
    // Exactly five arguments: the program, --config, its path, --auth-user-pass, its path.
    QCOMPARE(argv.size(), 5);
    // The program is the default program path beside the client that the defaults test checks.
    QCOMPARE(argv.at(0).toString(), QCoreApplication::applicationDirPath() + QStringLiteral("/openvpn/openvpn"));
    QCOMPARE(argv.at(1).toString(), QStringLiteral("--config"));
    QCOMPARE(argv.at(3).toString(), QStringLiteral("--auth-user-pass"));
    const QString configPath = argv.at(2).toString();
    const QString authPath = argv.at(4).toString();

    // Both are temporary files of the session, readable by their owner only.
    QCOMPARE(QFileInfo(configPath).absolutePath(), QFileInfo(session->fileDir.path()).absoluteFilePath());
    QCOMPARE(QFileInfo(authPath).absolutePath(), QFileInfo(session->fileDir.path()).absoluteFilePath());
    QVERIFY(configPath != authPath);
    // 0600 is octal, so the record must hold 384: read and write for the owner, nothing for group
    // or others.
    QCOMPARE(record.value(QStringLiteral("configMode")).toInt(), 0600);
    QCOMPARE(record.value(QStringLiteral("authMode")).toInt(), 0600);
    QVERIFY(QFile::exists(configPath));
    QVERIFY(QFile::exists(authPath));

    session->protocol->tryToDisconect();
    QTRY_COMPARE(session->events->count(QStringLiteral("disconnected")), 1);
    // Exactly connected and then disconnected, in that order, with no error in between.
    COMPARE_EVENTS(session->events->events(),
                   QStringList({QStringLiteral("connected"), QStringLiteral("disconnected")}));
    // Both files are gone after the disconnected event.
    QVERIFY(!QFile::exists(configPath));
    QVERIFY(!QFile::exists(authPath));
}

// The path column holds a served path, or one of the keywords unreachable, http or file, or an
// address passed on verbatim.
void TestSessionLaunch::failedDownloadNeverStartsOpenVpn_data()
{
    QTest::addColumn<QString>("path"); // served path, or an address of its own
    QTest::addColumn<int>("status");   // 0: the path is not served

    QTest::newRow("HTTP 404") << QStringLiteral("/servers/missing.ovpn") << 0;
    QTest::newRow("HTTP 500") << QStringLiteral("/servers/test.ovpn") << 500;
    // A redirect counts as a failed download and is not followed to a configuration.
    QTest::newRow("HTTP 302 is no configuration") << QStringLiteral("/servers/test.ovpn") << 302;
    QTest::newRow("service unreachable") << QStringLiteral("unreachable") << 0;
    QTest::newRow("http: address refused") << QStringLiteral("http") << 0;
    QTest::newRow("file: address refused") << QStringLiteral("file") << 0;
    QTest::newRow("qrc: address refused") << QStringLiteral("qrc:/resources/common/stylesheet.css") << 0;
    QTest::newRow("address without scheme refused") << QStringLiteral("servers/test.ovpn") << 0;
}

// Every row must end in connectionError and disconnected without any download being counted and
// without the program ever starting.
void TestSessionLaunch::failedDownloadNeverStartsOpenVpn()
{
    QFETCH(QString, path);
    QFETCH(int, status);

    // A local file that a refused address points at: its contents must reach neither OpenVPN nor
    // the debug log.
    const QString localPath = session->recordDir.filePath(QStringLiteral("local.ovpn"));
    {
        // The local file holds a full configuration with a marker, so a client that did read it
        // would hand it to the program or log it.
        QFile local(localPath);
        QVERIFY(local.open(QIODevice::WriteOnly));
        local.write(session->config("# LOCAL-FILE-MARKER\n"));
    }

    // A plain HTTP server on loopback that answers every request with 200 and a valid
    // configuration, so an http address is refused for its scheme and not for a failed fetch.
    QTcpServer plainServer;
    QVERIFY(plainServer.listen(QHostAddress::LocalHost));
    const QByteArray plainBody = session->config("# SERVED-BODY-MARKER\n");
    connect(&plainServer, &QTcpServer::newConnection, &plainServer, [&plainServer, plainBody] {
        QTcpSocket *client = plainServer.nextPendingConnection();
        // Whatever request arrives is read and ignored; the reply carries a Content-Length taken
        // from the body so that the client can read it completely.
        connect(client, &QTcpSocket::readyRead, client, [client, plainBody] {
            client->readAll();
            client->write("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nConnection: close\r\nContent-Length: "
                          + QByteArray::number(plainBody.size()) + "\r\n\r\n" + plainBody);
            // The connection is closed after the reply has been written, as the Connection: close
            // header announces.
            client->disconnectFromHost();
        });
    });

    QString url;
    if (path == QLatin1String("unreachable")) {
        // unusedLoopbackPort gives a port that nothing listens on, so the connection attempt
        // itself fails.
        url = QStringLiteral("https://127.0.0.1:%1/servers/test.ovpn").arg(harbolink::test::unusedLoopbackPort());
    } else if (path == QLatin1String("http")) {
        // A plain-text server that would serve the configuration: one that anyone on the way
        // could rewrite.
        url = QStringLiteral("http://127.0.0.1:%1/servers/test.ovpn").arg(plainServer.serverPort());
    } else if (path == QLatin1String("file")) {
    } else if (path == QLatin1String("file")) {
        url = QUrl::fromLocalFile(localPath).toString();
    } else if (path.startsWith(QLatin1Char('/'))) {
        // A status of 0 sets no canned reply, so the path falls through to the service's default
        // answer.
        if (status != 0) {
            harbolink::test::CannedReply reply;
            reply.status = status;
            reply.body = session->config("# SERVED-BODY-MARKER\n");
            session->service.setReply("GET", path.toLatin1(), reply);
        }
        url = session->service.url(path);
    } else {
        // The qrc: and schemeless rows reach prepareConnection exactly as written.
        url = path;
    }

    // The capture is set up before prepareConnection, so every message of the attempt is seen.
    LogCapture log;
    session->protocol->prepareConnection(QStringLiteral("alice@example.com"), QStringLiteral("s3cret"), url);
    QTRY_COMPARE_WITH_TIMEOUT(session->events->count(QStringLiteral("disconnected")), 1, 15000);
    // The extra 200 ms leaves time for a late event or a late launch to appear before the checks
    // below.
    QTest::qWait(200);
    COMPARE_EVENTS(session->events->events(),
                   QStringList({QStringLiteral("connectionError"), QStringLiteral("disconnected")}));
    // A download is counted only for a configuration that was accepted, so this must stay at 0.
    QCOMPARE(session->events->downloads(), 0);
    QVERIFY2(session->record().isEmpty(), "OpenVPN was started");
    QVERIFY(session->leftoverFiles().isEmpty());
    // Both markers are matched against debug-level messages only.
    QVERIFY(!log.contains(QtDebugMsg, QStringLiteral(".*LOCAL-FILE-MARKER.*")));
    QVERIFY(!log.contains(QtDebugMsg, QStringLiteral(".*SERVED-BODY-MARKER.*")));
}

// Three launches in a row, each of which must download once and start the program once.
void TestSessionLaunch::oneDownloadStartsOneLaunch()
{
    for (int round = 1; round <= 3; ++round) {
        // Events are cleared each round so that every count below covers only this round.
        session->events->clear();
        session->start("#fake bytecount-interval-ms 0\n");
        QTRY_COMPARE_WITH_TIMEOUT(session->events->count(QStringLiteral("connected")), 1, 15000);
        // The pause gives a second launch from the same download time to add events before they
        // are compared.
        QTest::qWait(200);
        COMPARE_EVENTS(session->events->events(), QStringList({QStringLiteral("connected")}));
        QCOMPARE(session->events->downloads(), 1);
        // While the session runs, its folder holds exactly two files: the configuration and the
        // credentials.
        QCOMPARE(session->leftoverFiles().size(), 2);
        // The pid is taken before the disconnect, because it is needed afterwards to see the
        // process exit.
        const qint64 pid = session->standInPid();
        session->protocol->tryToDisconect();
        // Waits for the process to be gone so that the next round never overlaps this one.
        QTRY_VERIFY(!processExists(pid));
    }
}

void TestSessionLaunch::downloadGivenUpNeverStartsALaunch_data()
{
    // Each row gives up the first download either by starting a new connection or by stopping.
    QTest::addColumn<bool>("newPrepare"); // given up by a new prepareConnection, else by a stop
    QTest::newRow("stop during the download") << false;
    QTest::newRow("another server chosen during the download") << true;
}

void TestSessionLaunch::downloadGivenUpNeverStartsALaunch()
{
    QFETCH(bool, newPrepare);
    // The first configuration comes late; the answer must start nothing.
    harbolink::test::CannedReply late;
    // The late reply has its own path and answers only after 800 ms, so it is still in flight when
    // it is given up.
    late.body = session->config("#fake bytecount-interval-ms 0\n");
    late.contentType = "application/x-openvpn-profile";
    late.delayMs = 800;
    session->service.setReply("GET", "/servers/late.ovpn", late);
    session->protocol->prepareConnection(QStringLiteral("a@example.com"), QStringLiteral("pw"),
                                         session->service.url(QStringLiteral("/servers/late.ovpn")));
    // After 100 ms the first download has been sent but not yet answered.
    QTest::qWait(100);
    if (newPrepare) {
        session->start("#fake bytecount-interval-ms 0\n", QStringLiteral("b@example.com"), QStringLiteral("pw2"));
        QTRY_COMPARE_WITH_TIMEOUT(session->events->count(QStringLiteral("connected")), 1, 15000);
        // Waiting 1200 ms after connected lets the 800 ms reply arrive, so a launch it caused
        // would show.
        QTest::qWait(1200);
        // One launch, with the second server's configuration and credentials.
        QCOMPARE(session->events->downloads(), 1);
        // The auth file holds the second session's credentials, so the late answer was never used.
        QCOMPARE(session->recordedBytes(QStringLiteral("auth")), QByteArray("b@example.com\npw2"));
        session->protocol->tryToDisconect();
        QTRY_COMPARE(session->events->count(QStringLiteral("disconnected")), 1);
    } else {
        session->protocol->tryToDisconect();
        // Compared without waiting: tryToDisconect must report disconnected before it returns.
        QCOMPARE(session->events->events(), QStringList{QStringLiteral("disconnected")});
        // 1500 ms is well past the reply's 800 ms delay.
        QTest::qWait(1500);
        QCOMPARE(session->events->downloads(), 0);
        QVERIFY(session->record().isEmpty());
        QCOMPARE(session->events->events(), QStringList{QStringLiteral("disconnected")});
    }
}

// Shortens the download's idle timeout so that a stalled reply fails fast.
void TestSessionLaunch::stalledDownloadTimesOut()
{
    ProtocolTunables tunables = session->protocol->tunables();
    // 700 ms with no data counts as a stalled download.
    tunables.downloadIdleTimeoutMs = 700;
    session->protocol->setTunablesForTesting(tunables);
    harbolink::test::CannedReply stalled;
    // A stalled reply sends nothing, so only the idle timeout can end the download.
    stalled.stall = true;
    session->service.setReply("GET", StandInSession::configPath, stalled);
    session->protocol->prepareConnection(QStringLiteral("a@example.com"), QStringLiteral("pw"), session->configUrl());
    // The error must come within 5000 ms, far less than the default 30000 ms idle timeout.
    QTRY_COMPARE_WITH_TIMEOUT(session->events->events(),
                              QStringList({QStringLiteral("connectionError"), QStringLiteral("disconnected")}), 5000);
    QVERIFY(session->record().isEmpty());
    // Exactly one reason, which must start with the download message; the full reason is printed
    // if it does not.
    QCOMPARE(session->events->reasons().size(), 1);
    QVERIFY2(session->events->reasons().first().startsWith(QStringLiteral("The server's configuration could not be "
                                                                          "downloaded")),
             qPrintable(session->events->reasons().first()));
}

// Neither the configuration body nor the password may appear in any captured log line.
void TestSessionLaunch::debugLogHasNoConfigurationBody()
{
    LogCapture log;
    session->start("#fake bytecount-interval-ms 0\n# BODY-MARKER\n", QStringLiteral("alice@example.com"),
                   QStringLiteral("pw-MARKER"));
    QTRY_COMPARE_WITH_TIMEOUT(session->events->count(QStringLiteral("connected")), 1, 15000);
    // Every captured entry at every level is checked, not only the debug ones.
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
    // The variable is unset first so that only setDnsEnabled decides what the program receives.
    qunsetenv("HARBOLINK_DNS");
    session->protocol->setDnsEnabled(dns);
    QVERIFY(startLive("#fake bytecount-interval-ms 0\n"));
    const QJsonObject record = session->record();
    // With DNS on nothing is added to the environment; with it off HARBOLINK_DNS is set to "0".
    QCOMPARE(record.value(QStringLiteral("dnsEnvironmentSet")).toBool(), !dns);
    if (!dns) {
        QCOMPARE(record.value(QStringLiteral("dnsEnvironment")).toString(), QStringLiteral("0"));
    }
    session->protocol->tryToDisconect();
    QTRY_COMPARE(session->events->count(QStringLiteral("disconnected")), 1);
}

void TestSessionLaunch::trafficSwitchesReachTheProgram_data()
{
    QTest::addColumn<bool>("block");
    QTest::addColumn<bool>("allowLan");
    // The client's own HARBOLINK_BLOCK, or an empty value when the variable is to be unset.
    QTest::addColumn<QByteArray>("inherited"); // HARBOLINK_BLOCK of the client's own environment
    QTest::addColumn<QString>("blockValue");
    QTest::addColumn<QString>("lanValue");

    // block maps to HARBOLINK_BLOCK and allowLan to HARBOLINK_LOCAL_NETWORK, each given as "1" or
    // "0".
    QTest::newRow("blocking, local network allowed") << true << true << QByteArray() << "1"
                                                     << "1";
    QTest::newRow("blocking, local network too") << true << false << QByteArray() << "1"
                                                 << "0";
    QTest::newRow("not blocking") << false << true << QByteArray() << "0"
                                  << "1";
    // The relay blocks when it finds no choice, and takes any it finds: the client's own
    // environment never speaks for the user.
    QTest::newRow("switch on, client's environment says off") << true << true << QByteArray("0") << "1"
                                                              << "1";
    QTest::newRow("switch off, client's environment says on") << false << false << QByteArray("1") << "0"
                                                              << "0";
}

void TestSessionLaunch::trafficSwitchesReachTheProgram()
{
    QFETCH(bool, block);
    QFETCH(bool, allowLan);
    QFETCH(QByteArray, inherited);
    QFETCH(QString, blockValue);
    QFETCH(QString, lanValue);

    // Sets or clears the inherited variable before the launch, so the launch sees it in the
    // client's environment.
    if (inherited.isEmpty()) {
        qunsetenv("HARBOLINK_BLOCK");
    } else {
        qputenv("HARBOLINK_BLOCK", inherited);
    }
    session->protocol->setTrafficBlocking(block, allowLan);
    // The result is stored and the variable unset before QVERIFY, because QVERIFY returns from the
    // slot on failure and would otherwise leave it set for later tests.
    const bool live = startLive("#fake bytecount-interval-ms 0\n");
    qunsetenv("HARBOLINK_BLOCK");
    QVERIFY(live);
    const QJsonObject environment = session->record().value(QStringLiteral("environment")).toObject();
    QCOMPARE(environment.value(QStringLiteral("HARBOLINK_BLOCK")).toString(), blockValue);
    QCOMPARE(environment.value(QStringLiteral("HARBOLINK_LOCAL_NETWORK")).toString(), lanValue);

    // A change takes effect at the next launch, not in the session that runs.
    session->protocol->setTrafficBlocking(!block, !allowLan);
    session->protocol->tryToDisconect();
    QTRY_COMPARE(session->events->count(QStringLiteral("disconnected")), 1);
    // Removing the record makes the wait below see the next launch's record and not this one.
    QVERIFY(QFile::remove(session->recordPath()));
    session->start("#fake bytecount-interval-ms 0\n");
    QVERIFY(QTest::qWaitFor([this] { return !session->record().isEmpty(); }, 15000));
    const QJsonObject next = session->record().value(QStringLiteral("environment")).toObject();
    // The second launch carries the inverted values: block true now gives "0".
    QCOMPARE(next.value(QStringLiteral("HARBOLINK_BLOCK")).toString(), block ? "0" : "1");
    QCOMPARE(next.value(QStringLiteral("HARBOLINK_LOCAL_NETWORK")).toString(), allowLan ? "0" : "1");
    // Events were not cleared, so the second session makes the count 2.
    QTRY_COMPARE_WITH_TIMEOUT(session->events->count(QStringLiteral("connected")), 2, 15000);
    session->protocol->tryToDisconect();
}

namespace {

// The loopback channel, as on Windows: 127.0.0.1, a port of the launch's own and a password file.
void useLoopbackChannel(Protocol &protocol)
{
    // Turns on the loopback channel and clears the socket path, so no unix-socket management line
    // is written.
    ProtocolTunables tunables = protocol.tunables();
    tunables.loopbackManagement = true;
    tunables.managementSocketPath.clear();
    protocol.setTunablesForTesting(tunables);
}

// "management 127.0.0.1 PORT FILE", the last line of the configuration OpenVPN got.
QList<QByteArray> managementLine(const QByteArray &config)
{
    // trimmed drops the final line feed, so the last element is the management line itself and not
    // an empty line.
    const QList<QByteArray> lines = config.trimmed().split('\n');
    return lines.isEmpty() ? QList<QByteArray>() : lines.last().split(' ');
}

} // namespace

// Checks the loopback management channel: its line, its password file, and that a connection
// without the password learns nothing.
void TestSessionLaunch::loopbackChannelWithPassword()
{
    useLoopbackChannel(*session->protocol);
    LogCapture log;
    QVERIFY(startLive("#fake bytecount-interval-ms 0\n"));

    const QByteArray config = session->recordedBytes(QStringLiteral("config"));
    // No log file for OpenVPN: the client reads its output and keeps the log itself.
    QVERIFY2(!config.contains("log-append"), config.constData());
    const QList<QByteArray> management = managementLine(config);
    // Four fields: the keyword, the address, the port and the password file.
    QCOMPARE(management.size(), 4);
    QCOMPARE(management.at(0), QByteArray("management"));
    QCOMPARE(management.at(1), QByteArray("127.0.0.1"));
    const QString passwordPath = QString::fromLocal8Bit(management.at(3));
    QFile password(passwordPath);
    QVERIFY(password.open(QIODevice::ReadOnly));
    // At least 16 bytes of password once trimmed.
    QVERIFY(password.readAll().trimmed().size() >= 16);
    // Readable by its owner only.
    QCOMPARE(password.permissions() & ~(QFileDevice::ReadUser | QFileDevice::WriteUser),
             QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    // OpenVPN asked for the password and the client gave the right one.
    QVERIFY(log.contains(QtDebugMsg, QStringLiteral("\"SUCCESS: password is correct\"")));
    // The program's log must show it listening on the very port named in the management line.
    QTRY_VERIFY(
        session->logFile().contains("MANAGEMENT: TCP Socket listening on [AF_INET]127.0.0.1:" + management.at(2)));

    // Another program on the port without the password hears nothing but the prompt.
    QTcpSocket other;
    // Connects to that same port without sending a password.
    other.connectToHost(QHostAddress::LocalHost, quint16(management.at(2).toUInt()));
    QVERIFY(other.waitForConnected(5000));
    other.write("state\n");
    QTest::qWait(500);
    // After 500 ms the reply to "state" holds no CONNECTED, so the state stays hidden without the
    // password.
    QVERIFY(!other.readAll().contains("CONNECTED"));

    session->protocol->tryToDisconect();
    QTRY_COMPARE(session->events->count(QStringLiteral("disconnected")), 1);
    // The password file is removed on disconnect.
    QVERIFY(!QFile::exists(passwordPath));
}

void TestSessionLaunch::directLaunchBlocksDnsOutsideTheTunnel_data()
{
    QTest::addColumn<bool>("loopback"); // OpenVPN started directly, as on Windows; else through the relay
    QTest::addColumn<bool>("block");
    QTest::addColumn<bool>("expected");

    // Only a direct launch that blocks adds block-outside-dns to the configuration.
    QTest::newRow("direct launch, blocking") << true << true << true;
    QTest::newRow("direct launch, not blocking") << true << false << false;
    // Through the relay the helper holds the rules, and a Linux OpenVPN knows no such option.
    QTest::newRow("through the relay, blocking") << false << true << false;
}

void TestSessionLaunch::directLaunchBlocksDnsOutsideTheTunnel()
{
    QFETCH(bool, loopback);
    QFETCH(bool, block);
    QFETCH(bool, expected);

    if (loopback) {
        useLoopbackChannel(*session->protocol);
    }
    // allowLan is fixed at true, so only block varies between the rows.
    session->protocol->setTrafficBlocking(block, true);
    QVERIFY(startLive("#fake bytecount-interval-ms 0\n"));
    const QList<QByteArray> lines = session->recordedBytes(QStringLiteral("config")).trimmed().split('\n');
    // The line must match exactly, with no arguments after it.
    QCOMPARE(lines.contains("block-outside-dns"), expected);
    // The client's own lines come after the served ones, the management line last.
    QVERIFY2(lines.last().startsWith(loopback ? "management 127.0.0.1 " : "log-append "), lines.last().constData());
    if (expected) {
        // Placed after the served "client" line, so it is among the client's own lines.
        QVERIFY(lines.indexOf("block-outside-dns") > lines.indexOf("client"));
    }
    session->protocol->tryToDisconect();
    QTRY_COMPARE(session->events->count(QStringLiteral("disconnected")), 1);
}

void TestSessionLaunch::loopbackPortTakenBeforeOpenVpn()
{
    useLoopbackChannel(*session->protocol);
    // OpenVPN opens its interface a little after its start; before that another program takes the
    // port and answers like OpenVPN, with the tunnel up.
    session->start("#fake management-delay 1000\n#fake keep-console\n");
    // A non-empty record means the configuration has been written, so the port can be read from
    // it.
    QTRY_VERIFY_WITH_TIMEOUT(!session->record().isEmpty(), 15000);
    const QList<QByteArray> management = managementLine(session->recordedBytes(QStringLiteral("config")));
    QCOMPARE(management.size(), 4);
    QTcpServer impostor;
    QVERIFY(impostor.listen(QHostAddress::LocalHost, quint16(management.at(2).toUInt())));
    int callers = 0;
    // Every caller is answered as if by the real interface: greeting, password prompt, success and
    // a CONNECTED state.
    connect(&impostor, &QTcpServer::newConnection, &impostor, [&] {
        while (QTcpSocket *caller = impostor.nextPendingConnection()) {
            ++callers;
            caller->write(">INFO:OpenVPN Management Interface Version 5\r\nENTER PASSWORD:");
            caller->write("SUCCESS: password is correct\r\n>STATE:1,CONNECTED,SUCCESS,10.8.0.2,,,,\r\n");
        }
    });

    // The session ends within 15 s whatever the impostor would answer.
    QTRY_COMPARE_WITH_TIMEOUT(session->events->count(QStringLiteral("disconnected")), 1, 15000);
    QCOMPARE(session->events->count(QStringLiteral("connected")), 0);
    // No caller at all: the client never connected to the program holding the port.
    QCOMPARE(callers, 0);
    // Exactly one reason, naming the taken port.
    QCOMPARE(session->events->reasons(),
             QStringList{
                 QStringLiteral("OpenVPN could not open its management interface: another program holds its port.")});
}

// Runs the tests with a QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(TestSessionLaunch)
#include "tst_sessionlaunch.moc"
