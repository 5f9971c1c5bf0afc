/*
 * Drives a MainDialogWindow with Qt Test the way a user would, by mouse clicks, Tab and key
 * presses, and checks the signals it emits, the stacked pages it shows, its settings flags and the
 * web links it opens. Each test function has a _data table whose rows QFETCH reads. Each row
 * builds a fresh window, usually fills it through deliverServers or initialize, and shows it. In
 * most tests a Recorder is attached only after that setup, so the comparison covers the action
 * under test. Links are caught by routing the https scheme of QDesktopServices to a LinkRecorder
 * in init and undoing that in cleanup, so every row starts with an empty list of opened addresses.
 */
#include "LinkRecorder.h"
#include "MainWindowTestSupport.h"

#include <QApplication>
#include <QDesktopServices>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QStackedWidget>
#include <QUrl>
#include <QtTest>

using namespace harbolink::test;

namespace {

// Waits until the window system has exposed the window, so the clicks and key presses that follow
// reach a window that is on screen.
void showAndWait(MainDialogWindow &window)
{
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
}

// Moves the keyboard focus with Tab, as the user would, until the widget has it.
bool tabTo(MainDialogWindow &window, QWidget *target)
{
    // Focus and key events need the active window; if activation does not happen, false goes back
    // to the caller's QVERIFY.
    window.activateWindow();
    if (!QTest::qWaitForWindowActive(&window)) {
        return false;
    }
    // The cap of 30 presses makes a widget outside the Tab chain end the loop with false instead
    // of looping forever. Each key goes to whatever holds focus, or to the window when nothing
    // does, so every press moves on from the real focus position.
    for (int presses = 0; presses < 30 && !target->hasFocus(); ++presses) {
        QWidget *focus = QApplication::focusWidget();
        QTest::keyClick(focus ? focus : &window, Qt::Key_Tab);
    }
    return target->hasFocus();
}

// Clicks the centre of the row's visual rectangle on the viewport, which is where a QListWidget
// takes its mouse input, so the row has to be laid out in view.
void clickItem(QListWidget *list, int row)
{
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, list->visualItemRect(list->item(row)).center());
}

} // namespace

// The frame of the main window: closing and logging out, the blocker page, the menu, the
// settings switches and the web links.
class TestMainWindowFrame : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void closeHandling_data();
    void closeHandling();
    void sideMenuByKeyboard_data();
    void sideMenuByKeyboard();
    void secondInitializeKeepsTheMenu();
    void blocker_data();
    void blocker();
    void switches_data();
    void switches();
    void trafficSwitches_data();
    void trafficSwitches();
    void dnsSwitchStaysHidden_data();
    void dnsSwitchStaysHidden();
    void links_data();
    void links();
    void contentsBuiltWhenNeeded_data();
    void contentsBuiltWhenNeeded();

private:
    // Created in init and deleted in cleanup around every test run, so opened starts empty for
    // each data row.
    LinkRecorder *links_ = nullptr;
};

void TestMainWindowFrame::init()
{
    links_ = new LinkRecorder;
    // From here on, QDesktopServices::openUrl with any https address calls the recorder's open
    // slot instead of a browser, and the recorder keeps the address.
    QDesktopServices::setUrlHandler(QStringLiteral("https"), links_, "open");
}

void TestMainWindowFrame::cleanup()
{
    // The handler is removed before the recorder is deleted, so the registration never names a
    // deleted object.
    QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
    delete links_;
    links_ = nullptr;
}

// The first call that reaches a window built with Contents::WhenNeeded; each value selects one
// branch in contentsBuiltWhenNeeded.
enum class FirstUse { Initialize, Show, Connected, NewStats, BlockerMessage, ServerListError, TraySwitch };
// Registering the metatype lets the enum values travel through QTest::addColumn and QFETCH;
// CloseBy and LinkSource below need the same registration.
Q_DECLARE_METATYPE(FirstUse)

enum class CloseBy { TitleBar, EscapeKey, LoginAgain, LogOut, LogOutByKeyboard };
Q_DECLARE_METATYPE(CloseBy)

void TestMainWindowFrame::closeHandling_data()
{
    QTest::addColumn<CloseBy>("closeBy");
    // The signals in the order they are emitted. quitAction(true) and quitAction(false) tell apart
    // the two kinds of close that the row names describe: quitting or going to the tray, and
    // returning to the login window.
    QTest::addColumn<QStringList>("signalsSent");

    QTest::newRow("title-bar close quits or goes to the tray")
        << CloseBy::TitleBar << QStringList{"saveSettingsAction", "quitAction(true)"};
    // Escape has to give exactly the same signals as the title-bar close.
    QTest::newRow("Escape is the title-bar close: nothing runs on unseen")
        << CloseBy::EscapeKey << QStringList{"saveSettingsAction", "quitAction(true)"};
    QTest::newRow("Login again returns to the login window")
        << CloseBy::LoginAgain << QStringList{"saveSettingsAction", "quitAction(false)"};
    // Only the log-out rows start with tryToDisconect, and it comes before the settings are saved.
    QTest::newRow("Log out stops the tunnel and returns to the login window")
        << CloseBy::LogOut << QStringList{"tryToDisconect", "saveSettingsAction", "quitAction(false)"};
    QTest::newRow("Log out reached with Tab and chosen with Return")
        << CloseBy::LogOutByKeyboard << QStringList{"tryToDisconect", "saveSettingsAction", "quitAction(false)"};
}

void TestMainWindowFrame::closeHandling()
{
    QFETCH(CloseBy, closeBy);
    QFETCH(QStringList, signalsSent);

    MainDialogWindow window;
    if (closeBy == CloseBy::LoginAgain) {
        // Blocked, so no server is ever chosen: the remembered one must survive the close.
        window.initialize(sampleStartupInfo(), {{QStringLiteral("message"), QStringLiteral("Expired")}}, {}, false,
                          false, false, QStringLiteral("kept.example.test"));
    } else {
        // With 80ms against 20ms, b.example.test becomes the current server, and the final check
        // expects it as the hostname remembered after the close.
        deliverServers(window, {"a.example.test", "b.example.test"}, {"80ms", "20ms"});
    }
    showAndWait(window);
    // Created after setup, so the server-choice signals from deliverServers stay out of the
    // comparison.
    Recorder log(&window);

    switch (closeBy) {
    case CloseBy::TitleBar:
        QVERIFY(!window.close()); // the event is ignored: the window is hidden, not closed
        break;
    case CloseBy::EscapeKey:
        QTest::keyClick(&window, Qt::Key_Escape);
        break;
    case CloseBy::LoginAgain:
        QTest::mouseClick(child<QPushButton>(window, "pushButtonLogOut"), Qt::LeftButton);
        break;
    case CloseBy::LogOut:
        // Row 0 is the only item of the log-out list, Log out, as secondInitializeKeepsTheMenu
        // checks.
        clickItem(child<QListWidget>(window, "listWidgetLogOut"), 0);
        break;
    case CloseBy::LogOutByKeyboard:
        QVERIFY(tabTo(window, child<QListWidget>(window, "listWidgetLogOut")));
        // tabTo has just made the list the focus widget, so Return goes to it and acts on its
        // current row.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        break;
    }

    QCOMPARE(log.entries(), signalsSent);
    QVERIFY(window.isHidden());
    // The hostname remembered at close follows the current server. The blocked LoginAgain row
    // chose no server, so it keeps the hostname that was passed to initialize.
    QCOMPARE(window.lastServerHostname(),
             closeBy == CloseBy::LoginAgain ? QStringLiteral("kept.example.test") : QStringLiteral("b.example.test"));
}

void TestMainWindowFrame::sideMenuByKeyboard_data()
{
    // The keys to press on the menu, in order. They are stored as ints and cast back to Qt::Key in
    // the test.
    QTest::addColumn<QList<int>>("keys");
    QTest::addColumn<int>("row");
    QTest::addColumn<QString>("page");
    // An empty address means no link may open.
    QTest::addColumn<QString>("address");

    const StartupInfo info = sampleStartupInfo();
    const int down = Qt::Key_Down;
    QTest::newRow("Down shows Settings") << QList<int>{down} << 1 << "pageSettings" << QString();
    QTest::newRow("Down twice shows About") << QList<int>{down, down} << 2 << "pageAbout" << QString();
    QTest::newRow("Down then Up comes back to Servers")
        << QList<int>{down, Qt::Key_Up} << 0 << "pageServers" << QString();
    // Rows 3 and 4 open a link instead of a page, so the stack stays on the last page that was
    // passed, About at row 2.
    QTest::newRow("on Help the page passed last stays, Return opens support")
        << QList<int>{down, down, down, down, Qt::Key_Return} << 4 << "pageAbout" << info.value("support");
    QTest::newRow("on My profile keypad Enter opens account")
        << QList<int>{down, down, down, Qt::Key_Enter} << 3 << "pageAbout" << info.value("account");
}

void TestMainWindowFrame::sideMenuByKeyboard()
{
    QFETCH(QList<int>, keys);
    QFETCH(int, row);
    QFETCH(QString, page);
    QFETCH(QString, address);

    MainDialogWindow window;
    deliverServers(window, {"a.example.test"}, {"80ms"});
    showAndWait(window);
    Recorder log(&window);
    auto *menu = child<QListWidget>(window, "listWidgetMenuItems");
    QVERIFY(tabTo(window, menu));
    // Once focused, the menu starts on row 0, Servers, so the key counts in the data are counted
    // from there.
    QCOMPARE(menu->currentRow(), 0);

    for (const int key : keys) {
        // Keypad Enter is sent with KeypadModifier, so the My profile row covers that key as well
        // as Return.
        QTest::keyClick(menu, Qt::Key(key), key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier);
    }

    QCOMPARE(menu->currentRow(), row);
    QCOMPARE(currentPage(window, "stackedWidgetMainFrame"), page);
    const QList<QUrl> expected = address.isEmpty() ? QList<QUrl>() : QList<QUrl>{QUrl(address)};
    // QTRY_COMPARE keeps processing events until the list matches or time runs out, so a link
    // opened after the key press returns is still seen.
    QTRY_COMPARE(links_->opened, expected);
    // Return on a page row neither closes the window nor signs out.
    QVERIFY(window.isVisible());
    QVERIFY(log.entries().isEmpty());
}

void TestMainWindowFrame::secondInitializeKeepsTheMenu()
{
    MainDialogWindow window;
    deliverServers(window, {"a.example.test"}, {"80ms"});
    // Delivering twice runs setup on the same window a second time; the menus must not gain
    // duplicate items.
    deliverServers(window, {"a.example.test"}, {"80ms"});

    const auto texts = [](const QListWidget *list) {
        QStringList result;
        for (int row = 0; row < list->count(); ++row) {
            result.append(list->item(row)->text());
        }
        return result;
    };
    // Five menu rows in this fixed order. The row numbers used elsewhere in this file rely on it:
    // 1 Settings, 2 About, 3 My profile, 4 Help.
    QCOMPARE(texts(child<QListWidget>(window, "listWidgetMenuItems")),
             QStringList({"Servers", "Settings", "About", "My profile", "Help"}));
    QCOMPARE(texts(child<QListWidget>(window, "listWidgetLogOut")), QStringList({"Log out"}));
}

void TestMainWindowFrame::blocker_data()
{
    QTest::addColumn<LoginFlags>("flags");
    QTest::addColumn<QString>("page");
    QTest::addColumn<int>("requests");

    // Only login and connection both granted leads to the loading page and one server list
    // request. A false flag or a missing one shows the blocker page and requests nothing.
    QTest::newRow("may log in but not connect: blocked")
        << LoginFlags{{"login", true}, {"connection", false}} << "pageBlockerFrame" << 0;
    QTest::newRow("no login key: blocked") << LoginFlags{{"connection", true}} << "pageBlockerFrame" << 0;
    QTest::newRow("no flags at all: blocked") << LoginFlags{} << "pageBlockerFrame" << 0;
    QTest::newRow("both granted: loading, list requested") << accessGranted() << "pageLoadMetadata" << 1;
}

void TestMainWindowFrame::blocker()
{
    QFETCH(LoginFlags, flags);
    QFETCH(QString, page);
    QFETCH(int, requests);

    MainDialogWindow window;
    // Attached before initialize, because a granted login sends serverListRequest from inside that
    // call.
    Recorder log(&window);
    const QString message = QStringLiteral("Your plan does not include VPN access.");
    window.initialize(sampleStartupInfo(), {{QStringLiteral("message"), message}}, flags, false, false, false,
                      QString());

    QCOMPARE(currentPage(window, "stackedWidgetMainWindow"), page);
    QCOMPARE(log.entries().count(QStringLiteral("serverListRequest")), requests);
    // The message label is checked only on blocked rows, where the blocker page is the one shown.
    if (page == QLatin1String("pageBlockerFrame")) {
        QCOMPARE(child<QLabel>(window, "labelBlockerMessage")->text(), message);
    }
}

void TestMainWindowFrame::switches_data()
{
    QTest::addColumn<bool>("autorun");
    // The stored state passed to initialize. In each row the switch under test starts opposite to
    // what its button does, and the other switch holds the other value, so a click that leaked
    // into the wrong flag would show.
    QTest::addColumn<bool>("trayIcon");
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("stack");
    // The settings flag the click changes; every other flag must keep its earlier value.
    QTest::addColumn<QString>("key");
    QTest::addColumn<bool>("value");
    QTest::addColumn<QString>("pageBefore");
    QTest::addColumn<QString>("pageAfter");

    QTest::newRow("Run on startup: on to off") << true << false << "pushButtonDisableAutorun"
                                               << "stackedWidgetAutorun"
                                               << "autorun" << false << "pageAutorunEnabled"
                                               << "pageAutorunDisabled";
    QTest::newRow("Run on startup: off to on") << false << true << "pushButtonEnableAutorun"
                                               << "stackedWidgetAutorun"
                                               << "autorun" << true << "pageAutorunDisabled"
                                               << "pageAutorunEnabled";
    QTest::newRow("Show tray icon: on to off") << false << true << "pushButtonDisableTrayIcon"
                                               << "stackedWidgetTrayIcon"
                                               << "trayicon" << false << "pageEnabledTrayIcon"
                                               << "pageDisabledTrayIcon";
    QTest::newRow("Show tray icon: off to on") << true << false << "pushButtonEnableTrayIcon"
                                               << "stackedWidgetTrayIcon"
                                               << "trayicon" << true << "pageDisabledTrayIcon"
                                               << "pageEnabledTrayIcon";
}

void TestMainWindowFrame::switches()
{
    QFETCH(bool, autorun);
    QFETCH(bool, trayIcon);
    QFETCH(QString, button);
    QFETCH(QString, stack);
    QFETCH(QString, key);
    QFETCH(bool, value);
    QFETCH(QString, pageBefore);
    QFETCH(QString, pageAfter);

    MainDialogWindow window;
    // The autorun and trayIcon arguments set the stored switches. The next bool, false here, is
    // the one dnsSwitchStaysHidden varies and reads back as the dns flag.
    window.initialize(sampleStartupInfo(), {}, accessGranted(), autorun, trayIcon, false, QString());
    window.processServerList();
    showAndWait(window);
    // Row 1 of the menu is Settings.
    clickItem(child<QListWidget>(window, "listWidgetMenuItems"), 1);
    QCOMPARE(currentPage(window, "stackedWidgetMainFrame"), QStringLiteral("pageSettings"));
    // Taken before the Recorder exists and before the click, so every flag can be compared
    // afterwards.
    const QMap<QString, bool> before = window.settingsFlags();
    QCOMPARE(currentPage(window, qPrintable(stack)), pageBefore);

    Recorder log(&window);
    QTest::mouseClick(child<QPushButton>(window, qPrintable(button)), Qt::LeftButton);

    // Exactly one save per click, and no other signal.
    QCOMPARE(log.entries(), QStringList({"saveSettingsAction"}));
    QCOMPARE(currentPage(window, qPrintable(stack)), pageAfter);
    QMap<QString, bool> expected = before;
    // For the first row, before has autorun true, and expected changes only that flag to false,
    // leaving trayicon and the rest as they were.
    expected[key] = value;
    QCOMPARE(window.settingsFlags(), expected);
}

void TestMainWindowFrame::trafficSwitches_data()
{
    QTest::addColumn<bool>("block");     // as stored
    QTest::addColumn<bool>("allowLan");  // as stored
    QTest::addColumn<QString>("button"); // clicked; empty: none
    QTest::addColumn<bool>("blockAfter");
    QTest::addColumn<bool>("allowLanAfter");

    QTest::newRow("both on, as by default") << true << true << QString() << true << true;
    QTest::newRow("local network blocked too") << true << false << QString() << true << false;
    // Allow local network keeps its stored true even while it is hidden because blocking is off.
    QTest::newRow("blocking off hides the local network") << false << true << QString() << false << true;
    QTest::newRow("turning blocking off") << true << true << "pushButtonDisableBlockTraffic" << false << true;
    // Turning blocking on shows the local network switch again, still on its stored false.
    QTest::newRow("turning blocking on again") << false << false << "pushButtonEnableBlockTraffic" << true << false;
    QTest::newRow("blocking the local network")
        << true << true << "pushButtonDisableAllowLocalNetwork" << true << false;
    QTest::newRow("allowing the local network") << true << false << "pushButtonEnableAllowLocalNetwork" << true << true;
}

void TestMainWindowFrame::trafficSwitches()
{
    QFETCH(bool, block);
    QFETCH(bool, allowLan);
    QFETCH(QString, button);
    QFETCH(bool, blockAfter);
    QFETCH(bool, allowLanAfter);

    MainDialogWindow window;
    // Set before initialize, because initialize takes no arguments for these two switches.
    window.setTrafficSwitches(block, allowLan);
    // The sixth argument, true, comes back as the dns flag checked at the end.
    window.initialize(sampleStartupInfo(), {}, accessGranted(), false, false, true, QString());
    window.processServerList();
    showAndWait(window);
    clickItem(child<QListWidget>(window, "listWidgetMenuItems"), 1);
    QCOMPARE(child<QLabel>(window, "labelBlockTraffic")->text(), QStringLiteral("Block traffic outside the VPN"));
    QCOMPARE(child<QLabel>(window, "labelAllowLocalNetwork")->text(), QStringLiteral("Allow local network"));

    Recorder log(&window);
    if (!button.isEmpty()) {
        QTest::mouseClick(child<QPushButton>(window, qPrintable(button)), Qt::LeftButton);
    }
    // A row without a button must emit nothing, which shows that opening the Settings page alone
    // does not save anything.
    QCOMPARE(log.entries(), button.isEmpty() ? QStringList() : QStringList({"saveSettingsAction"}));

    QCOMPARE(currentPage(window, "stackedWidgetBlockTraffic"),
             blockAfter ? QStringLiteral("pageEnabledBlockTraffic") : QStringLiteral("pageDisabledBlockTraffic"));
    QCOMPARE(currentPage(window, "stackedWidgetAllowLocalNetwork"),
             allowLanAfter ? QStringLiteral("pageEnabledAllowLocalNetwork")
                           : QStringLiteral("pageDisabledAllowLocalNetwork"));
    // These visibility checks depend on the Settings page being shown, which the click on row 1
    // did; widgets on a hidden page report false.
    QVERIFY(child<QWidget>(window, "labelBlockTraffic")->isVisible());
    QVERIFY(child<QWidget>(window, "stackedWidgetBlockTraffic")->isVisible());
    // The local network is offered only while traffic is blocked.
    QCOMPARE(child<QWidget>(window, "labelAllowLocalNetwork")->isVisible(), blockAfter);
    QCOMPARE(child<QWidget>(window, "stackedWidgetAllowLocalNetwork")->isVisible(), blockAfter);

    const QMap<QString, bool> flags = window.settingsFlags();
    // The default given to value is the opposite of the expected value, so a missing key fails the
    // comparison instead of passing by accident.
    QCOMPARE(flags.value(QStringLiteral("blocktraffic"), !blockAfter), blockAfter);
    QCOMPARE(flags.value(QStringLiteral("allowlan"), !allowLanAfter), allowLanAfter);
    QCOMPARE(flags.value(QStringLiteral("dns")), true);
}

void TestMainWindowFrame::dnsSwitchStaysHidden_data()
{
    QTest::addColumn<bool>("setDns");
    QTest::newRow("stored on") << true;
    QTest::newRow("stored off") << false;
}

void TestMainWindowFrame::dnsSwitchStaysHidden()
{
    QFETCH(bool, setDns);

    MainDialogWindow window;
    window.initialize(sampleStartupInfo(), {}, accessGranted(), true, true, setDns, QString());
    window.processServerList();
    showAndWait(window);
    clickItem(child<QListWidget>(window, "listWidgetMenuItems"), 1);

    // Whatever is stored, the DNS stack stays on its disabled page, and its label and both buttons
    // stay hidden.
    QCOMPARE(currentPage(window, "stackedWidgetSetDNS"), QStringLiteral("pageDisabledSetDNS"));
    for (const char *name : {"labelSetDNS", "pushButtonEnableSetDNS", "pushButtonDisableSetDNS"}) {
        QVERIFY2(!child<QWidget>(window, name)->isVisible(), name);
    }
    // A visible autorun label proves the Settings page is on screen, so the hidden checks above
    // are not just the result of a hidden page.
    QVERIFY(child<QWidget>(window, "labelAutorun")->isVisible());
    QCOMPARE(window.settingsFlags().value(QStringLiteral("dns")), setDns);
    // value returns false for a missing key, which would let the stored-off row pass by accident;
    // contains rules that out.
    QVERIFY(window.settingsFlags().contains(QStringLiteral("dns")));
}

// Whether the link comes from clicking a menu row or from the address label on the About page.
enum class LinkSource { MenuRow, AboutDomain };
Q_DECLARE_METATYPE(LinkSource)

void TestMainWindowFrame::links_data()
{
    QTest::addColumn<LinkSource>("source");
    QTest::addColumn<int>("row");
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("page");

    const StartupInfo info = sampleStartupInfo();
    // The link rows leave the stack on Servers, the page shown at start.
    QTest::newRow("Help opens support, page stays")
        << LinkSource::MenuRow << 4 << info.value("support") << "pageServers";
    QTest::newRow("My profile opens account, page stays")
        << LinkSource::MenuRow << 3 << info.value("account") << "pageServers";
    QTest::newRow("Servers opens nothing") << LinkSource::MenuRow << 0 << QString() << "pageServers";
    QTest::newRow("Settings opens nothing") << LinkSource::MenuRow << 1 << QString() << "pageSettings";
    QTest::newRow("about page link opens the domain")
        << LinkSource::AboutDomain << 2 << info.value("domain") << "pageAbout";
}

void TestMainWindowFrame::links()
{
    QFETCH(LinkSource, source);
    QFETCH(int, row);
    QFETCH(QString, address);
    QFETCH(QString, page);

    MainDialogWindow window;
    deliverServers(window, {"a.example.test"}, {"80ms"});
    showAndWait(window);
    auto *menu = child<QListWidget>(window, "listWidgetMenuItems");
    // For AboutDomain, row 2 first shows About, and the domain label then gets a click of its own.
    clickItem(menu, row);

    if (source == LinkSource::AboutDomain) {
        // Showing the About page alone opens nothing; only the click on the label does.
        QVERIFY(links_->opened.isEmpty());
        auto *domain = child<QLabel>(window, "labelAboutDomain");
        QVERIFY(domain->text().contains(QStringLiteral(">https://www2.example.test<")));
        // The link text starts after the label's indent.
        QTest::mouseClick(domain, Qt::LeftButton, Qt::NoModifier, QPoint(domain->indent() + 12, domain->height() / 2));
    }

    const QList<QUrl> expected = address.isEmpty() ? QList<QUrl>() : QList<QUrl>{QUrl(address)};
    QTRY_COMPARE(links_->opened, expected);
    // The clicked row stays current even when it only opened a link.
    QCOMPARE(menu->currentRow(), row);
    QCOMPARE(currentPage(window, "stackedWidgetMainFrame"), page);
}

void TestMainWindowFrame::contentsBuiltWhenNeeded_data()
{
    QTest::addColumn<FirstUse>("firstUse");
    // An empty pageShown means the row does not check which page is current.
    QTest::addColumn<QString>("pageShown");

    QTest::newRow("initialize with access") << FirstUse::Initialize << QStringLiteral("pageLoadMetadata");
    QTest::newRow("shown before anything else") << FirstUse::Show << QString();
    QTest::newRow("tunnel up") << FirstUse::Connected << QString();
    QTest::newRow("byte counts") << FirstUse::NewStats << QString();
    QTest::newRow("blocker message") << FirstUse::BlockerMessage << QString();
    // A server list error leads to the blocker page.
    QTest::newRow("server list error") << FirstUse::ServerListError << QStringLiteral("pageBlockerFrame");
    QTest::newRow("tray switch offered") << FirstUse::TraySwitch << QString();
}

// Built to wait, the window has no contents until it is used or shown; from then on it is the
// window that was built at construction.
void TestMainWindowFrame::contentsBuiltWhenNeeded()
{
    QFETCH(FirstUse, firstUse);
    QFETCH(QString, pageShown);

    // WhenNeeded holds back building, so right after construction the window has no child widgets
    // at all.
    MainDialogWindow window(nullptr, MainDialogWindow::Contents::WhenNeeded);
    QVERIFY(!window.findChild<QStackedWidget *>(QStringLiteral("stackedWidgetMainWindow")));
    QVERIFY(window.findChildren<QWidget *>().isEmpty());

    switch (firstUse) {
    case FirstUse::Initialize:
        window.initialize(sampleStartupInfo(), {}, accessGranted(), false, false, false, QString());
        break;
    case FirstUse::Show:
        showAndWait(window);
        break;
    case FirstUse::Connected:
        window.connected();
        // A session just started shows less than ten seconds, so the check leaves only the last
        // digit open.
        QVERIFY(child<QLabel>(window, "labelSessionTime")->text().startsWith(QStringLiteral("Session time: 00:00:0")));
        window.disconnected();
        break;
    case FirstUse::NewStats:
        feed(window, everySecond(3));
        QCOMPARE(child<QLabel>(window, "labelSent")->text(), QStringLiteral("Sent: 0 MB"));
        break;
    case FirstUse::BlockerMessage:
        window.setBlockerMessage(QStringLiteral("Come back later"));
        QCOMPARE(child<QLabel>(window, "labelBlockerMessage")->text(), QStringLiteral("Come back later"));
        break;
    case FirstUse::ServerListError:
        window.serverListErrorOcured();
        break;
    case FirstUse::TraySwitch:
        // Offering the tray switch with false must hide its label, even on contents built by this
        // very call.
        window.offerTraySwitch(false);
        QVERIFY(child<QWidget>(window, "labelTrayIcon")->isHidden());
        break;
    }

    QVERIFY(window.findChild<QStackedWidget *>(QStringLiteral("stackedWidgetMainWindow")));
    if (!pageShown.isEmpty()) {
        QCOMPARE(currentPage(window, "stackedWidgetMainWindow"), pageShown);
    }
    // The chart is there with its two series and axes, as in a window built at once.
    const Chart chart = chartOf(window);
    QVERIFY(chart.sent && chart.received && chart.time && chart.rate);
    // Asked again, nothing is built twice.
    const QList<QWidget *> built = window.findChildren<QWidget *>();
    // Calling buildContents again must leave the same widget pointers, in the same order.
    window.buildContents();
    QCOMPARE(window.findChildren<QWidget *>(), built);

    // And it works as one: a granted login asks for the servers.
    Recorder log(&window);
    // Sent after the first-use call, a granted initialize still emits exactly one
    // serverListRequest, as on a window built at once.
    window.initialize(sampleStartupInfo(), {}, accessGranted(), false, false, false, QString());
    QCOMPARE(log.entries(), QStringList{QStringLiteral("serverListRequest")});
}

QTEST_MAIN(TestMainWindowFrame)
#include "tst_mainwindowframe.moc"
