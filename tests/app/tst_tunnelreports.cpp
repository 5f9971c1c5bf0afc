// What the window and the tray say of a tunnel that fails, reconnects or reports something about
// the session that goes on, for a signed-in user, with the stand-in OpenVPN.
#include "AppCoreTestMain.h"
#include "SessionFlowFixture.h"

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
};

void TestTunnelReports::initTestCase()
{
    useStandInOpenVpn();
    harbolink::setSystemTrayAvailableForTesting(true);
    QTRY_VERIFY(loginWindow()->isVisible());
    // The tray's commands are wired once the tray has been shown; the tests stop the tunnel with
    // them, and run with the tray off again.
    for (const bool trayIcon : {true, false}) {
        storeMainWindowSettings(false, trayIcon, true, QString(), corpTitle, product);
        QVERIFY(startAgain());
    }
    signIn(QStringLiteral("alice@example.org"), QStringLiteral("s3cret!!"), true);
    QTRY_VERIFY(mainWindow()->isVisible());
    auto *pages = child<QStackedWidget>(mainWindow(), "stackedWidgetMainWindow");
    QTRY_COMPARE_WITH_TIMEOUT(pages->currentWidget()->objectName(), QStringLiteral("pageMainFrame"), 20000);
}

void TestTunnelReports::cleanupTestCase()
{
    recorder.detach();
    service.reset();
}

void TestTunnelReports::whyAConnectFailedIsShownInTheWindow_data()
{
    QTest::addColumn<QByteArray>("extra"); // lines of the served configuration
    QTest::addColumn<bool>("relayed");     // the program speaks for the tunnel helper
    QTest::addColumn<QString>("statusPattern");

    // OpenVPN's lines as they reach the client on its output (through the relay, on Linux).
    const QByteArray console = "#fake keep-console\n";
    QTest::newRow("wrong credentials") << console + "#fake expect-credentials someone@example.com other\n"
                                       << false
                                       << QStringLiteral(
                                              "The VPN server did not accept your e-mail address or password.");
    QTest::newRow("server not answering")
        << console
               + "#fake connected-never\n#fake on-start 300 stdout TLS Error: TLS key negotiation failed to "
                 "occur within 60 seconds (check your network connectivity)\n"
        << false << QStringLiteral("The VPN server is not answering.*");
    QTest::newRow("configuration refused, naming the directive")
        << QByteArray("script-security 2\nup /bin/true\n") << false
        << QStringLiteral(".*refused.*\"script-security\".*");
    QTest::newRow("another user's session active")
        << console
               + "#fake on-start 0 stdout HARBOLINK ERROR: busy: Another user's session is active on this "
                 "computer. Try again once it has ended.\n#fake on-start 50 exit 75\n"
        << true << QStringLiteral("Another user's session is active on this computer. Try again once it has ended.");
    QTest::newRow("helper not running: what to do")
        << console
               + "#fake on-start 0 stdout HARBOLINK ERROR: no-helper: The tunnel helper is not running. "
                 "Start it with: sudo systemctl start harbolink-helper.socket\n#fake on-start 50 exit 69\n"
        << true << QStringLiteral(".*not running.*sudo systemctl start harbolink-helper.socket");
    QTest::newRow("user not in the group: what to do")
        << console
               + "#fake on-start 0 stdout HARBOLINK ERROR: not-permitted: This user may not start a tunnel. "
                 "Add it to the group harbolink (sudo adduser USER harbolink), then log in again.\n"
                 "#fake on-start 50 exit 77\n"
        << true << QStringLiteral(".*sudo adduser USER harbolink.*");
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

    ProtocolTunables tunables = AppCoreInspector::protocol()->tunables();
    const ProtocolTunables saved = tunables;
    tunables.relayed = relayed;
    AppCoreInspector::protocol()->setTunablesForTesting(tunables);
    serveCurrentConfiguration(extra);

    QSignalSpy stopped(AppCoreInspector::protocol(), &Protocol::disconnected);
    QSignalSpy started(AppCoreInspector::protocol(), &Protocol::connected);
    QTest::mouseClick(child<QPushButton>(mainWindow(), "pushButtonConnect"), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(stopped.count(), 1, 20000);
    QCOMPARE(started.count(), 0);
    const QRegularExpression expected(QRegularExpression::anchoredPattern(statusPattern));
    QVERIFY2(expected.match(connectionStatus()).hasMatch(), qPrintable(connectionStatus()));
    QVERIFY(child<QLabel>(mainWindow(), "labelConnectionStatus")->isVisible());
    QCOMPARE(child<QStackedWidget>(mainWindow(), "stackedWidgetConnectProccess")->currentWidget()->objectName(),
             QStringLiteral("pageConnectProccess"));

    AppCoreInspector::protocol()->setTunablesForTesting(saved);
    serveCurrentConfiguration(QByteArray());
}

void TestTunnelReports::reconnectOfOpenVpn_data()
{
    QTest::addColumn<QByteArray>("after"); // the state OpenVPN reports after RECONNECTING
    QTest::addColumn<bool>("backUp");
    QTest::newRow("RECONNECTING then CONNECTED") << QByteArray("CONNECTED,SUCCESS,10.8.0.2,192.0.2.1,1194,,") << true;
    QTest::newRow("RECONNECTING then EXITING") << QByteArray("EXITING,SIGTERM,,,,,") << false;
}

void TestTunnelReports::reconnectOfOpenVpn()
{
    QFETCH(QByteArray, after);
    QFETCH(bool, backUp);

    serveCurrentConfiguration("#fake on-connect 1500 mgmt >STATE:1,RECONNECTING,connection-reset,,,,,\\r\\n\n"
                              "#fake on-connect 4000 mgmt >STATE:2,"
                              + after + "\\r\\n\n");
    QSignalSpy reconnecting(AppCoreInspector::protocol(), &Protocol::reconnecting);
    QSignalSpy stopped(AppCoreInspector::protocol(), &Protocol::disconnected);
    QVERIFY(connectTunnel(
        [] { QTest::mouseClick(child<QPushButton>(mainWindow(), "pushButtonConnect"), Qt::LeftButton); }));
    auto *buttons = child<QStackedWidget>(mainWindow(), "stackedWidgetConnectProccess");
    QCOMPARE(buttons->currentWidget()->objectName(), QStringLiteral("pageDisconectProccess"));
    QTest::qWait(1100);
    const QString timeBefore = child<QLabel>(mainWindow(), "labelSessionTime")->text();

    // The tunnel is down: the window and the tray in the connecting state, saying so.
    QTRY_COMPARE_WITH_TIMEOUT(reconnecting.count(), 1, 5000);
    QCOMPARE(buttons->currentWidget()->objectName(), QStringLiteral("pageAwaitingConnectionProccess"));
    QVERIFY2(connectionStatus().contains(QStringLiteral("Reconnecting")), qPrintable(connectionStatus()));
    QVERIFY(AppCoreInspector::actionStart()->text().startsWith(QStringLiteral("Reconnecting to ")));
    QVERIFY(!AppCoreInspector::actionStart()->isEnabled());
    QVERIFY(recorder.balloonTexts().last().startsWith(QStringLiteral("Connection lost. Reconnecting")));

    if (backUp) {
        QTRY_COMPARE_WITH_TIMEOUT(buttons->currentWidget()->objectName(), QStringLiteral("pageDisconectProccess"),
                                  5000);
        QVERIFY(connectionStatus().isEmpty());
        QVERIFY(AppCoreInspector::actionStart()->text().startsWith(QStringLiteral("Connected to ")));
        QCOMPARE(stopped.count(), 0);
        // The session's time counts from its start, not from the reconnect.
        QTest::qWait(600);
        QVERIFY(child<QLabel>(mainWindow(), "labelSessionTime")->text() > timeBefore);
        QVERIFY(child<QLabel>(mainWindow(), "labelSessionTime")->text() >= QStringLiteral("Session time: 00:00:03"));
        QVERIFY(disconnectTunnel([] { AppCoreInspector::actionStop()->trigger(); }));
    } else {
        // EXITING ends the session through the stop sequence.
        QTRY_COMPARE_WITH_TIMEOUT(stopped.count(), 1, 8000);
        QCOMPARE(buttons->currentWidget()->objectName(), QStringLiteral("pageConnectProccess"));
        QVERIFY2(!connectionStatus().isEmpty(), "no reason shown");
    }
    serveCurrentConfiguration(QByteArray());
}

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
    QCOMPARE(connectionStatus(),
             QStringLiteral("The pushed DNS could not be applied; names are resolved outside the tunnel."));
    QVERIFY(child<QLabel>(mainWindow(), "labelConnectionStatus")->isVisible());
    QVERIFY(disconnectTunnel([] { AppCoreInspector::actionStop()->trigger(); }));

    AppCoreInspector::protocol()->setTunablesForTesting(saved);
    serveCurrentConfiguration(QByteArray());
}

HARBOLINK_APPCORE_TEST_MAIN(TestTunnelReports)
#include "tst_tunnelreports.moc"
