// What the window and the tray say of a tunnel that fails, reconnects or reports something about
// the session that goes on, for a signed-in user, with the stand-in OpenVPN.
#include "AppCoreTestMain.h"
#include "SessionFlowFixture.h"

#include <QJsonDocument>
#include <QJsonObject>

// The slots run in declaration order against one signed-in session that initTestCase sets up. Each
// test resets the served configuration at its end, and those that change the protocol's tunables
// restore the copy they saved.
class TestTunnelReports : public SessionFlowTest
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void whyAConnectFailedIsShownInTheWindow_data();
    void whyAConnectFailedIsShownInTheWindow();
    void reconnectOfOpenVpn_data();
    void reconnectOfOpenVpn();
    void noticeOfTheTunnelStaysInView();
    void blockedTrafficIsSaidWhileTheRulesHold_data();
    void blockedTrafficIsSaidWhileTheRulesHold();
    void trafficSwitchesAreStoredAndReachTheNextLaunch_data();
    void trafficSwitchesAreStoredAndReachTheNextLaunch();
};

void TestTunnelReports::initTestCase()
{
    // Every test here relies on this: the "#fake" lines of the served configuration script what
    // the launched OpenVPN prints and reports, and when it exits.
    useStandInOpenVpn();
    // Claims a tray, so the tray's start and stop actions and its balloons exist for the checks
    // below.
    harbolink::setSystemTrayAvailableForTesting(true);
    // Waits for the login window of the first launch before settings are stored and the program is
    // started again.
    QTRY_VERIFY(loginWindow()->isVisible());
    // The tray's commands are wired once the tray has been shown; the tests stop the tunnel with
    // them, and run with the tray off again.
    for (const bool trayIcon : {true, false}) {
        // Only the tray flag differs between the two passes. The order (on, then off) matters
        // because the commands are wired only once the tray has been shown.
        storeMainWindowSettings(false, trayIcon, true, QString(), corpTitle, product);
        QVERIFY(startAgain());
    }
    signIn(QStringLiteral("alice@example.org"), QStringLiteral("s3cret!!"), true);
    QTRY_VERIFY(mainWindow()->isVisible());
    auto *pages = child<QStackedWidget>(mainWindow(), "stackedWidgetMainWindow");
    // The tests click widgets of the main window, so they begin only once its stack shows the main
    // frame page. The 20 s allow for the sign-in round trips to the test service.
    QTRY_COMPARE_WITH_TIMEOUT(pages->currentWidget()->objectName(), QStringLiteral("pageMainFrame"), 20000);
}

void TestTunnelReports::cleanupTestCase()
{
    recorder.detach();
    service.reset();
}

// Each row pairs the extra lines of the served configuration with whether the relay sits between
// the program and OpenVPN, and with a pattern the status must match in full.
void TestTunnelReports::whyAConnectFailedIsShownInTheWindow_data()
{
    QTest::addColumn<QByteArray>("extra"); // lines of the served configuration
    QTest::addColumn<bool>("relayed");     // the program speaks for the tunnel helper
    QTest::addColumn<QString>("statusPattern");

    // OpenVPN's lines as they reach the client on its output (through the relay, on Linux).
    const QByteArray console = "#fake keep-console\n";
    // Expected credentials that differ from the signed-in user's make the login fail.
    QTest::newRow("wrong credentials") << console + "#fake expect-credentials someone@example.com other\n"
                                       << false
                                       << QStringLiteral(
                                              "The VPN server did not accept your e-mail address or password.");
    // No CONNECTED state ever comes, and after 300 ms the TLS timeout line is printed. The pattern
    // fixes only the start of the message.
    QTest::newRow("server not answering")
        << console
               + "#fake connected-never\n#fake on-start 300 stdout TLS Error: TLS key negotiation failed to "
                 "occur within 60 seconds (check your network connectivity)\n"
        << false << QStringLiteral("The VPN server is not answering.*");
    // The status has to name the refused directive in quotes.
    QTest::newRow("configuration refused, naming the directive")
        << QByteArray("script-security 2\nup /bin/true\n") << false
        << QStringLiteral(".*refused.*\"script-security\".*");
    // With relayed set, a "HARBOLINK ERROR: <kind>: <text>" line is taken as the helper's, and the
    // status shows the text alone. The exit 50 ms later ends the attempt.
    QTest::newRow("another user's session active")
        << console
               + "#fake on-start 0 stdout HARBOLINK ERROR: busy: Another user's session is active on this "
                 "computer. Try again once it has ended.\n#fake on-start 50 exit 75\n"
        << true << QStringLiteral("Another user's session is active on this computer. Try again once it has ended.");
    // The pattern keeps the command the user is told to run, so the advice is checked and not just
    // the complaint.
    QTest::newRow("helper not running: what to do")
        << console
               + "#fake on-start 0 stdout HARBOLINK ERROR: no-helper: The tunnel helper is not running. "
                 "Start it with: sudo systemctl start harbolink-helper.socket\n#fake on-start 50 exit 69\n"
        << true << QStringLiteral(".*not running.*sudo systemctl start harbolink-helper.socket");
    // Same form with another kind; only the command inside the text is checked.
    QTest::newRow("user not in the group: what to do")
        << console
               + "#fake on-start 0 stdout HARBOLINK ERROR: not-permitted: This user may not start a tunnel. "
                 "Add it to the group harbolink (sudo adduser USER harbolink), then log in again.\n"
                 "#fake on-start 50 exit 77\n"
        << true << QStringLiteral(".*sudo adduser USER harbolink.*");
    // Blocking asked for and impossible: no session, and why.
    QTest::newRow("rules could not be installed")
        << console
               + "#fake on-start 0 stdout HARBOLINK ERROR: firewall: Traffic outside the VPN cannot be blocked here "
                 "(nft is missing). Turn off \"Block traffic outside the VPN\" in Settings to connect without it.\n"
                 "#fake on-start 50 exit 1\n"
        << true << QStringLiteral("Traffic outside the VPN cannot be blocked here .*");
    // The rules go with a session that fails: the reason alone.
    QTest::newRow("rules held, then the session failed")
        << console
               + "#fake connected-never\n#fake on-start 0 stdout HARBOLINK NOTICE: firewall: Traffic outside the "
                 "VPN is blocked.\n"
                 "#fake on-start 100 stdout HARBOLINK ERROR: resolve: The server's name does not resolve.\n"
                 "#fake on-start 150 exit 1\n"
        << true << QStringLiteral("The server's name does not resolve\\.");
    // Without the relay in between, a line of that form is OpenVPN's and means nothing of the kind.
    QTest::newRow("relay's form from OpenVPN itself")
        << console + "#fake on-start 0 stdout HARBOLINK ERROR: busy: forged\n#fake on-start 50 exit 75\n"
        << false << QStringLiteral("The connection failed. OpenVPN reported: HARBOLINK ERROR: busy: forged");
}

void TestTunnelReports::whyAConnectFailedIsShownInTheWindow()
{
    QFETCH(QByteArray, extra);
    QFETCH(bool, relayed);
    QFETCH(QString, statusPattern);

    // A copy is changed and the unchanged one is saved, so only the relay flag differs during this
    // row.
    ProtocolTunables tunables = AppCoreInspector::protocol()->tunables();
    const ProtocolTunables saved = tunables;
    tunables.relayed = relayed;
    AppCoreInspector::protocol()->setTunablesForTesting(tunables);
    serveCurrentConfiguration(extra);

    // The spies are attached before the click so that an attempt that fails quickly is still
    // counted.
    QSignalSpy stopped(AppCoreInspector::protocol(), &Protocol::disconnected);
    QSignalSpy started(AppCoreInspector::protocol(), &Protocol::connected);
    QTest::mouseClick(child<QPushButton>(mainWindow(), "pushButtonConnect"), Qt::LeftButton);
    // The attempt has to end in disconnected without ever reaching connected; 20 s leaves room for
    // the slowest row.
    QTRY_COMPARE_WITH_TIMEOUT(stopped.count(), 1, 20000);
    QCOMPARE(started.count(), 0);
    // anchoredPattern requires the whole status to match, so literal rows such as the busy one
    // must equal it exactly.
    const QRegularExpression expected(QRegularExpression::anchoredPattern(statusPattern));
    QVERIFY2(expected.match(connectionStatus()).hasMatch(), qPrintable(connectionStatus()));
    QVERIFY(child<QLabel>(mainWindow(), "labelConnectionStatus")->isVisible());
    // After a failure the connect page is back, ready for the next row's click.
    QCOMPARE(child<QStackedWidget>(mainWindow(), "stackedWidgetConnectProccess")->currentWidget()->objectName(),
             QStringLiteral("pageConnectProccess"));

    // Back to the unrelayed tunables and a configuration without extra lines before the next row
    // runs.
    AppCoreInspector::protocol()->setTunablesForTesting(saved);
    serveCurrentConfiguration(QByteArray());
}

// The row's line is the second management state, sent 4 s after connecting; backUp tells whether
// the session is expected to survive it.
void TestTunnelReports::reconnectOfOpenVpn_data()
{
    QTest::addColumn<QByteArray>("after"); // the state OpenVPN reports after RECONNECTING
    QTest::addColumn<bool>("backUp");
    // CONNECTED with an address brings the session back, while EXITING ends it.
    QTest::newRow("RECONNECTING then CONNECTED") << QByteArray("CONNECTED,SUCCESS,10.8.0.2,192.0.2.1,1194,,") << true;
    QTest::newRow("RECONNECTING then EXITING") << QByteArray("EXITING,SIGTERM,,,,,") << false;
}

void TestTunnelReports::reconnectOfOpenVpn()
{
    QFETCH(QByteArray, after);
    QFETCH(bool, backUp);

    // Two directives are joined: RECONNECTING 1.5 s after connecting, then the row's state at 4 s.
    // The escaped \r\n carries the line end of OpenVPN's management protocol.
    serveCurrentConfiguration("#fake on-connect 1500 mgmt >STATE:1,RECONNECTING,connection-reset,,,,,\\r\\n\n"
                              "#fake on-connect 4000 mgmt >STATE:2,"
                              + after + "\\r\\n\n");
    QSignalSpy reconnecting(AppCoreInspector::protocol(), &Protocol::reconnecting);
    QSignalSpy stopped(AppCoreInspector::protocol(), &Protocol::disconnected);
    QVERIFY(connectTunnel(
        [] { QTest::mouseClick(child<QPushButton>(mainWindow(), "pushButtonConnect"), Qt::LeftButton); }));
    auto *buttons = child<QStackedWidget>(mainWindow(), "stackedWidgetConnectProccess");
    // Connected, so the button stack shows the disconnect page.
    QCOMPARE(buttons->currentWidget()->objectName(), QStringLiteral("pageDisconectProccess"));
    // Waits past the first second so the session time has ticked before it is read, yet stays
    // below the 1.5 s reconnect.
    QTest::qWait(1100);
    const QString timeBefore = child<QLabel>(mainWindow(), "labelSessionTime")->text();

    // The tunnel is down: the window and the tray in the connecting state, saying so.
    QTRY_COMPARE_WITH_TIMEOUT(reconnecting.count(), 1, 5000);
    QCOMPARE(buttons->currentWidget()->objectName(), QStringLiteral("pageAwaitingConnectionProccess"));
    QVERIFY2(connectionStatus().contains(QStringLiteral("Reconnecting")), qPrintable(connectionStatus()));
    // The tray reflects the state as well: its start action names the reconnect and cannot be
    // triggered.
    QVERIFY(AppCoreInspector::actionStart()->text().startsWith(QStringLiteral("Reconnecting to ")));
    QVERIFY(!AppCoreInspector::actionStart()->isEnabled());
    // Only the most recent balloon the recorder saw is checked.
    QVERIFY(recorder.balloonTexts().last().startsWith(QStringLiteral("Connection lost. Reconnecting")));

    if (backUp) {
        // Back up once the 4 s state arrives: the disconnect page returns and the status is
        // cleared.
        QTRY_COMPARE_WITH_TIMEOUT(buttons->currentWidget()->objectName(), QStringLiteral("pageDisconectProccess"),
                                  5000);
        QVERIFY(connectionStatus().isEmpty());
        QVERIFY(AppCoreInspector::actionStart()->text().startsWith(QStringLiteral("Connected to ")));
        QCOMPARE(stopped.count(), 0);
        // The session's time counts from its start, not from the reconnect.
        QTest::qWait(600);
        // CONNECTED comes about 4 s after connecting, so 600 ms later a count from the session's
        // start reads at least 4 s, while one restarted at the reconnect would read under 1 s. The
        // texts compare as strings, which holds for the fixed "hh:mm:ss" form.
        QVERIFY(child<QLabel>(mainWindow(), "labelSessionTime")->text() > timeBefore);
        QVERIFY(child<QLabel>(mainWindow(), "labelSessionTime")->text() >= QStringLiteral("Session time: 00:00:03"));
        // Leaves through the tray's stop action, which initTestCase made sure is wired.
        QVERIFY(disconnectTunnel([] { AppCoreInspector::actionStop()->trigger(); }));
    } else {
        // EXITING ends the session through the stop sequence.
        QTRY_COMPARE_WITH_TIMEOUT(stopped.count(), 1, 8000);
        QCOMPARE(buttons->currentWidget()->objectName(), QStringLiteral("pageConnectProccess"));
        QVERIFY2(!connectionStatus().isEmpty(), "no reason shown");
    }
    // A configuration without extra lines for whatever runs next.
    serveCurrentConfiguration(QByteArray());
}

// The relay's notice comes before the tunnel is up, yet it must still be the status once
// connected, so reaching the connected state does not clear it.
void TestTunnelReports::noticeOfTheTunnelStaysInView()
{
    // The relay's notice that the pushed DNS could not be applied, before the tunnel is up.
    ProtocolTunables tunables = AppCoreInspector::protocol()->tunables();
    const ProtocolTunables saved = tunables;
    tunables.relayed = true;
    AppCoreInspector::protocol()->setTunablesForTesting(tunables);
    serveCurrentConfiguration("#fake keep-console\n#fake on-start 0 stdout HARBOLINK NOTICE: dns: The pushed DNS could "
                              "not be applied; names are resolved outside the tunnel.\n");

    QVERIFY(connectTunnel(
        [] { QTest::mouseClick(child<QPushButton>(mainWindow(), "pushButtonConnect"), Qt::LeftButton); }));
    // An exact match: the notice's text alone, without the relay's prefix or kind.
    QCOMPARE(connectionStatus(),
             QStringLiteral("The pushed DNS could not be applied; names are resolved outside the tunnel."));
    QVERIFY(child<QLabel>(mainWindow(), "labelConnectionStatus")->isVisible());
    QVERIFY(disconnectTunnel([] { AppCoreInspector::actionStop()->trigger(); }));

    // Restores the tunables only once the tunnel is down again.
    AppCoreInspector::protocol()->setTunablesForTesting(saved);
    serveCurrentConfiguration(QByteArray());
}

namespace {

// Shared by the served notices and the expected statuses, so the line sent and the line expected
// cannot drift apart.
const QString blockedLine = QStringLiteral("Traffic outside the VPN is blocked.");
const QString dnsLine = QStringLiteral("The pushed DNS could not be applied.");

} // namespace

// In every row with both notices, the DNS line comes before the firewall line, whichever was sent
// first. statusAfter is what remains once the tunnel is down.
void TestTunnelReports::blockedTrafficIsSaidWhileTheRulesHold_data()
{
    QTest::addColumn<QByteArray>("extra");        // lines of the served configuration
    QTest::addColumn<QString>("statusConnected"); // the status line once the tunnel is up
    QTest::addColumn<QString>("statusAfter");     // and once the session has ended; empty: none

    // The relay's notices come before OpenVPN runs, as the helper sends them.
    const QByteArray firewall = "#fake on-start 0 stdout HARBOLINK NOTICE: firewall: " + blockedLine.toUtf8() + "\n";
    const QByteArray dns = "#fake on-start 0 stdout HARBOLINK NOTICE: dns: " + dnsLine.toUtf8() + "\n";
    // With the firewall notice alone, the status is empty once the session has ended.
    QTest::newRow("rules hold") << firewall << blockedLine << QString();
    // Two notices of one session: neither takes the other's place, and the DNS notice outlives the rules.
    QTest::newRow("rules hold, pushed DNS not applied")
        << dns + firewall << dnsLine + QLatin1Char('\n') + blockedLine << dnsLine;
    QTest::newRow("DNS notice after the rules")
        << firewall + dns << dnsLine + QLatin1Char('\n') + blockedLine << dnsLine;
    // Without the firewall notice the DNS line stays both while connected and afterwards.
    QTest::newRow("no rules (blocking off)") << dns << dnsLine << dnsLine;
}

void TestTunnelReports::blockedTrafficIsSaidWhileTheRulesHold()
{
    QFETCH(QByteArray, extra);
    QFETCH(QString, statusConnected);
    QFETCH(QString, statusAfter);

    ProtocolTunables tunables = AppCoreInspector::protocol()->tunables();
    const ProtocolTunables saved = tunables;
    tunables.relayed = true;
    AppCoreInspector::protocol()->setTunablesForTesting(tunables);
    // The notices fire at start, while the two states are timed from the connect: RECONNECTING at
    // 1.5 s, CONNECTED at 2.5 s.
    serveCurrentConfiguration(
        "#fake keep-console\n" + extra
        + "#fake on-connect 1500 mgmt >STATE:1,RECONNECTING,connection-reset,,,,,\\r\\n\n"
          "#fake on-connect 2500 mgmt >STATE:2,CONNECTED,SUCCESS,10.8.0.2,192.0.2.1,1194,,\\r\\n\n");
    QSignalSpy reconnecting(AppCoreInspector::protocol(), &Protocol::reconnecting);

    QVERIFY(connectTunnel(
        [] { QTest::mouseClick(child<QPushButton>(mainWindow(), "pushButtonConnect"), Qt::LeftButton); }));
    QCOMPARE(connectionStatus(), statusConnected);
    QVERIFY(child<QLabel>(mainWindow(), "labelConnectionStatus")->isVisible());
    // The rules hold through a reconnect too, and the window says so.
    QTRY_COMPARE_WITH_TIMEOUT(reconnecting.count(), 1, 5000);
    // While reconnecting, the reconnect line is put above the notices rather than replacing them.
    // For "rules hold" that gives "Connection lost. Reconnecting...\nTraffic outside the VPN is
    // blocked."
    QCOMPARE(connectionStatus(), QStringLiteral("Connection lost. Reconnecting...\n") + statusConnected);
    // Once CONNECTED returns at 2.5 s, the reconnect line goes and the notices stay.
    QTRY_COMPARE_WITH_TIMEOUT(connectionStatus(), statusConnected, 5000);

    // The rules go with the session.
    QVERIFY(disconnectTunnel([] { AppCoreInspector::actionStop()->trigger(); }));
    // After the disconnect the firewall line is dropped; only a DNS notice is left if one was
    // sent, and the status is empty otherwise.
    QCOMPARE(connectionStatus(), statusAfter);

    AppCoreInspector::protocol()->setTunablesForTesting(saved);
    serveCurrentConfiguration(QByteArray());
}

// Rows run in order and each leaves the switches as it set them. The last row sets both on again,
// which its name gives as the default.
void TestTunnelReports::trafficSwitchesAreStoredAndReachTheNextLaunch_data()
{
    QTest::addColumn<bool>("block");
    QTest::addColumn<bool>("allowLan");
    QTest::addColumn<QString>("blockValue"); // HARBOLINK_BLOCK as the next OpenVPN finds it
    QTest::addColumn<QString>("lanValue");   // HARBOLINK_LOCAL_NETWORK

    // The expected values are the strings "0" and "1", one for each switch, as the launched
    // OpenVPN finds them in its environment.
    QTest::newRow("blocking off") << false << true << "0"
                                  << "1";
    QTest::newRow("local network blocked too") << true << false << "1"
                                               << "0";
    QTest::newRow("both on again, as by default") << true << true << "1"
                                                  << "1";
}

void TestTunnelReports::trafficSwitchesAreStoredAndReachTheNextLaunch()
{
    QFETCH(bool, block);
    QFETCH(bool, allowLan);
    QFETCH(QString, blockValue);
    QFETCH(QString, lanValue);

    // The user's clicks on the Settings page; the local network's row is there only while blocking.
    child<QPushButton>(mainWindow(), block ? "pushButtonEnableBlockTraffic" : "pushButtonDisableBlockTraffic")->click();
    // isHidden reads the widget's own flag and not its parents', so this checks the row itself
    // follows the blocking switch.
    QCOMPARE(!child<QWidget>(mainWindow(), "stackedWidgetAllowLocalNetwork")->isHidden(), block);
    child<QPushButton>(mainWindow(),
                       allowLan ? "pushButtonEnableAllowLocalNetwork" : "pushButtonDisableAllowLocalNetwork")
        ->click();
    // The clicks are stored at once, before any connect reads them.
    QCOMPARE(loadMainWindowSetting(MainBlockTraffic, corpTitle, product), QVariant(block));
    QCOMPARE(loadMainWindowSetting(MainAllowLocalNetwork, corpTitle, product), QVariant(allowLan));

    const QString record = QDir::current().filePath(QStringLiteral("switches-record.json"));
    // Removed first so that a record left by an earlier row cannot pass the checks.
    QFile::remove(record);
    // The record directive makes the launched OpenVPN write a JSON file, whose "environment"
    // object is read below.
    serveCurrentConfiguration("#fake record " + QFile::encodeName(record) + "\n");
    QVERIFY(connectTunnel(
        [] { QTest::mouseClick(child<QPushButton>(mainWindow(), "pushButtonConnect"), Qt::LeftButton); }));
    QFile file(record);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QJsonObject environment =
        QJsonDocument::fromJson(file.readAll()).object().value(QStringLiteral("environment")).toObject();
    // Compared as text, since the environment holds string values.
    QCOMPARE(environment.value(QStringLiteral("HARBOLINK_BLOCK")).toString(), blockValue);
    QCOMPARE(environment.value(QStringLiteral("HARBOLINK_LOCAL_NETWORK")).toString(), lanValue);
    QVERIFY(disconnectTunnel([] { AppCoreInspector::actionStop()->trigger(); }));
    serveCurrentConfiguration(QByteArray());
}

HARBOLINK_APPCORE_TEST_MAIN(TestTunnelReports)
#include "tst_tunnelreports.moc"
