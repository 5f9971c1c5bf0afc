#include "AppCoreTestMain.h"
#include "FlowSupport.h"
#include "ReservedPort.h"
#include "TemporaryHome.h"
#include "api/NetworkManager.h"
#include "app/SettingsStore.h"
#include "records/ServiceRequest.h"
#include "tunnel/Protocol.h"
#include "ui/LoginDialogWindow.h"
#include "ui/MainDialogWindow.h"

#include <QBuffer>
#include <QCheckBox>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTableWidget>
#include <QUrl>
#include <QtTest>

using namespace harbolink::test;
using namespace harbolink::settings;

namespace {
std::unique_ptr<TestService> service;
const QString corpTitle = QStringLiteral("Harbo Networks");
const QString product = QStringLiteral("harbolink");

QByteArray flagPicture(QRgb colour)
{
    QImage image(64, 48, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// The first server cannot be measured (999ms); the other two answer on the loopback.
CannedReply serverListReply(int delayMs = 0)
{
    CannedReply reply = jsonReply(serversJson(
        {{QStringLiteral("Nowhere 0"), QStringLiteral("nowhere.invalid"),
          service->url(QStringLiteral("/configs/nowhere.ovpn")), service->url(QStringLiteral("/flags/missing.png"))},
         {QStringLiteral("Frankfurt 1"), QStringLiteral("127.0.0.2"),
          service->url(QStringLiteral("/configs/fra1.ovpn")), service->url(QStringLiteral("/flags/de.png"))},
         {QStringLiteral("Amsterdam 2"), QStringLiteral("127.0.0.3"),
          service->url(QStringLiteral("/configs/ams2.ovpn")), service->url(QStringLiteral("/flags/nl.png"))}}));
    reply.delayMs = delayMs;
    return reply;
}

// A configuration for the stand-in OpenVPN: it reports byte counts five times a second. The client
// adds the management line of its own.
QByteArray configuration(const QByteArray &remote)
{
    return "client\ndev tun\nremote " + remote + " 1194\n#fake bytecount-interval-ms 200\n";
}
} // namespace

// One user's session from start to end: sign in, the list with flags and pings, the chosen server,
// the tunnel through the stand-in OpenVPN, the tray's menus, texts and balloons, and the ways of
// closing the windows and the program.
class TestSessionFlow : public QObject
{
    Q_OBJECT

public:
    static void prepare()
    {
        QDir::setCurrent(useTemporaryHome());
        service = std::make_unique<TestService>();
        service->setReply("GET", "/v1/startup", jsonReply(startupJson(QStringLiteral("1.0.0"))));
        service->setReply("POST", "/v1/login", jsonReply(loginJson(true, true)));
        service->setReply("POST", "/v1/servers", serverListReply());
        CannedReply flag;
        flag.contentType = "image/png";
        flag.body = flagPicture(qRgb(200, 0, 0));
        service->setReply("GET", "/flags/de.png", flag);
        flag.body = flagPicture(qRgb(0, 0, 200));
        service->setReply("GET", "/flags/nl.png", flag);
        CannedReply config;
        config.contentType = "text/plain";
        for (const auto &[path, remote] :
             {std::pair{"/configs/nowhere.ovpn", "127.0.0.1"}, std::pair{"/configs/fra1.ovpn", "127.0.0.2"},
              std::pair{"/configs/ams2.ovpn", "127.0.0.3"}}) {
            config.body = configuration(remote);
            service->setReply("GET", path, config);
        }
        harbolink::setServiceHostsForTesting(service->host(), service->host());
    }

private slots:
    void initTestCase();
    void cleanupTestCase();

    void loginWindowClosedWithTheTrayOffQuits();
    void loginWindowClosedWithTheTrayOnStaysInTheTray();
    void loginWindowClosedWithoutASystemTrayQuits();
    void signInConnectAndDisconnect();
    void whyAConnectFailedIsShownInTheWindow_data();
    void whyAConnectFailedIsShownInTheWindow();
    void reconnectOfOpenVpn_data();
    void reconnectOfOpenVpn();
    void noticeOfTheTunnelStaysInView();
    void switchingTheTrayIconTakesEffectAtOnce();
    void trayFollowsTheTunnelNotTheSwitches();
    void autorunSwitchWritesTheAutostartEntry();
    void oneStartFromTheTrayStartsOneTunnel();
    void mainWindowClosedWithTheTrayOnStaysInTheTray();
    void rememberedServerIsChosenAfterTheNextLogin();
    void mainWindowClosedWithTheTrayOffStopsTheTunnelFirst();
    void trayExitQuitsOnce();

private:
    static LoginDialogWindow *loginWindow() { return AppCoreInspector::loginWindow(); }
    static MainDialogWindow *mainWindow() { return AppCoreInspector::mainWindow(); }
    static QTableWidget *serverTable() { return child<QTableWidget>(mainWindow(), "tableWidgetAllServers"); }
    static QString rowTitle(int row);
    static int pingValue(const QString &text) { return text.split(QStringLiteral("ms")).value(0).toInt(); }
    bool connectTunnel(const std::function<void()> &start);
    bool disconnectTunnel(const std::function<void()> &stop);

    FlowRecorder recorder;
    QString fastest;
};

void TestSessionFlow::initTestCase()
{
    recorder.attach();
    ProtocolTunables tunables = AppCoreInspector::protocol()->tunables();
    tunables.programPath = QStringLiteral(HARBOLINK_FAKE_OPENVPN);
    // The stand-in is started directly, with the management socket in the test's home.
    tunables.managementSocketPath = QDir::current().filePath(QStringLiteral("management"));
    tunables.workingDirectory = QDir::currentPath();
    tunables.relayed = false;
    tunables.managementAttemptTimeoutMs = 5000;
    tunables.managementRetryPauseMs = 100;
    tunables.processStartTimeoutMs = 10000;
    tunables.stopGraceMs = 2000;
    AppCoreInspector::protocol()->setTunablesForTesting(tunables);
}

void TestSessionFlow::cleanupTestCase()
{
    recorder.detach();
    service.reset();
}

QString TestSessionFlow::rowTitle(int row)
{
    static const QStringList names{QStringLiteral("Nowhere 0"), QStringLiteral("Frankfurt 1"),
                                   QStringLiteral("Amsterdam 2")};
    static const QStringList hosts{QStringLiteral("nowhere.invalid"), QStringLiteral("127.0.0.2"),
                                   QStringLiteral("127.0.0.3")};
    return names.value(row) + QLatin1Char('/') + hosts.value(row);
}

namespace {

// Serves the current server's configuration with these lines after the usual ones.
void serveCurrentConfiguration(const QByteArray &extra)
{
    CannedReply config;
    config.contentType = "text/plain";
    config.body = configuration("127.0.0.2") + extra;
    service->setReply("GET", QUrl(AppCoreInspector::mainWindow()->currentServerOvpn()).path().toLatin1(), config);
}

QString connectionStatus()
{
    return child<QLabel>(AppCoreInspector::mainWindow(), "labelConnectionStatus")->text();
}

} // namespace

void TestSessionFlow::whyAConnectFailedIsShownInTheWindow_data()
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

void TestSessionFlow::whyAConnectFailedIsShownInTheWindow()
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

void TestSessionFlow::reconnectOfOpenVpn_data()
{
    QTest::addColumn<QByteArray>("after"); // the state OpenVPN reports after RECONNECTING
    QTest::addColumn<bool>("backUp");
    QTest::newRow("RECONNECTING then CONNECTED") << QByteArray("CONNECTED,SUCCESS,10.8.0.2,192.0.2.1,1194,,") << true;
    QTest::newRow("RECONNECTING then EXITING") << QByteArray("EXITING,SIGTERM,,,,,") << false;
}

void TestSessionFlow::reconnectOfOpenVpn()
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

void TestSessionFlow::noticeOfTheTunnelStaysInView()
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

bool TestSessionFlow::connectTunnel(const std::function<void()> &start)
{
    const QString title = mainWindow()->currentServerTitle();
    const int balloons = recorder.balloons().size();
    start();
    return QTest::qWaitFor(
        [&] {
            return recorder.balloons().size() > balloons
                   && recorder.balloons().last().text == QStringLiteral("Connected to ") + title;
        },
        20000);
}

bool TestSessionFlow::disconnectTunnel(const std::function<void()> &stop)
{
    const int balloons = recorder.balloons().size();
    stop();
    return QTest::qWaitFor(
        [&] {
            return recorder.balloons().size() > balloons
                   && recorder.balloons().last().text == QStringLiteral("Disconnected");
        },
        20000);
}

void TestSessionFlow::loginWindowClosedWithTheTrayOffQuits()
{
    QTRY_VERIFY(loginWindow()->isVisible());
    QVERIFY(!AppCoreInspector::systemTray()->isVisible());
    harbolink::setSystemTrayAvailableForTesting(true);

    loginWindow()->close();

    QCOMPARE(recorder.quitRequests(), 1);
    QVERIFY(!recorder.balloonTexts().contains(QStringLiteral("harbolink is still running...")));
}

void TestSessionFlow::loginWindowClosedWithTheTrayOnStaysInTheTray()
{
    storeMainWindowSettings(false, true, true, QString(), corpTitle, product);
    QVERIFY(startAgain());
    QVERIFY(AppCoreInspector::systemTray()->isVisible());
    QCOMPARE(AppCoreInspector::systemTray()->toolTip(), QStringLiteral("Harbolink VPN"));
    QCOMPARE(AppCoreInspector::systemTray()->contextMenu(), AppCoreInspector::trayMenu());
    QCOMPARE(trayMenuTexts(), (QStringList{QStringLiteral("Show"), QStringLiteral("-"), QStringLiteral("Exit")}));
    const int quits = recorder.quitRequests();
    const int balloons = recorder.balloons().size();

    loginWindow()->close();
    QVERIFY(!loginWindow()->isVisible());
    QVERIFY(AppCoreInspector::systemTray()->isVisible());
    QCOMPARE(recorder.quitRequests(), quits);
    QCOMPARE(recorder.balloons().size(), balloons);

    // A single click does nothing; Show brings the window back.
    emit AppCoreInspector::systemTray()->activated(QSystemTrayIcon::Trigger);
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
    const int quits = recorder.quitRequests();

    loginWindow()->close();

    QCOMPARE(recorder.quitRequests(), quits + 1);
    harbolink::setSystemTrayAvailableForTesting(true);
    AppCoreInspector::actionShow()->trigger();
    QVERIFY(loginWindow()->isVisible());
}

void TestSessionFlow::signInConnectAndDisconnect()
{
    signIn(QStringLiteral("alice@example.org"), QStringLiteral("s3cret!!"), true);
    QTRY_VERIFY(mainWindow()->isVisible());
    QVERIFY(!loginWindow()->isVisible());
    QCOMPARE(trayMenuTexts(), (QStringList{QStringLiteral("Show"), QStringLiteral("Start"), QStringLiteral("Stop"),
                                           QStringLiteral("-"), QStringLiteral("Exit")}));

    // The list arrives with every flag and ping; the fastest server is chosen.
    auto *pages = child<QStackedWidget>(mainWindow(), "stackedWidgetMainWindow");
    QTRY_COMPARE_WITH_TIMEOUT(pages->currentWidget()->objectName(), QStringLiteral("pageMainFrame"), 20000);
    QCOMPARE(serverTable()->rowCount(), 3);
    int best = -1;
    for (int row = 0; row < 3; ++row) {
        QVERIFY(!serverTable()->item(row, 0)->data(Qt::DecorationRole).value<QPixmap>().isNull());
        const QString ping = serverTable()->item(row, 2)->text();
        QVERIFY2(QRegularExpression(QStringLiteral("^\\d+ms$")).match(ping).hasMatch(), qPrintable(ping));
        if (best < 0 || pingValue(ping) < pingValue(serverTable()->item(best, 2)->text())) {
            best = row;
        }
    }
    QCOMPARE(serverTable()->item(0, 2)->text(), QStringLiteral("999ms"));
    QVERIFY(best > 0);
    fastest = rowTitle(best);
    QCOMPARE(mainWindow()->currentServerTitle(), fastest);

    // The tray follows the choice.
    QCOMPARE(AppCoreInspector::actionStart()->text(), QStringLiteral("Start"));
    QVERIFY(AppCoreInspector::actionStart()->isEnabled());
    QCOMPARE(AppCoreInspector::actionStop()->text(), fastest);
    QVERIFY(!AppCoreInspector::actionStop()->isEnabled());

    // Connect: the tray greys both commands until the tunnel reports, the window shows the tunnel
    // before the tray does.
    auto *connectedState = child<QStackedWidget>(mainWindow(), "stackedWidgetConnectedState");
    QString windowPageAtBalloon;
    recorder.onBalloon = [&] { windowPageAtBalloon = connectedState->currentWidget()->objectName(); };
    const int configRequests =
        requestCount(*service, "GET", "/configs/fra1.ovpn") + requestCount(*service, "GET", "/configs/ams2.ovpn");
    QVERIFY(connectTunnel([] {
        QTest::mouseClick(child<QPushButton>(mainWindow(), "pushButtonConnect"), Qt::LeftButton);
        QVERIFY(!AppCoreInspector::actionStart()->isEnabled());
        QVERIFY(!AppCoreInspector::actionStop()->isEnabled());
    }));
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
    QCOMPARE(AppCoreInspector::actionStart()->text(), QStringLiteral("Start"));
    QVERIFY(AppCoreInspector::actionStart()->isEnabled());
    QCOMPARE(AppCoreInspector::actionStop()->text(), fastest);
    QVERIFY(!AppCoreInspector::actionStop()->isEnabled());
    QCOMPARE(connectedState->currentWidget()->objectName(), QStringLiteral("pageDisconected"));
}

void TestSessionFlow::switchingTheTrayIconTakesEffectAtOnce()
{
    QVERIFY(AppCoreInspector::systemTray()->isVisible());
    child<QPushButton>(mainWindow(), "pushButtonDisableTrayIcon")->click();
    QVERIFY(!AppCoreInspector::systemTray()->isVisible());
    QCOMPARE(loadMainWindowSetting(MainTrayIcon, corpTitle, product), QVariant(false));

    const int balloons = recorder.balloons().size();
    child<QPushButton>(mainWindow(), "pushButtonEnableTrayIcon")->click();
    QVERIFY(AppCoreInspector::systemTray()->isVisible());
    QCOMPARE(loadMainWindowSetting(MainTrayIcon, corpTitle, product), QVariant(true));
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
    slowConfig.delayMs = 1500;
    service->setReply("GET", configPath, slowConfig);
    const auto toggleTrayIcon = [] {
        child<QPushButton>(mainWindow(), "pushButtonDisableTrayIcon")->click();
        child<QPushButton>(mainWindow(), "pushButtonEnableTrayIcon")->click();
    };
    const int balloons = recorder.balloons().size();

    QTest::mouseClick(child<QPushButton>(mainWindow(), "pushButtonConnect"), Qt::LeftButton);
    toggleTrayIcon();
    QVERIFY(!AppCoreInspector::actionStart()->isEnabled());
    QVERIFY(!AppCoreInspector::actionStop()->isEnabled());
    QCOMPARE(recorder.balloons().size(), balloons);

    QTRY_COMPARE_WITH_TIMEOUT(recorder.balloons().size(), balloons + 1, 20000);
    QCOMPARE(recorder.balloons().last().text, QStringLiteral("Connected to ") + fastest);
    toggleTrayIcon();
    QCOMPARE(AppCoreInspector::actionStart()->text(), QStringLiteral("Connected to ") + fastest);
    QVERIFY(!AppCoreInspector::actionStart()->isEnabled());
    QVERIFY(AppCoreInspector::actionStop()->isEnabled());
    QCOMPARE(recorder.balloons().size(), balloons + 1);

    QVERIFY(disconnectTunnel(
        [] { QTest::mouseClick(child<QPushButton>(mainWindow(), "pushButtonDisconect"), Qt::LeftButton); }));
    QCOMPARE(recorder.balloons().size(), balloons + 2);
    QVERIFY(AppCoreInspector::actionStart()->isEnabled());
    slowConfig.delayMs = 0;
    service->setReply("GET", configPath, slowConfig);
}

void TestSessionFlow::autorunSwitchWritesTheAutostartEntry()
{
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
    QSignalSpy downloaded(AppCoreInspector::protocol(), &Protocol::filesDownloaded);

    QVERIFY(connectTunnel([] { AppCoreInspector::actionStart()->trigger(); }));
    QTest::qWait(500);
    QCOMPARE(started.count(), 1);
    QCOMPARE(downloaded.count(), 1);

    QSignalSpy stopped(AppCoreInspector::protocol(), &Protocol::disconnected);
    QVERIFY(disconnectTunnel([] { AppCoreInspector::actionStop()->trigger(); }));
    QTest::qWait(200);
    QCOMPARE(stopped.count(), 1);
}

void TestSessionFlow::mainWindowClosedWithTheTrayOnStaysInTheTray()
{
    const int quits = recorder.quitRequests();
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
    QTRY_VERIFY(serverTable()->isVisible() && serverTable()->viewport()->height() > 3 * 48);
    const QRect cell = serverTable()->visualItemRect(serverTable()->item(other, 1));
    // As the system delivers a double click: a click, then the second press as a double click.
    QTest::mouseClick(serverTable()->viewport(), Qt::LeftButton, {}, cell.center());
    QTest::mouseDClick(serverTable()->viewport(), Qt::LeftButton, {}, cell.center());
    QTRY_COMPARE(mainWindow()->currentServerTitle(), rowTitle(other));
    QCOMPARE(AppCoreInspector::actionStop()->text(), rowTitle(other));

    const int balloons = recorder.balloons().size();
    auto *logOut = child<QListWidget>(mainWindow(), "listWidgetLogOut");
    QTest::mouseClick(logOut->viewport(), Qt::LeftButton, {}, logOut->visualItemRect(logOut->item(0)).center());
    QTRY_VERIFY(loginWindow()->isVisible());
    QVERIFY(!mainWindow()->isVisible());
    QCOMPARE(trayMenuTexts(), (QStringList{QStringLiteral("Show"), QStringLiteral("-"), QStringLiteral("Exit")}));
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
    QVERIFY(!AppCoreInspector::actionStart()->isEnabled());
    QVERIFY(!AppCoreInspector::actionStop()->isEnabled());
    QCOMPARE(recorder.balloons().size(), balloons);
    QTRY_COMPARE_WITH_TIMEOUT(pages->currentWidget()->objectName(), QStringLiteral("pageMainFrame"), 20000);
    service->setReply("POST", "/v1/servers", serverListReply());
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
    recorder.onQuit = [&] { stopsAtQuit = stopped.count(); };
    const int quits = recorder.quitRequests();
    const int balloons = recorder.balloons().size();

    mainWindow()->close();

    recorder.onQuit = nullptr;
    QCOMPARE(recorder.quitRequests(), quits + 1);
    // The stop sequence ran inside quitAction(), before the event loop could end.
    QCOMPARE(stopsAtQuit, 1);
    QVERIFY(!recorder.balloonTexts().mid(balloons).contains(QStringLiteral("harbolink is still running...")));
    QCOMPARE(loadMainWindowSetting(MainTrayIcon, corpTitle, product), QVariant(false));
}

void TestSessionFlow::trayExitQuitsOnce()
{
    AppCoreInspector::actionShow()->trigger();
    QVERIFY(mainWindow()->isVisible());
    child<QPushButton>(mainWindow(), "pushButtonEnableTrayIcon")->click();
    QVERIFY(AppCoreInspector::systemTray()->isVisible());
    const int quits = recorder.quitRequests();

    AppCoreInspector::actionExit()->trigger();

    QCOMPARE(recorder.quitRequests(), quits + 1);
}

HARBOLINK_APPCORE_TEST_MAIN(TestSessionFlow)
#include "tst_sessionflow.moc"
