/*
 * Drives sign-in through the real windows against a local TestService with canned replies,
 * checking what is sent, what ends up in the settings file under a temporary home, and what is
 * shown next. prepare sets up the home before anything uses QSettings, installs default replies
 * for the startup, login and server-list requests, and points both service hosts at the service.
 * The tests run in declaration order on one application, one settings file and one service:
 * replies and stored settings carry over, so most tests finish by logging out and those that
 * change a default reply put it back. firstStartShowsAnEmptyForm relies on running first, before
 * any login has written settings.
 */
#include "AppCoreTestMain.h"
#include "FlowSupport.h"
#include "TemporaryHome.h"
#include "api/NetworkManager.h"
#include "app/SettingsStore.h"
#include "app/SystemTray.h"
#include "platform/PingCommand.h"
#include "records/ServiceRequest.h"
#include "tunnel/Protocol.h"
#include "ui/LoginDialogWindow.h"
#include "ui/MainDialogWindow.h"

#include <QCheckBox>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTableWidget>
#include <QtTest>

using namespace harbolink::test;
using namespace harbolink::settings;

namespace {
// The one fake service of all tests; a reply set by one test stays until another test replaces it.
std::unique_ptr<TestService> service;
// Holds a "/": the settings folder takes a safe form of it.
const QString corpTitle = QStringLiteral("Harbo/Networks");
// Together with corpTitle, it locates the settings file and the stored values.
const QString product = QStringLiteral("harbolink");
} // namespace

// Signing in: what is remembered and shown next time, refused logins, blocked accounts and the
// server list's failures, each against the service's real answers.
class TestLoginFlow : public QObject
{
    Q_OBJECT

public:
    static void prepare()
    {
        // First of all, because QSettings keeps the settings folder it finds first.
        useTemporaryHome();
        service = std::make_unique<TestService>();
        service->setReply(
            "GET", "/v1/startup",
            jsonReply(startupJson(QStringLiteral("1.0.0"), QStringLiteral("https://www2.harbolink.net"), corpTitle)));
        // Default login reply: login and connections allowed. Tests that change it set this one
        // back.
        service->setReply("POST", "/v1/login", jsonReply(loginJson(true, true)));
        // A single server whose config and flag URLs are served by the same test service.
        service->setReply("POST", "/v1/servers",
                          jsonReply(serversJson({{QStringLiteral("Frankfurt 1"), QStringLiteral("127.0.0.1"),
                                                  service->url(QStringLiteral("/configs/fra1.ovpn")),
                                                  service->url(QStringLiteral("/flags/de.png"))}})));
        harbolink::setServiceHostsForTesting(service->host(), service->host());
    }

private slots:
    void initTestCase();
    void cleanupTestCase();

    void firstStartShowsAnEmptyForm();
    void rememberedLoginFillsTheFormNextTime();
    void loginWithoutRememberForgetsTheStoredOne();
    void passwordWithSpacesIsSentAndRememberedAsTyped();
    void refusedLoginShowsTheErrorThenTheRefilledForm();
    void blockedAccountShowsTheBlockerAndAsksForNoServers_data();
    void blockedAccountShowsTheBlockerAndAsksForNoServers();
    void serverListFailureShowsItsTextOnTheBlocker();
    void emptyServerListReachesTheMainWindow();
    void traySwitchIsOfferedOnlyWithASystemTray_data();
    void traySwitchIsOfferedOnlyWithASystemTray();
    void serversThatAnswerNoPingStillGiveACurrentServer_data();
    void serversThatAnswerNoPingStillGiveACurrentServer();
    void noServerChosenKeepsTheRememberedOne_data();
    void noServerChosenKeepsTheRememberedOne();
    void closingTheLoginWindowWhileSigningInDropsTheAnswer_data();
    void closingTheLoginWindowWhileSigningInDropsTheAnswer();
    void tunnelErrorsAreNotReportedToTheService();
    void escapeInTheMainWindowEndsTheProgramWithTheTrayOff();

private:
    static LoginDialogWindow *loginWindow() { return AppCoreInspector::loginWindow(); }
    static MainDialogWindow *mainWindow() { return AppCoreInspector::mainWindow(); }
    // The object name of the page the main window shows.
    static QString mainPage()
    {
        // The tests expect either "pageMainFrame" or "pageBlockerFrame" here.
        return child<QStackedWidget>(mainWindow(), "stackedWidgetMainWindow")->currentWidget()->objectName();
    }
    static bool logOut();
    static bool formShows(const QString &user, const QString &password, bool remember);

    FlowRecorder recorder;
};

void TestLoginFlow::initTestCase()
{
    recorder.attach();
}

void TestLoginFlow::cleanupTestCase()
{
    recorder.detach();
    service.reset();
}

// Leaves the main window the way its page offers ("Login again" or the Log out item).
bool TestLoginFlow::logOut()
{
    // The blocker page has its own log-out button; the main page has a list whose first item logs
    // out, clicked at the centre of that item's rectangle in viewport coordinates.
    if (mainPage() == QLatin1String("pageBlockerFrame")) {
        QTest::mouseClick(child<QPushButton>(mainWindow(), "pushButtonLogOut"), Qt::LeftButton);
    } else {
        auto *list = child<QListWidget>(mainWindow(), "listWidgetLogOut");
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(0)).center());
    }
    // True only once the login window shows and the main window has gone, within 5 s.
    return QTest::qWaitFor([] { return loginWindow()->isVisible() && !mainWindow()->isVisible(); }, 5000);
}

bool TestLoginFlow::formShows(const QString &user, const QString &password, bool remember)
{
    // Beyond the window being visible, the form frame must be visible too, so a login window
    // showing something else does not count.
    return loginWindow()->isVisible() && child<QWidget>(loginWindow(), "frameRegisterAndLoginZone")->isVisible()
           && child<QLineEdit>(loginWindow(), "lineEditUsername")->text() == user
           && child<QLineEdit>(loginWindow(), "lineEditPassword")->text() == password
           && child<QCheckBox>(loginWindow(), "checkBoxRemeberMe")->isChecked() == remember;
}

void TestLoginFlow::firstStartShowsAnEmptyForm()
{
    // The login window appears only once the startup reply has been handled, hence the polling.
    QTRY_VERIFY(loginWindow()->isVisible());
    QVERIFY(formShows(QString(), QString(), false));
    QVERIFY(!AppCoreInspector::systemTray()->isVisible());
    // The "/" in the corporation title becomes "_": "Harbo/Networks" turns into "Harbo_Networks".
    QCOMPARE(QCoreApplication::organizationName(), QStringLiteral("Harbo_Networks"));
    // Nothing is written before the first login.
    QVERIFY(!QFileInfo::exists(settingsLocation(corpTitle, product)));
}

void TestLoginFlow::rememberedLoginFillsTheFormNextTime()
{
    // The last argument ticks "remember me".
    signIn(QStringLiteral("alice@example.org"), QStringLiteral("s3cret!!"), true);
    QTRY_VERIFY(mainWindow()->isVisible());
    QVERIFY(!loginWindow()->isVisible());
    // First start: no autorun, no tray icon, DNS on, traffic outside the VPN blocked but for the
    // local network.
    QCOMPARE(mainWindow()->settingsFlags(), (QMap<QString, bool>{{QStringLiteral("autorun"), false},
                                                                 {QStringLiteral("trayicon"), false},
                                                                 {QStringLiteral("dns"), true},
                                                                 {QStringLiteral("blocktraffic"), true},
                                                                 {QStringLiteral("allowlan"), true}}));
    // The main page follows only after the server list arrives; up to 15 s is allowed for it.
    QTRY_COMPARE_WITH_TIMEOUT(mainPage(), QStringLiteral("pageMainFrame"), 15000);

    // Stored in the settings of the organisation's safe folder, the password scrambled.
    const QString file = configHome() + QStringLiteral("/Harbo_Networks/harbolink.conf");
    // The computed location and the expected path must agree: configHome() +
    // "/Harbo_Networks/harbolink.conf".
    QCOMPARE(settingsLocation(corpTitle, product), file);
    QSettings raw(file, QSettings::IniFormat);
    QCOMPARE(raw.value(QStringLiteral("login/username")).toString(), QStringLiteral("alice@example.org"));
    // The file holds the password as scramblePassword returns it, not as typed.
    QCOMPARE(raw.value(QStringLiteral("login/password")).toString(), scramblePassword(QStringLiteral("s3cret!!")));
    QCOMPARE(raw.value(QStringLiteral("login/remember")).toBool(), true);

    QVERIFY(logOut());
    QVERIFY(formShows(QStringLiteral("alice@example.org"), QStringLiteral("s3cret!!"), true));

    // The next start reads the same settings: the form is filled, nothing is sent by itself.
    loginWindow()->hide();
    service->clearRequests();
    QMetaObject::invokeMethod(AppCoreInspector::networkManager(), "makeStartupRequest");
    QTRY_VERIFY(loginWindow()->isVisible());
    QVERIFY(formShows(QStringLiteral("alice@example.org"), QStringLiteral("s3cret!!"), true));
    // After 200 ms, still no login request: a filled, remembered form is not submitted by itself.
    QTest::qWait(200);
    QCOMPARE(requestCount(*service, "POST", "/v1/login"), 0);
}

void TestLoginFlow::loginWithoutRememberForgetsTheStoredOne()
{
    QVERIFY(loginWindow()->isVisible());
    signIn(QStringLiteral("alice@example.org"), QStringLiteral("s3cret!!"), false);
    QTRY_VERIFY(mainWindow()->isVisible());
    // Not remembering leaves the name and password as empty strings and remember as false.
    QCOMPARE(loadLoginSetting(LoginUserName, corpTitle, product), QVariant(QString()));
    QCOMPARE(loadLoginSetting(LoginPassword, corpTitle, product), QVariant(QString()));
    QCOMPARE(loadLoginSetting(LoginRemember, corpTitle, product), QVariant(false));
    QTRY_COMPARE_WITH_TIMEOUT(mainPage(), QStringLiteral("pageMainFrame"), 15000);

    QVERIFY(logOut());
    QVERIFY(formShows(QString(), QString(), false));
}

void TestLoginFlow::passwordWithSpacesIsSentAndRememberedAsTyped()
{
    // Leading and trailing spaces on the password are part of it.
    const QString password = QStringLiteral(" correct horse ");
    QVERIFY(loginWindow()->isVisible());
    service->clearRequests();

    // The user name has spaces too: it is sent trimmed, while the password is sent exactly as
    // typed.
    signIn(QStringLiteral(" grace@example.org "), password, true);

    QTRY_VERIFY(mainWindow()->isVisible());
    QCOMPARE(requestCount(*service, "POST", "/v1/login"), 1);
    QByteArray body;
    // If several login requests were recorded, the body of the last one is kept.
    for (const RecordedRequest &request : service->requests()) {
        if (request.path == "/v1/login") {
            body = request.body;
        }
    }
    const QJsonObject sent = QJsonDocument::fromJson(body).object();
    QCOMPARE(sent.value(QStringLiteral("email")).toString(), QStringLiteral("grace@example.org"));
    QCOMPARE(sent.value(QStringLiteral("password")).toString(), password);
    // Read through loadLoginSetting, the password comes back as typed, unlike the scrambled value
    // in the raw file.
    QCOMPARE(loadLoginSetting(LoginPassword, corpTitle, product).toString(), password);
    QTRY_COMPARE_WITH_TIMEOUT(mainPage(), QStringLiteral("pageMainFrame"), 15000);

    QVERIFY(logOut());
    QVERIFY(formShows(QStringLiteral("grace@example.org"), password, true));
}

void TestLoginFlow::refusedLoginShowsTheErrorThenTheRefilledForm()
{
    // Stored credentials differ from the ones typed below, so the refilled form can be traced back
    // to the settings.
    saveLoginSettings(QStringLiteral("bob@example.org"), QStringLiteral("hunter22"), true, corpTitle, product);
    service->setReply("POST", "/v1/login", jsonReply("{\"error\":\"unauthorized\"}", 401));
    bool loginVisibleWithBox = true;
    // Runs when a message box is recorded and notes whether the login window was visible at that
    // moment; it is cleared before the captured locals go out of scope.
    recorder.onBox = [&] { loginVisibleWithBox = loginWindow()->isVisible(); };
    const int boxes = recorder.boxes().size();

    signIn(QStringLiteral("mallory@example.org"), QStringLiteral("guess"), false);

    QTRY_COMPARE(recorder.boxes().size(), boxes + 1);
    recorder.onBox = nullptr;
    QCOMPARE(recorder.boxes().last().title, QStringLiteral("Network error"));
    QCOMPARE(recorder.boxes().last().text, QStringLiteral("Invalid email or password."));
    // The login window was hidden while the error box was up.
    QVERIFY(!loginVisibleWithBox);
    // The form again, filled from the settings rather than with what was typed.
    QTRY_VERIFY(formShows(QStringLiteral("bob@example.org"), QStringLiteral("hunter22"), true));
    QVERIFY(!mainWindow()->isVisible());
    // A refused login does not end the program.
    QCOMPARE(recorder.quitRequests(), 0);
    // The refused login changed nothing that was stored.
    QCOMPARE(loadLoginSetting(LoginUserName, corpTitle, product).toString(), QStringLiteral("bob@example.org"));
}

void TestLoginFlow::blockedAccountShowsTheBlockerAndAsksForNoServers_data()
{
    QTest::addColumn<bool>("loginAllowed");
    QTest::addColumn<bool>("connectionAllowed");

    // One flag false in each row; both rows must lead to the blocker page.
    QTest::newRow("no connections") << true << false;
    QTest::newRow("no login") << false << true;
}

void TestLoginFlow::blockedAccountShowsTheBlockerAndAsksForNoServers()
{
    QFETCH(bool, loginAllowed);
    QFETCH(bool, connectionAllowed);
    const QString message = QStringLiteral("Your plan has ended. Renew it on the website.");
    service->setReply("POST", "/v1/login", jsonReply(loginJson(loginAllowed, connectionAllowed, message)));
    service->clearRequests();
    QVERIFY(loginWindow()->isVisible());

    signIn(QStringLiteral("carol@example.org"), QStringLiteral("pw"), false);

    QTRY_VERIFY(mainWindow()->isVisible());
    QCOMPARE(mainPage(), QStringLiteral("pageBlockerFrame"));
    QCOMPARE(child<QLabel>(mainWindow(), "labelBlockerMessage")->text(), message);
    // A pause so that a late server-list request would still be recorded.
    QTest::qWait(300);
    QCOMPARE(requestCount(*service, "POST", "/v1/login"), 1);
    QCOMPARE(requestCount(*service, "POST", "/v1/servers"), 0);
    QVERIFY(logOut());
}

void TestLoginFlow::serverListFailureShowsItsTextOnTheBlocker()
{
    service->setReply("POST", "/v1/login", jsonReply(loginJson(true, true)));
    // A 502 with an HTML body instead of JSON.
    service->setReply("POST", "/v1/servers", jsonReply("<html>bad gateway</html>", 502));
    const int boxes = recorder.boxes().size();

    signIn(QStringLiteral("dave@example.org"), QStringLiteral("pw"), false);

    QTRY_VERIFY(mainWindow()->isVisible());
    QTRY_COMPARE(mainPage(), QStringLiteral("pageBlockerFrame"));
    // The blocker shows this fixed text, and no message box is added.
    QCOMPARE(child<QLabel>(mainWindow(), "labelBlockerMessage")->text(),
             QStringLiteral("Service unaviable. Try again later."));
    QCOMPARE(recorder.boxes().size(), boxes);
    QVERIFY(logOut());
}

void TestLoginFlow::emptyServerListReachesTheMainWindow()
{
    // The login reply is still the allowing one from the previous test; an empty list must still
    // lead to the main page, with no rows.
    service->setReply("POST", "/v1/servers", jsonReply("{\"servers\": []}"));

    signIn(QStringLiteral("erin@example.org"), QStringLiteral("pw"), false);

    QTRY_VERIFY(mainWindow()->isVisible());
    QTRY_COMPARE(mainPage(), QStringLiteral("pageMainFrame"));
    QCOMPARE(child<QTableWidget>(mainWindow(), "tableWidgetAllServers")->rowCount(), 0);
    QVERIFY(logOut());
}

void TestLoginFlow::traySwitchIsOfferedOnlyWithASystemTray_data()
{
    QTest::addColumn<bool>("trayAvailable");

    QTest::newRow("desktop with a system tray") << true;
    QTest::newRow("desktop without one") << false;
}

void TestLoginFlow::traySwitchIsOfferedOnlyWithASystemTray()
{
    QFETCH(bool, trayAvailable);
    // The real tray availability is restored with std::nullopt at the end, so later tests are not
    // affected.
    harbolink::setSystemTrayAvailableForTesting(trayAvailable);

    signIn(QStringLiteral("frank@example.org"), QStringLiteral("pw"), false);
    QTRY_VERIFY(mainWindow()->isVisible());
    QTRY_COMPARE(mainPage(), QStringLiteral("pageMainFrame"));

    // isHidden reports the widget's own hidden flag, independent of which page or parent is
    // currently shown.
    QCOMPARE(!child<QWidget>(mainWindow(), "labelTrayIcon")->isHidden(), trayAvailable);
    QCOMPARE(!child<QWidget>(mainWindow(), "stackedWidgetTrayIcon")->isHidden(), trayAvailable);
    // The other switch stays offered.
    QVERIFY(!child<QWidget>(mainWindow(), "labelAutorun")->isHidden());
    QVERIFY(!child<QWidget>(mainWindow(), "stackedWidgetAutorun")->isHidden());
    harbolink::setSystemTrayAvailableForTesting(std::nullopt);
    QVERIFY(logOut());
}

void TestLoginFlow::serversThatAnswerNoPingStillGiveACurrentServer_data()
{
    QTest::addColumn<QString>("remembered"); // empty: nothing stored
    QTest::addColumn<QString>("current");

    QTest::newRow("nothing remembered: the first server") << QString() << QStringLiteral("Alpha/127.0.0.2");
    QTest::newRow("remembered and listed: that server")
        << QStringLiteral("127.0.0.3") << QStringLiteral("Bravo/127.0.0.3");
    QTest::newRow("remembered but gone: the first server")
        << QStringLiteral("gone.example.net") << QStringLiteral("Alpha/127.0.0.2");
}

// Where ICMP is blocked no server answers a ping: each is still a server to connect to.
void TestLoginFlow::serversThatAnswerNoPingStillGiveACurrentServer()
{
    QFETCH(QString, remembered);
    QFETCH(QString, current);
    // Every ping "runs" and reports 100% loss for the host given as its last argument, as if ICMP
    // were blocked.
    harbolink::platform::setPingRunnerForTesting(
        [](const harbolink::platform::PingCommand &command, const std::atomic_bool *) -> QByteArray {
            return QByteArray("PING ") + command.arguments.constLast().toLatin1()
                   + " 56(84) bytes of data.\n\n--- ping statistics ---\n"
                     "2 packets transmitted, 0 received, 100% packet loss, time 1001ms\n";
        });
    service->setReply("POST", "/v1/servers",
                      jsonReply(serversJson({{QStringLiteral("Alpha"), QStringLiteral("127.0.0.2"),
                                              service->url(QStringLiteral("/configs/alpha.ovpn")), QString()},
                                             {QStringLiteral("Bravo"), QStringLiteral("127.0.0.3"),
                                              service->url(QStringLiteral("/configs/bravo.ovpn")), QString()},
                                             {QStringLiteral("Charlie"), QStringLiteral("127.0.0.4"),
                                              service->url(QStringLiteral("/configs/charlie.ovpn")), QString()}})));
    if (remembered.isEmpty()) {
        // Empty row: the last-server key is removed, so nothing is remembered.
        QSettings(settingsLocation(corpTitle, product), QSettings::IniFormat)
            .remove(QStringLiteral("mainwindow/lastserver"));
    } else {
        // The remembered address is stored as the last server, with the tray icon off.
        storeMainWindowSettings(false, false, true, remembered, corpTitle, product);
    }
    // The settings are written before this, so the new start reads them.
    QVERIFY(startAgain());

    signIn(QStringLiteral("heidi@example.org"), QStringLiteral("pw"), false);

    QTRY_VERIFY(mainWindow()->isVisible());
    QTRY_COMPARE_WITH_TIMEOUT(mainPage(), QStringLiteral("pageMainFrame"), 15000);
    // Cleared before the checks, so a failing check does not leave the fake ping runner in place
    // for later tests.
    harbolink::platform::setPingRunnerForTesting({});
    QCOMPARE(mainWindow()->currentServerTitle(), current);
    // A server that does not answer a ping shows "999ms" and can still be connected to.
    QCOMPARE(child<QLabel>(mainWindow(), "labelCurrentServerPing")->text(), QStringLiteral("999ms"));
    QVERIFY(child<QPushButton>(mainWindow(), "pushButtonConnect")->isEnabled());
    QCOMPARE(mainWindow()->currentServerOvpn(),
             service->url(QStringLiteral("/configs/%1.ovpn").arg(current.section('/', 0, 0).toLower())));

    QVERIFY(logOut());
    QCOMPARE(loadMainWindowSetting(MainLastServer, corpTitle, product).toString(), current.section('/', 1));
}

void TestLoginFlow::noServerChosenKeepsTheRememberedOne_data()
{
    QTest::addColumn<QByteArray>("loginReply");
    QTest::addColumn<int>("serversStatus");
    QTest::addColumn<QByteArray>("serversReply");
    QTest::addColumn<QString>("page");

    // Built in the data function from service->url, so the service must already exist when this
    // runs.
    const QByteArray oneServer = serversJson({{QStringLiteral("Alpha"), QStringLiteral("127.0.0.2"),
                                               service->url(QStringLiteral("/configs/alpha.ovpn")), QString()}});
    // A blocked account: the server list would succeed, but it is never asked for.
    QTest::newRow("blocked account") << loginJson(true, false, QStringLiteral("Expired")) << 200 << oneServer
                                     << "pageBlockerFrame";
    QTest::newRow("server list failed") << loginJson(true, true) << 502 << QByteArray("<html>down</html>")
                                        << "pageBlockerFrame";
    QTest::newRow("empty server list") << loginJson(true, true) << 200 << QByteArray("{\"servers\": []}")
                                       << "pageMainFrame";
}

void TestLoginFlow::noServerChosenKeepsTheRememberedOne()
{
    QFETCH(QByteArray, loginReply);
    QFETCH(int, serversStatus);
    QFETCH(QByteArray, serversReply);
    QFETCH(QString, page);
    storeMainWindowSettings(false, false, true, QStringLiteral("127.0.0.3"), corpTitle, product);
    QVERIFY(startAgain());
    service->setReply("POST", "/v1/login", jsonReply(loginReply));
    service->setReply("POST", "/v1/servers", jsonReply(serversReply, serversStatus));

    signIn(QStringLiteral("ivan@example.org"), QStringLiteral("pw"), false);

    QTRY_VERIFY(mainWindow()->isVisible());
    QTRY_COMPARE_WITH_TIMEOUT(mainPage(), page, 15000);
    // No row ever chooses a server, so connecting stays disabled.
    QVERIFY(!child<QPushButton>(mainWindow(), "pushButtonConnect")->isEnabled());
    QVERIFY(logOut());
    // The address remembered before the start survives a login that chose no server.
    QCOMPARE(loadMainWindowSetting(MainLastServer, corpTitle, product).toString(), QStringLiteral("127.0.0.3"));
    // Puts the default login reply back for the tests that follow.
    service->setReply("POST", "/v1/login", jsonReply(loginJson(true, true)));
}

void TestLoginFlow::closingTheLoginWindowWhileSigningInDropsTheAnswer_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("trayIcon");

    QTest::newRow("accepted, tray icon on: stays in the tray, the form comes back") << 200 << true;
    QTest::newRow("refused, tray icon on: no error box") << 401 << true;
    QTest::newRow("accepted, tray icon off: the program ends") << 200 << false;
}

void TestLoginFlow::closingTheLoginWindowWhileSigningInDropsTheAnswer()
{
    QFETCH(int, status);
    QFETCH(bool, trayIcon);
    // Forced on so that the stored tray-icon setting is honoured.
    harbolink::setSystemTrayAvailableForTesting(true);
    saveLoginSettings(QStringLiteral("bob@example.org"), QStringLiteral("hunter22"), true, corpTitle, product);
    storeMainWindowSettings(false, trayIcon, true, QString(), corpTitle, product);
    QVERIFY(startAgain());
    // The refused row sends "{}" with status 401.
    CannedReply late = jsonReply(status == 200 ? loginJson(true, true) : QByteArray("{}"), status);
    // 700 ms delay, so the window is closed while the request is still in flight.
    late.delayMs = 700;
    service->setReply("POST", "/v1/login", late);
    // One spy per outcome; together they must count exactly one answer, whichever it is.
    QSignalSpy answers(AppCoreInspector::networkManager(), &NetworkManager::loginResponceFinished);
    QSignalSpy failures(AppCoreInspector::networkManager(), &NetworkManager::loginErrorOccurred);
    const int quits = recorder.quitRequests();
    const int boxes = recorder.boxes().size();

    signIn(QStringLiteral("mallory@example.org"), QStringLiteral("typed"), true);
    // The animation frame shows that the login is in flight when the window is closed.
    QVERIFY(child<QWidget>(loginWindow(), "frameLoginAnimation")->isVisible());
    loginWindow()->close();

    // With the tray icon off, closing asks once to quit; with it on, no quit is requested.
    QCOMPARE(recorder.quitRequests(), trayIcon ? quits : quits + 1);
    QTRY_COMPARE_WITH_TIMEOUT(answers.count() + failures.count(), 1, 10000);
    // A short pause after the answer, so whatever handles it has run before the checks.
    QTest::qWait(100);
    // Nothing of the late answer is shown or stored.
    QVERIFY(!mainWindow()->isVisible());
    QVERIFY(!loginWindow()->isVisible());
    QCOMPARE(recorder.boxes().size(), boxes);
    QCOMPARE(loadLoginSetting(LoginUserName, corpTitle, product).toString(), QStringLiteral("bob@example.org"));
    QCOMPARE(loadLoginSetting(LoginPassword, corpTitle, product).toString(), QStringLiteral("hunter22"));
    QCOMPARE(loadLoginSetting(LoginRemember, corpTitle, product), QVariant(true));
    if (trayIcon) {
        // The Show action brings the login window back, filled from the untouched settings.
        AppCoreInspector::actionShow()->trigger();
        QVERIFY(formShows(QStringLiteral("bob@example.org"), QStringLiteral("hunter22"), true));
    }

    // The next tests start from a plain login window again.
    service->setReply("POST", "/v1/login", jsonReply(loginJson(true, true)));
    // Tray icon off and no last server are stored before the next start.
    storeMainWindowSettings(false, false, true, QString(), corpTitle, product);
    QVERIFY(startAgain());
}

void TestLoginFlow::tunnelErrorsAreNotReportedToTheService()
{
    // Neither the tunnel's error text nor the main window's report request has a receiver: nothing
    // of OpenVPN's output goes to the service without the user knowing.
    service->clearRequests();
    // Both signals are emitted by hand; within 300 ms the service must have received nothing at
    // all.
    emit AppCoreInspector::protocol()->serverError(QStringLiteral("AUTH: Received control message: AUTH_FAILED"));
    emit mainWindow()->reportRequest(QStringLiteral("127.0.0.1"), QStringLiteral("TLS handshake failed"));
    QTest::qWait(300);
    QVERIFY(service->requests().isEmpty());
}

void TestLoginFlow::escapeInTheMainWindowEndsTheProgramWithTheTrayOff()
{
    service->setReply("POST", "/v1/servers",
                      jsonReply(serversJson({{QStringLiteral("Frankfurt 1"), QStringLiteral("127.0.0.1"),
                                              service->url(QStringLiteral("/configs/fra1.ovpn")),
                                              service->url(QStringLiteral("/flags/de.png"))}})));
    QVERIFY(loginWindow()->isVisible());
    signIn(QStringLiteral("frank@example.org"), QStringLiteral("pw"), false);
    QTRY_VERIFY(mainWindow()->isVisible());
    QTRY_COMPARE_WITH_TIMEOUT(mainPage(), QStringLiteral("pageMainFrame"), 15000);
    QVERIFY(!AppCoreInspector::systemTray()->isVisible());
    const int quits = recorder.quitRequests();

    // With the tray icon off, Escape hides the main window and the program asks once to quit.
    QTest::keyClick(mainWindow(), Qt::Key_Escape);

    // No window and no tray icon: the program ends rather than running on unseen.
    QVERIFY(!mainWindow()->isVisible());
    QCOMPARE(recorder.quitRequests(), quits + 1);
    QCOMPARE(loadMainWindowSetting(MainLastServer, corpTitle, product).toString(), QStringLiteral("127.0.0.1"));
}

HARBOLINK_APPCORE_TEST_MAIN(TestLoginFlow)
#include "tst_loginflow.moc"
