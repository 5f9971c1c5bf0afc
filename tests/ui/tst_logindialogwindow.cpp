/*
 * These tests drive the sign-in window the way its controller does. init builds a new window for
 * each test, fills it through initWindow, and sends https addresses given to QDesktopServices to a
 * UrlRecorder instead of a browser; cleanup removes that route and destroys the window. The tests
 * press the sign-in button, press Return or keypad Enter, close the window or press Escape, and
 * activate the link widgets. They then check the makeLoginRequest and quitAction signals,
 * loginData, which frames are visible and which addresses were recorded. The last test covers a
 * window whose contents are built only once it is filled or shown.
 */
#include "WidgetFinder.h"
#include "ui/LoginDialogWindow.h"

#include <QCheckBox>
#include <QDesktopServices>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

#include <memory>

// Records the addresses that the window asks the browser to open.
class UrlRecorder : public QObject
{
    Q_OBJECT

public:
    // The addresses are kept in the order they were opened. init clears them because the recorder
    // outlives each test.
    QList<QUrl> urls;

public slots:
    // QDesktopServices calls this by the slot name "open" with one QUrl. Renaming it or changing
    // its signature breaks the route.
    void open(const QUrl &url) { urls.append(url); }
};

// The sign-in window as the controller drives it: filled by initWindow, read back after the
// sign-in press, closed before or after signing in.
class TestLoginDialogWindow : public QObject
{
    Q_OBJECT

private slots:
    // QtTest runs this before each test function and before each data row.
    void init();
    void cleanup();

    void returnEqualsSignInClick_data();
    void returnEqualsSignInClick();
    void onlyTheUserNameIsStripped_data();
    void onlyTheUserNameIsStripped();
    void emptyFieldsStillRequestLogin();
    void closingTellsWhetherToQuit_data();
    void closingTellsWhetherToQuit();
    void linksOpenTheirAddresses_data();
    void linksOpenTheirAddresses();
    void onlyHttpsLinksAreOpened_data();
    void onlyHttpsLinksAreOpened();
    void formBuiltWhenNeeded_data();
    void formBuiltWhenNeeded();

private:
    // It holds the title and four https addresses. The forgot_password address contains a space,
    // which comes out as %20 once encoded.
    static StartupInfo startupInfo();
    // Finds a widget of the current window by object name.
    template <typename T> T *child(const char *name) const { return harbolink::test::child<T>(*window, name); }
    void showAndActivate();
    // Clicks the button, or activates the link of the label, of that name.
    void activate(const QString &widget);

    // This is a unique_ptr so that init can build a new window and cleanup can destroy it for each
    // test.
    std::unique_ptr<LoginDialogWindow> window;
    UrlRecorder recorder;
};

StartupInfo TestLoginDialogWindow::startupInfo()
{
    StartupInfo info;
    info.insert(QStringLiteral("app_title"), QStringLiteral("Harbo VPN"));
    info.insert(QStringLiteral("signup"), QStringLiteral("https://www.example.test/signup"));
    info.insert(QStringLiteral("forgot_password"), QStringLiteral("https://www.example.test/forgot password"));
    info.insert(QStringLiteral("download"), QStringLiteral("https://www.example.test/download"));
    info.insert(QStringLiteral("account"), QStringLiteral("https://www.example.test/account"));
    return info;
}

void TestLoginDialogWindow::init()
{
    window = std::make_unique<LoginDialogWindow>();
    // The last argument checks remember-me, and the test reads it back as checked.
    window->initWindow(startupInfo(), QStringLiteral("user@example.test"), QStringLiteral("secret"), true);
    recorder.urls.clear();
    // From here on, every https address the window opens reaches recorder.open and not the system.
    QDesktopServices::setUrlHandler(QStringLiteral("https"), &recorder, "open");
}

void TestLoginDialogWindow::cleanup()
{
    // Removes the route that init registered, before the window goes away.
    QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
    window.reset();
}

void TestLoginDialogWindow::showAndActivate()
{
    window->show();
    window->activateWindow();
    // The test fails here if the window does not become active within QtTest's default wait.
    QVERIFY(QTest::qWaitForWindowActive(window.get()));
}

void TestLoginDialogWindow::returnEqualsSignInClick_data()
{
    // A key of 0 selects the mouse-click row. Keypad Enter rows carry KeypadModifier, as a real
    // keypad sends.
    QTest::addColumn<int>("key"); // 0: the button is clicked
    QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
    QTest::addColumn<QString>("field");

    QTest::newRow("sign-in button clicked") << 0 << Qt::KeyboardModifiers() << QStringLiteral("lineEditPassword");
    QTest::newRow("Return pressed in the password field")
        << int(Qt::Key_Return) << Qt::KeyboardModifiers() << QStringLiteral("lineEditPassword");
    QTest::newRow("keypad Enter pressed in the password field")
        << int(Qt::Key_Enter) << Qt::KeyboardModifiers(Qt::KeypadModifier) << QStringLiteral("lineEditPassword");
    QTest::newRow("keypad Enter pressed in the user-name field")
        << int(Qt::Key_Enter) << Qt::KeyboardModifiers(Qt::KeypadModifier) << QStringLiteral("lineEditUsername");
}

void TestLoginDialogWindow::returnEqualsSignInClick()
{
    QFETCH(int, key);
    QFETCH(Qt::KeyboardModifiers, modifiers);
    QFETCH(QString, field);
    showAndActivate();

    auto *form = child<QFrame>("frameRegisterAndLoginZone");
    auto *busy = child<QFrame>("frameLoginAnimation");
    QVERIFY(form->isVisible());
    QVERIFY(!busy->isVisible());
    QCOMPARE(window->windowTitle(), QStringLiteral("Harbo VPN"));
    QCOMPARE(child<QLabel>("labelAppName")->text(), QStringLiteral("Harbo VPN"));
    QVERIFY(child<QCheckBox>("checkBoxRemeberMe")->isChecked());

    // Unchecking before the press shows that isRememberMe reads the box at press time, not the
    // value initWindow set.
    child<QCheckBox>("checkBoxRemeberMe")->setChecked(false);
    QSignalSpy requests(window.get(), &LoginDialogWindow::makeLoginRequest);
    // The key goes straight to the focused field, so the test covers both the user-name field and
    // the password field.
    if (key != 0) {
        auto *edit = window->findChild<QLineEdit *>(field);
        edit->setFocus();
        QTest::keyClick(edit, Qt::Key(key), modifiers);
    } else {
        QTest::mouseClick(child<QPushButton>("pushButtonSingIn"), Qt::LeftButton);
    }
    QTRY_COMPARE(requests.count(), 1);

    // After the press the form hides and the busy frame shows at (0,132).
    QVERIFY(!form->isVisible());
    QVERIFY(busy->isVisible());
    QCOMPARE(busy->pos(), QPoint(0, 132));
    QCOMPARE(child<QLabel>("labelSingingIn")->text(), QStringLiteral("Singing in..."));
    QCOMPARE(window->loginData().value(QStringLiteral("username")), QStringLiteral("user@example.test"));
    QCOMPARE(window->loginData().value(QStringLiteral("password")), QStringLiteral("secret"));
    QVERIFY(!window->isRememberMe());

    // A refused login brings the form back through initWindow.
    window->initWindow(startupInfo(), QStringLiteral("user@example.test"), QString(), false);
    QVERIFY(form->isVisible());
    QVERIFY(!busy->isVisible());
    QVERIFY(child<QLineEdit>("lineEditPassword")->text().isEmpty());
}

void TestLoginDialogWindow::onlyTheUserNameIsStripped_data()
{
    QTest::addColumn<QString>("typedName");
    QTest::addColumn<QString>("typedPassword");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("password");

    QTest::newRow("spaces around and inside: the password keeps them")
        << QStringLiteral("  user @example.test ") << QStringLiteral(" pass word ")
        << QStringLiteral("user@example.test") << QStringLiteral(" pass word ");
    QTest::newRow("pasted with a line break at the end")
        << QStringLiteral("user@example.test\n") << QStringLiteral("secret") << QStringLiteral("user@example.test")
        << QStringLiteral("secret");
    QTest::newRow("line breaks and spaces mixed in the user name")
        << QStringLiteral("\n user@\nexample.test \n") << QStringLiteral("s e c r e t")
        << QStringLiteral("user@example.test") << QStringLiteral("s e c r e t");
    QTest::newRow("password of spaces only") << QStringLiteral("user@example.test") << QStringLiteral("   ")
                                             << QStringLiteral("user@example.test") << QStringLiteral("   ");
    QTest::newRow("other characters kept") << QStringLiteral("user+vpn@example.test") << QStringLiteral("p\"a\\s$s\t!")
                                           << QStringLiteral("user+vpn@example.test") << QStringLiteral("p\"a\\s$s\t!");
}

void TestLoginDialogWindow::onlyTheUserNameIsStripped()
{
    QFETCH(QString, typedName);
    QFETCH(QString, typedPassword);
    QFETCH(QString, name);
    QFETCH(QString, password);

    // setText fills the fields without the window being shown, and click() works on the hidden
    // button.
    child<QLineEdit>("lineEditUsername")->setText(typedName);
    child<QLineEdit>("lineEditPassword")->setText(typedPassword);
    QSignalSpy requests(window.get(), &LoginDialogWindow::makeLoginRequest);
    child<QPushButton>("pushButtonSingIn")->click();

    // No QTRY here, because the click emits the request before it returns.
    QCOMPARE(requests.count(), 1);
    QCOMPARE(window->loginData().value(QStringLiteral("username")), name);
    QCOMPARE(window->loginData().value(QStringLiteral("password")), password);
}

void TestLoginDialogWindow::emptyFieldsStillRequestLogin()
{
    child<QLineEdit>("lineEditUsername")->clear();
    child<QLineEdit>("lineEditPassword")->clear();
    QSignalSpy requests(window.get(), &LoginDialogWindow::makeLoginRequest);
    child<QPushButton>("pushButtonSingIn")->click();

    // Empty fields are not blocked: the request still goes out, and both keys are present with
    // empty values.
    QCOMPARE(requests.count(), 1);
    const QMap<QString, QString> data = window->loginData();
    QVERIFY(data.contains(QStringLiteral("username")));
    QVERIFY(data.contains(QStringLiteral("password")));
    QVERIFY(data.value(QStringLiteral("username")).isEmpty());
    QVERIFY(data.value(QStringLiteral("password")).isEmpty());
}

void TestLoginDialogWindow::closingTellsWhetherToQuit_data()
{
    QTest::addColumn<bool>("signInFirst");
    QTest::addColumn<bool>("byEscapeKey");
    QTest::addColumn<bool>("needExit");

    // needExit is true only when the window is closed before the sign-in press, whether by close()
    // or by Escape.
    QTest::newRow("closed before signing in") << false << false << true;
    QTest::newRow("closed after the sign-in press") << true << false << false;
    QTest::newRow("Escape before signing in") << false << true << true;
    QTest::newRow("Escape after the sign-in press") << true << true << false;
}

void TestLoginDialogWindow::closingTellsWhetherToQuit()
{
    QFETCH(bool, signInFirst);
    QFETCH(bool, byEscapeKey);
    QFETCH(bool, needExit);
    showAndActivate();

    if (signInFirst) {
        // Checking that loginData is filled first makes the emptiness at the end a proof that
        // closing cleared it.
        child<QPushButton>("pushButtonSingIn")->click();
        QCOMPARE(window->loginData().value(QStringLiteral("username")), QStringLiteral("user@example.test"));
    }
    QSignalSpy quits(window.get(), &LoginDialogWindow::quitAction);
    if (byEscapeKey) {
        QTest::keyClick(window.get(), Qt::Key_Escape);
    } else {
        window->close();
    }

    QCOMPARE(quits.count(), 1);
    // quitAction carries one bool, and the test compares it with needExit.
    QCOMPARE(quits.first().first().toBool(), needExit);
    QVERIFY(window->isHidden());
    // Closing the window, either way, leaves no login data behind.
    QVERIFY(window->loginData().isEmpty());
}

void TestLoginDialogWindow::linksOpenTheirAddresses_data()
{
    QTest::addColumn<QString>("widget");
    QTest::addColumn<QString>("address");

    QTest::newRow("Create account") << QStringLiteral("pushButtonCreateAccount")
                                    << QStringLiteral("https://www.example.test/signup");
    // The space in the configured address is compared in its encoded form, %20, because the URL is
    // printed FullyEncoded.
    QTest::newRow("Forgot password") << QStringLiteral("labelForgotPassword")
                                     << QStringLiteral("https://www.example.test/forgot%20password");
    QTest::newRow("App Store") << QStringLiteral("pushButtonIos")
                               << QStringLiteral("https://www.example.test/download");
    QTest::newRow("Google Play") << QStringLiteral("pushButtonAndroid")
                                 << QStringLiteral("https://www.example.test/download");
}

void TestLoginDialogWindow::activate(const QString &widget)
{
    // A widget that is a QLabel is treated as the link label. Any other name must be a
    // QPushButton, or QVERIFY fails.
    if (auto *label = window->findChild<QLabel *>(widget)) {
        // The label's own link target is ignored; the service's address is opened.
        QVERIFY(label->text().contains(QStringLiteral("Forgot Your<br/> Password?")));
        // The signal is emitted by hand with an anchor. The test checks that the window opens the
        // configured address instead.
        emit label->linkActivated(QStringLiteral("#forgot_your_password"));
    } else {
        auto *button = window->findChild<QPushButton *>(widget);
        QVERIFY(button);
        QTest::mouseClick(button, Qt::LeftButton);
    }
}

void TestLoginDialogWindow::linksOpenTheirAddresses()
{
    QFETCH(QString, widget);
    QFETCH(QString, address);

    activate(widget);

    // Exactly one address per activation: nothing is opened twice.
    QCOMPARE(recorder.urls.size(), 1);
    QCOMPARE(recorder.urls.first().toString(QUrl::FullyEncoded), address);
}

void TestLoginDialogWindow::onlyHttpsLinksAreOpened_data()
{
    QTest::addColumn<QString>("widget");
    QTest::addColumn<QString>("address"); // as the service sends it
    QTest::addColumn<bool>("opened");

    QTest::newRow("local file") << QStringLiteral("pushButtonCreateAccount") << QStringLiteral("file:///etc/passwd")
                                << false;
    QTest::newRow("scheme of another program")
        << QStringLiteral("labelForgotPassword") << QStringLiteral("harbolink-run:uninstall?all") << false;
    QTest::newRow("plain http") << QStringLiteral("pushButtonIos") << QStringLiteral("http://www.example.test/download")
                                << false;
    QTest::newRow("script") << QStringLiteral("pushButtonAndroid") << QStringLiteral("javascript:alert(1)") << false;
    QTest::newRow("https without a host")
        << QStringLiteral("pushButtonCreateAccount") << QStringLiteral("https:///signup") << false;
    QTest::newRow("no address") << QStringLiteral("pushButtonCreateAccount") << QString() << false;
    // A scheme in capitals still counts as https. QUrl makes the scheme lower case, so the
    // recorded URL equals QUrl(address).
    QTest::newRow("upper-case HTTPS") << QStringLiteral("pushButtonCreateAccount")
                                      << QStringLiteral("HTTPS://www.example.test/signup") << true;
}

// The addresses come from the service: the browser gets web pages over https, nothing else reaches
// the system's handlers.
void TestLoginDialogWindow::onlyHttpsLinksAreOpened()
{
    QFETCH(QString, widget);
    QFETCH(QString, address);
    QFETCH(bool, opened);

    StartupInfo info = startupInfo();
    // The same address goes into all three keys, so whichever widget a row names gets it.
    for (const char *key : {"signup", "forgot_password", "download"}) {
        info.insert(QLatin1String(key), address);
    }
    window->initWindow(info, QStringLiteral("user@example.test"), QStringLiteral("secret"), true);
    // Every scheme of the table is caught here, so a fault can reach no real program.
    const QStringList otherSchemes{"file", "harbolink-run", "http", "javascript", ""};
    for (const QString &scheme : otherSchemes) {
        QDesktopServices::setUrlHandler(scheme, &recorder, "open");
    }

    activate(widget);

    // The handlers are removed before the checks. A failing QCOMPARE returns at once and would
    // otherwise leave them registered.
    for (const QString &scheme : otherSchemes) {
        QDesktopServices::unsetUrlHandler(scheme);
    }
    if (opened) {
        // An address that is allowed is passed on exactly once, as QUrl parses it.
        QCOMPARE(recorder.urls, QList<QUrl>{QUrl(address)});
    } else {
        QCOMPARE(recorder.urls, QList<QUrl>());
    }
}

void TestLoginDialogWindow::formBuiltWhenNeeded_data()
{
    QTest::addColumn<bool>("filledFirst");

    QTest::newRow("filled, then shown") << true;
    QTest::newRow("shown before it is filled") << false;
}

// Built to wait, the window has no form until it is filled or shown; then it is the window that
// was built at construction: a top-level window with the login it was given.
void TestLoginDialogWindow::formBuiltWhenNeeded()
{
    QFETCH(bool, filledFirst);

    // Built with WhenNeeded, the window has no child widgets at all until it is filled or shown.
    LoginDialogWindow waiting(nullptr, LoginDialogWindow::Contents::WhenNeeded);
    QVERIFY(waiting.findChildren<QWidget *>().isEmpty());

    // The rows cover both orders: filled and then shown, or shown and then filled.
    if (filledFirst) {
        waiting.initWindow(startupInfo(), QStringLiteral("user@example.test"), QStringLiteral("secret"), true);
        QVERIFY(waiting.findChild<QLineEdit *>(QStringLiteral("lineEditUsername")));
    }
    waiting.show();
    QVERIFY(QTest::qWaitForWindowExposed(&waiting));
    if (!filledFirst) {
        waiting.initWindow(startupInfo(), QStringLiteral("user@example.test"), QStringLiteral("secret"), true);
    }
    // The window must be a plain top-level window once its contents exist.
    QCOMPARE(waiting.windowFlags() & Qt::WindowType_Mask, Qt::Window);
    QCOMPARE(waiting.windowTitle(), QStringLiteral("Harbo VPN"));
    QCOMPARE(waiting.findChild<QLineEdit *>(QStringLiteral("lineEditUsername"))->text(),
             QStringLiteral("user@example.test"));
    QVERIFY(waiting.findChild<QCheckBox *>(QStringLiteral("checkBoxRemeberMe"))->isChecked());

    // Built once: asked again, the form stays the one on screen.
    const QList<QWidget *> built = waiting.findChildren<QWidget *>();
    waiting.buildContents();
    // A second buildContents leaves the same widgets, as the same pointers in the same order.
    QCOMPARE(waiting.findChildren<QWidget *>(), built);

    QSignalSpy requests(&waiting, &LoginDialogWindow::makeLoginRequest);
    QTest::mouseClick(waiting.findChild<QPushButton *>(QStringLiteral("pushButtonSingIn")), Qt::LeftButton);
    // The form built this way sends its request just like an eagerly built one.
    QCOMPARE(requests.count(), 1);
    QCOMPARE(waiting.loginData().value(QStringLiteral("password")), QStringLiteral("secret"));
}

// QTEST_MAIN creates a QApplication, which the widgets need.
QTEST_MAIN(TestLoginDialogWindow)
#include "tst_logindialogwindow.moc"
