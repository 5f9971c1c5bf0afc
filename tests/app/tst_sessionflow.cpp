/*
 * Drives one running client through a chain of test slots that Qt Test calls in declaration order,
 * so each slot starts from the windows, tray, settings and tunnel state the slot before it left.
 * The fixture supplies the login and main windows, a recorder that counts quit requests and keeps
 * each tray balloon, and an HTTP service whose reply for a method and path can be swapped
 * mid-test. Hooks on the recorder (onBalloon, onQuit) capture what the windows looked like at the
 * moment a balloon or quit arrived. Running a slot alone, or reordering them, breaks checks that
 * depend on earlier slots.
 */
#include "AppCoreTestMain.h"
#include "SessionFlowFixture.h"

// One user's session from start to end: sign in, the list with flags and pings, the chosen server,
// the tunnel through the stand-in OpenVPN, the tray's menus, texts and balloons, and the ways of
// closing the windows and the program.
class TestSessionFlow : public SessionFlowTest
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void loginWindowClosedWithTheTrayOffQuits();
    void loginWindowClosedWithTheTrayOnStaysInTheTray();
    void loginWindowClosedWithoutASystemTrayQuits();
    void signInConnectAndDisconnect();
    void switchingTheTrayIconTakesEffectAtOnce();
    void trayFollowsTheTunnelNotTheSwitches();
    void autorunSwitchWritesTheAutostartEntry();
    void oneStartFromTheTrayStartsOneTunnel();
    void mainWindowClosedWithTheTrayOnStaysInTheTray();
    void rememberedServerIsChosenAfterTheNextLogin();
    void mainWindowClosedWithTheTrayOffStopsTheTunnelFirst();
    void trayExitQuitsOnce();

private:
    // Title of the lowest-ping server, set in signInConnectAndDisconnect; later slots compare tray
    // texts against it and pick the other server from it, so it is empty if those slots run
    // without it.
    QString fastest;
};

void TestSessionFlow::initTestCase()
{
    useStandInOpenVpn();
}

void TestSessionFlow::cleanupTestCase()
{
    recorder.detach();
    service.reset();
}

void TestSessionFlow::loginWindowClosedWithTheTrayOffQuits()
{
    QTRY_VERIFY(loginWindow()->isVisible());
    // The first slot starts with the tray icon off.
    QVERIFY(!AppCoreInspector::systemTray()->isVisible());
    // Declaring that a tray exists shows that the quit below comes from the switch being off, not
    // from a missing tray.
    harbolink::setSystemTrayAvailableForTesting(true);

    loginWindow()->close();

    // Exactly one quit request, and no "still running" balloon, since nothing keeps the program
    // alive.
    QCOMPARE(recorder.quitRequests(), 1);
    QVERIFY(!recorder.balloonTexts().contains(QStringLiteral("harbolink is still running...")));
}

void TestSessionFlow::loginWindowClosedWithTheTrayOnStaysInTheTray()
{
    // Stores settings and restarts so the login window comes up with the tray icon shown and its
    // three-entry menu.
    storeMainWindowSettings(false, true, true, QString(), corpTitle, product);
    QVERIFY(startAgain());
    QVERIFY(AppCoreInspector::systemTray()->isVisible());
    QCOMPARE(AppCoreInspector::systemTray()->toolTip(), QStringLiteral("Harbolink VPN"));
    QCOMPARE(AppCoreInspector::systemTray()->contextMenu(), AppCoreInspector::trayMenu());
    QCOMPARE(trayMenuTexts(), (QStringList{QStringLiteral("Show"), QStringLiteral("-"), QStringLiteral("Exit")}));
    // Counts are taken before the close; closing with the tray on must change neither.
    const int quits = recorder.quitRequests();
    const int balloons = recorder.balloons().size();

    loginWindow()->close();
    QVERIFY(!loginWindow()->isVisible());
    QVERIFY(AppCoreInspector::systemTray()->isVisible());
    QCOMPARE(recorder.quitRequests(), quits);
    QCOMPARE(recorder.balloons().size(), balloons);

    // A single click does nothing; Show brings the window back.
    emit AppCoreInspector::systemTray()->activated(QSystemTrayIcon::Trigger);
    // Trigger is a single click; the window stays hidden.
    QVERIFY(!loginWindow()->isVisible());
    AppCoreInspector::actionShow()->trigger();
    QVERIFY(loginWindow()->isVisible());

    // A double click restores it from the task bar.
    loginWindow()->setWindowState(loginWindow()->windowState() | Qt::WindowMinimized);
    QVERIFY(loginWindow()->isMinimized());
    emit AppCoreInspector::systemTray()->activated(QSystemTrayIcon::DoubleClick);
    QVERIFY(loginWindow()->isVisible());
    QVERIFY(!loginWindow()->isMinimized());
}

void TestSessionFlow::loginWindowClosedWithoutASystemTrayQuits()
{
    // The tray icon is switched on, but the desktop has no tray to show it in.
    harbolink::setSystemTrayAvailableForTesting(false);
    // The tray switch is still on here, so the extra quit can only come from the missing tray.
    const int quits = recorder.quitRequests();

    loginWindow()->close();

    QCOMPARE(recorder.quitRequests(), quits + 1);
    // Tray availability is restored before the next slot; the process keeps running after the
    // recorded quit, so Show can bring the login window back.
    harbolink::setSystemTrayAvailableForTesting(true);
    AppCoreInspector::actionShow()->trigger();
    QVERIFY(loginWindow()->isVisible());
}

void TestSessionFlow::signInConnectAndDisconnect()
{
    signIn(QStringLiteral("alice@example.org"), QStringLiteral("s3cret!!"), true);
    QTRY_VERIFY(mainWindow()->isVisible());
    QVERIFY(!loginWindow()->isVisible());
    // With the main window open, Start and Stop sit between Show and the separator.
    QCOMPARE(trayMenuTexts(), (QStringList{QStringLiteral("Show"), QStringLiteral("Start"), QStringLiteral("Stop"),
                                           QStringLiteral("-"), QStringLiteral("Exit")}));

    // The list arrives with every flag and ping; the fastest server is chosen.
    auto *pages = child<QStackedWidget>(mainWindow(), "stackedWidgetMainWindow");
    // The list page can take a while; the default five-second wait is raised to 20 seconds.
    QTRY_COMPARE_WITH_TIMEOUT(pages->currentWidget()->objectName(), QStringLiteral("pageMainFrame"), 20000);
    QCOMPARE(serverTable()->rowCount(), 3);
    int best = -1;
    for (int row = 0; row < 3; ++row) {
        QVERIFY(!serverTable()->item(row, 0)->data(Qt::DecorationRole).value<QPixmap>().isNull());
        const QString ping = serverTable()->item(row, 2)->text();
        QVERIFY2(QRegularExpression(QStringLiteral("^\\d+ms$")).match(ping).hasMatch(), qPrintable(ping));
        // Strictly lower wins, so on a tie the earlier row stays; pings 999ms, 40ms, 25ms give
        // best = 2.
        if (best < 0 || pingValue(ping) < pingValue(serverTable()->item(best, 2)->text())) {
            best = row;
        }
    }
    // Row 0 reports 999ms in this service's list, so the fastest server is never the first row,
    // which the next check relies on.
    QCOMPARE(serverTable()->item(0, 2)->text(), QStringLiteral("999ms"));
    QVERIFY(best > 0);
    fastest = rowTitle(best);
    QCOMPARE(mainWindow()->currentServerTitle(), fastest);

    // The tray follows the choice.
    QCOMPARE(AppCoreInspector::actionStart()->text(), QStringLiteral("Start"));
    QVERIFY(AppCoreInspector::actionStart()->isEnabled());
    // While disconnected, the Stop entry carries the chosen server's title and is disabled.
    QCOMPARE(AppCoreInspector::actionStop()->text(), fastest);
    QVERIFY(!AppCoreInspector::actionStop()->isEnabled());

    // Connect: the tray greys both commands until the tunnel reports, the window shows the tunnel
    // before the tray does.
    auto *connectedState = child<QStackedWidget>(mainWindow(), "stackedWidgetConnectedState");
    QString windowPageAtBalloon;
    // Records the window's page when the balloon arrives, proving the window switched before the
    // tray reported.
    recorder.onBalloon = [&] { windowPageAtBalloon = connectedState->currentWidget()->objectName(); };
    // Both configuration paths are summed because which server is fastest depends on the measured
    // pings; connecting must fetch exactly one of them once.
    const int configRequests =
        requestCount(*service, "GET", "/configs/fra1.ovpn") + requestCount(*service, "GET", "/configs/ams2.ovpn");
    QVERIFY(connectTunnel([] {
        QTest::mouseClick(child<QPushButton>(mainWindow(), "pushButtonConnect"), Qt::LeftButton);
        // Checked inside the trigger, right after the click and before the tunnel reports.
        QVERIFY(!AppCoreInspector::actionStart()->isEnabled());
        QVERIFY(!AppCoreInspector::actionStop()->isEnabled());
    }));
    // The hook captures a local by reference, so it is cleared before that local goes out of
    // scope.
    recorder.onBalloon = nullptr;
    QCOMPARE(windowPageAtBalloon, QStringLiteral("pageConected"));
    const Balloon connected = recorder.balloons().last();
    QCOMPARE(connected.title, QStringLiteral("harbolink"));
    QCOMPARE(connected.icon, QSystemTrayIcon::Information);
    QCOMPARE(connected.milliseconds, 10000);
    QCOMPARE(AppCoreInspector::actionStart()->text(), QStringLiteral("Connected to ") + fastest);
    QVERIFY(!AppCoreInspector::actionStart()->isEnabled());
    QCOMPARE(AppCoreInspector::actionStop()->text(), QStringLiteral("Stop"));
    QVERIFY(AppCoreInspector::actionStop()->isEnabled());
    QCOMPARE(requestCount(*service, "GET", "/configs/fra1.ovpn") + requestCount(*service, "GET", "/configs/ams2.ovpn"),
             configRequests + 1);

    QVERIFY(disconnectTunnel(
        [] { QTest::mouseClick(child<QPushButton>(mainWindow(), "pushButtonDisconect"), Qt::LeftButton); }));
    // After the disconnect the tray returns to its pre-connect texts and states.
    QCOMPARE(AppCoreInspector::actionStart()->text(), QStringLiteral("Start"));
    QVERIFY(AppCoreInspector::actionStart()->isEnabled());
    QCOMPARE(AppCoreInspector::actionStop()->text(), fastest);
    QVERIFY(!AppCoreInspector::actionStop()->isEnabled());
    QCOMPARE(connectedState->currentWidget()->objectName(), QStringLiteral("pageDisconected"));
}

void TestSessionFlow::switchingTheTrayIconTakesEffectAtOnce()
{
    QVERIFY(AppCoreInspector::systemTray()->isVisible());
    // Disabling hides the icon at once and stores false, without waiting for a restart.
    child<QPushButton>(mainWindow(), "pushButtonDisableTrayIcon")->click();
    QVERIFY(!AppCoreInspector::systemTray()->isVisible());
    QCOMPARE(loadMainWindowSetting(MainTrayIcon, corpTitle, product), QVariant(false));

    const int balloons = recorder.balloons().size();
    child<QPushButton>(mainWindow(), "pushButtonEnableTrayIcon")->click();
    QVERIFY(AppCoreInspector::systemTray()->isVisible());
    QCOMPARE(loadMainWindowSetting(MainTrayIcon, corpTitle, product), QVariant(true));
    // Re-enabling rebuilds the menu with the disconnected texts: Stop shows the server title.
    QCOMPARE(trayMenuTexts(), (QStringList{QStringLiteral("Show"), QStringLiteral("Start"), fastest,
                                           QStringLiteral("-"), QStringLiteral("Exit")}));
    QVERIFY(AppCoreInspector::actionStart()->isEnabled());
    // Nothing happened to the tunnel: no balloon.
    QCOMPARE(recorder.balloons().size(), balloons);
}

void TestSessionFlow::trayFollowsTheTunnelNotTheSwitches()
{
    // The configuration comes slowly, so the tunnel is seen coming up.
    const QString host = mainWindow()->currentServerTitle().section(QLatin1Char('/'), 1);
    const QByteArray configPath = QUrl(mainWindow()->currentServerOvpn()).path().toLatin1();
    CannedReply slowConfig;
    slowConfig.contentType = "text/plain";
    slowConfig.body = configuration(host.toLatin1());
    // The 1.5-second delay leaves time to toggle the tray while the tunnel is still coming up.
    slowConfig.delayMs = 1500;
    service->setReply("GET", configPath, slowConfig);
    const auto toggleTrayIcon = [] {
        child<QPushButton>(mainWindow(), "pushButtonDisableTrayIcon")->click();
        child<QPushButton>(mainWindow(), "pushButtonEnableTrayIcon")->click();
    };
    const int balloons = recorder.balloons().size();

    QTest::mouseClick(child<QPushButton>(mainWindow(), "pushButtonConnect"), Qt::LeftButton);
    // Rebuilding the tray mid-connect must keep both commands greyed and post no balloon.
    toggleTrayIcon();
    QVERIFY(!AppCoreInspector::actionStart()->isEnabled());
    QVERIFY(!AppCoreInspector::actionStop()->isEnabled());
    QCOMPARE(recorder.balloons().size(), balloons);

    // Exactly one balloon, the connected one, once the slow configuration arrives.
    QTRY_COMPARE_WITH_TIMEOUT(recorder.balloons().size(), balloons + 1, 20000);
    QCOMPARE(recorder.balloons().last().text, QStringLiteral("Connected to ") + fastest);
    // Toggling after the connection rebuilds the menu with the connected texts and still posts no
    // balloon.
    toggleTrayIcon();
    QCOMPARE(AppCoreInspector::actionStart()->text(), QStringLiteral("Connected to ") + fastest);
    QVERIFY(!AppCoreInspector::actionStart()->isEnabled());
    QVERIFY(AppCoreInspector::actionStop()->isEnabled());
    QCOMPARE(recorder.balloons().size(), balloons + 1);

    QVERIFY(disconnectTunnel(
        [] { QTest::mouseClick(child<QPushButton>(mainWindow(), "pushButtonDisconect"), Qt::LeftButton); }));
    // The disconnect adds the second balloon of this slot.
    QCOMPARE(recorder.balloons().size(), balloons + 2);
    QVERIFY(AppCoreInspector::actionStart()->isEnabled());
    // Restores an immediate reply so later connects in the run are not slowed.
    slowConfig.delayMs = 0;
    service->setReply("GET", configPath, slowConfig);
}

void TestSessionFlow::autorunSwitchWritesTheAutostartEntry()
{
    // The autostart entry lives under the configuration home; enabling creates it and disabling
    // deletes it.
    const QString entry = configHome() + QStringLiteral("/autostart/harbolink.desktop");
    QVERIFY(!QFileInfo::exists(entry));
    child<QPushButton>(mainWindow(), "pushButtonEnableAutorun")->click();
    QVERIFY(QFileInfo::exists(entry));
    QCOMPARE(loadMainWindowSetting(MainAutorun, corpTitle, product), QVariant(true));

    child<QPushButton>(mainWindow(), "pushButtonDisableAutorun")->click();
    QVERIFY(!QFileInfo::exists(entry));

    // Left on: the next login reads it back (rememberedServerIsChosenAfterTheNextLogin).
    child<QPushButton>(mainWindow(), "pushButtonEnableAutorun")->click();
    QVERIFY(QFileInfo::exists(entry));
}

void TestSessionFlow::oneStartFromTheTrayStartsOneTunnel()
{
    // setupTray has run for the login window, the main window and each switch change by now.
    QSignalSpy started(AppCoreInspector::protocol(), &Protocol::connected);
    // By now several tray setups have run; one Start must still emit connected and filesDownloaded
    // once each, not once per setup.
    QSignalSpy downloaded(AppCoreInspector::protocol(), &Protocol::filesDownloaded);

    QVERIFY(connectTunnel([] { AppCoreInspector::actionStart()->trigger(); }));
    // The wait lets any duplicate emission arrive before counting.
    QTest::qWait(500);
    QCOMPARE(started.count(), 1);
    QCOMPARE(downloaded.count(), 1);

    QSignalSpy stopped(AppCoreInspector::protocol(), &Protocol::disconnected);
    QVERIFY(disconnectTunnel([] { AppCoreInspector::actionStop()->trigger(); }));
    // Same check for Stop: one trigger, one disconnected signal.
    QTest::qWait(200);
    QCOMPARE(stopped.count(), 1);
}

void TestSessionFlow::mainWindowClosedWithTheTrayOnStaysInTheTray()
{
    const int quits = recorder.quitRequests();
    // Closing with the tray on hides the window without a quit and posts the "still running"
    // balloon.
    mainWindow()->close();

    QVERIFY(!mainWindow()->isVisible());
    QCOMPARE(recorder.quitRequests(), quits);
    QVERIFY(AppCoreInspector::systemTray()->isVisible());
    const Balloon running = recorder.balloons().last();
    QCOMPARE(running.title, QStringLiteral("harbolink"));
    QCOMPARE(running.text, QStringLiteral("harbolink is still running..."));
    QCOMPARE(running.icon, QSystemTrayIcon::Information);
    QCOMPARE(running.milliseconds, 10000);

    // The main window is the front window now: a double click brings it back, restored.
    emit AppCoreInspector::systemTray()->activated(QSystemTrayIcon::DoubleClick);
    // The double click shows the main window, not the login window, because the main window is now
    // the front one.
    QVERIFY(mainWindow()->isVisible());
    QVERIFY(!loginWindow()->isVisible());
    mainWindow()->setWindowState(mainWindow()->windowState() | Qt::WindowMinimized);
    AppCoreInspector::actionShow()->trigger();
    QVERIFY(mainWindow()->isVisible());
    QVERIFY(!mainWindow()->isMinimized());
}

void TestSessionFlow::rememberedServerIsChosenAfterTheNextLogin()
{
    // Choose the other loopback server by hand, then log out and in again.
    const int other = fastest == rowTitle(1) ? 2 : 1;
    child<QTabWidget>(mainWindow(), "tabWidgetServers")
        ->setCurrentWidget(child<QWidget>(mainWindow(), "tabAllServers"));
    // Waits until the view is visible and taller than three 48-pixel rows, so the target cell has
    // real coordinates.
    QTRY_VERIFY(serverTable()->isVisible() && serverTable()->viewport()->height() > 3 * 48);
    const QRect cell = serverTable()->visualItemRect(serverTable()->item(other, 1));
    // As the system delivers a double click: a click, then the second press as a double click.
    QTest::mouseClick(serverTable()->viewport(), Qt::LeftButton, {}, cell.center());
    QTest::mouseDClick(serverTable()->viewport(), Qt::LeftButton, {}, cell.center());
    QTRY_COMPARE(mainWindow()->currentServerTitle(), rowTitle(other));
    QCOMPARE(AppCoreInspector::actionStop()->text(), rowTitle(other));

    const int balloons = recorder.balloons().size();
    auto *logOut = child<QListWidget>(mainWindow(), "listWidgetLogOut");
    // The first item of the log out list logs out.
    QTest::mouseClick(logOut->viewport(), Qt::LeftButton, {}, logOut->visualItemRect(logOut->item(0)).center());
    QTRY_VERIFY(loginWindow()->isVisible());
    QVERIFY(!mainWindow()->isVisible());
    QCOMPARE(trayMenuTexts(), (QStringList{QStringLiteral("Show"), QStringLiteral("-"), QStringLiteral("Exit")}));
    // The stored last server is the part of the title after '/', not the whole title.
    QCOMPARE(loadMainWindowSetting(MainLastServer, corpTitle, product).toString(), rowTitle(other).section('/', 1));
    QCOMPARE(child<QLineEdit>(loginWindow(), "lineEditUsername")->text(), QStringLiteral("alice@example.org"));

    // Until the new list is in, the window shows no server and the tray offers none.
    service->setReply("POST", "/v1/servers", serverListReply(1000));
    QTest::mouseClick(child<QPushButton>(loginWindow(), "pushButtonSingIn"), Qt::LeftButton);
    QTRY_VERIFY(mainWindow()->isVisible());
    auto *pages = child<QStackedWidget>(mainWindow(), "stackedWidgetMainWindow");
    QCOMPARE(pages->currentWidget()->objectName(), QStringLiteral("pageLoadMetadata"));
    QCOMPARE(trayMenuTexts(), (QStringList{QStringLiteral("Show"), QStringLiteral("Start"), QStringLiteral("Stop"),
                                           QStringLiteral("-"), QStringLiteral("Exit")}));
    // Start and Stop exist but stay disabled until a server is known.
    QVERIFY(!AppCoreInspector::actionStart()->isEnabled());
    QVERIFY(!AppCoreInspector::actionStop()->isEnabled());
    QCOMPARE(recorder.balloons().size(), balloons);
    QTRY_COMPARE_WITH_TIMEOUT(pages->currentWidget()->objectName(), QStringLiteral("pageMainFrame"), 20000);
    // Restores an immediate list reply for any later sign-in.
    service->setReply("POST", "/v1/servers", serverListReply());
    // The remembered server wins over the fastest one once the list is in.
    QCOMPARE(mainWindow()->currentServerTitle(), rowTitle(other));
    QCOMPARE(AppCoreInspector::actionStop()->text(), rowTitle(other));
    // The switches come back from the settings and the autostart entry.
    QCOMPARE(mainWindow()->settingsFlags().value(QStringLiteral("autorun")), true);
    QCOMPARE(mainWindow()->settingsFlags().value(QStringLiteral("trayicon")), true);
}

void TestSessionFlow::mainWindowClosedWithTheTrayOffStopsTheTunnelFirst()
{
    QVERIFY(connectTunnel(
        [] { QTest::mouseClick(child<QPushButton>(mainWindow(), "pushButtonConnect"), Qt::LeftButton); }));
    child<QPushButton>(mainWindow(), "pushButtonDisableTrayIcon")->click();
    QVERIFY(!AppCoreInspector::systemTray()->isVisible());

    QSignalSpy stopped(AppCoreInspector::protocol(), &Protocol::disconnected);
    int stopsAtQuit = -1;
    // Records how many disconnects had happened when the quit request arrived.
    recorder.onQuit = [&] { stopsAtQuit = stopped.count(); };
    const int quits = recorder.quitRequests();
    const int balloons = recorder.balloons().size();

    mainWindow()->close();

    // Cleared at once because the hook captures locals by reference.
    recorder.onQuit = nullptr;
    QCOMPARE(recorder.quitRequests(), quits + 1);
    // The stop sequence ran inside quitAction(), before the event loop could end.
    QCOMPARE(stopsAtQuit, 1);
    // Only balloons posted during this slot are searched, so the earlier "still running" balloon
    // is ignored.
    QVERIFY(!recorder.balloonTexts().mid(balloons).contains(QStringLiteral("harbolink is still running...")));
    // Closing and quitting leaves the stored tray switch off.
    QCOMPARE(loadMainWindowSetting(MainTrayIcon, corpTitle, product), QVariant(false));
}

void TestSessionFlow::trayExitQuitsOnce()
{
    // Show brings back the main window hidden by the previous slot's close.
    AppCoreInspector::actionShow()->trigger();
    QVERIFY(mainWindow()->isVisible());
    // The tray icon is switched back on so its Exit entry is reachable.
    child<QPushButton>(mainWindow(), "pushButtonEnableTrayIcon")->click();
    QVERIFY(AppCoreInspector::systemTray()->isVisible());
    const int quits = recorder.quitRequests();

    AppCoreInspector::actionExit()->trigger();

    // One Exit gives exactly one quit request.
    QCOMPARE(recorder.quitRequests(), quits + 1);
}

HARBOLINK_APPCORE_TEST_MAIN(TestSessionFlow)
#include "tst_sessionflow.moc"
