#include "AppCoreTestMain.h"
#include "FlowSupport.h"
#include "PeerSkip.h"
#include "SecretServicePeer.h"
#include "TemporaryHome.h"
#include "app/SettingsStore.h"
#include "platform/Keyring.h"
#include "records/ServiceRequest.h"
#include "ui/LoginDialogWindow.h"
#include "ui/MainDialogWindow.h"

#include <QCheckBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSettings>
#include <QStackedWidget>
#include <QtTest>

using namespace harbolink::test;
using namespace harbolink::settings;

namespace {
std::unique_ptr<TestService> service;
// Outlives the application: the session bus of the keyring library ends the process when its bus
// goes away while the keyring's thread still runs.
std::unique_ptr<SecretServicePeer> keyring;
const QString corpTitle = QStringLiteral("Harbo Keyring Networks");
const QString product = QStringLiteral("harbolink");
} // namespace

// Signing in through the windows with a real Secret Service: the remembered password goes to the
// keyring and comes back from it, forgetting reaches it, and a keyring that does not answer holds
// up nothing.
class TestKeyringFlow : public QObject
{
    Q_OBJECT

public:
    static void prepare()
    {
        useTemporaryHome();
        keyring = std::make_unique<SecretServicePeer>();
        service = std::make_unique<TestService>();
        service->setReply(
            "GET", "/v1/startup",
            jsonReply(startupJson(QStringLiteral("1.0.0"), QStringLiteral("https://www2.harbolink.net"), corpTitle)));
        service->setReply("POST", "/v1/login", jsonReply(loginJson(true, false)));
        harbolink::setServiceHostsForTesting(service->host(), service->host());
    }

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void rememberedPasswordIsKeptInTheKeyring();
    void loginWithoutRememberForgetsItEverywhere();
    void keyringThatDoesNotAnswerHoldsUpNothing();

private:
    static LoginDialogWindow *loginWindow() { return AppCoreInspector::loginWindow(); }
    static MainDialogWindow *mainWindow() { return AppCoreInspector::mainWindow(); }
    static bool logOut()
    {
        QTest::mouseClick(child<QPushButton>(mainWindow(), "pushButtonLogOut"), Qt::LeftButton);
        return QTest::qWaitFor([] { return loginWindow()->isVisible() && !mainWindow()->isVisible(); }, 5000);
    }
    static bool formShows(const QString &user, const QString &password, bool remember)
    {
        return loginWindow()->isVisible() && child<QLineEdit>(loginWindow(), "lineEditUsername")->text() == user
               && child<QLineEdit>(loginWindow(), "lineEditPassword")->text() == password
               && child<QCheckBox>(loginWindow(), "checkBoxRemeberMe")->isChecked() == remember;
    }
    static QVariant passwordInFile()
    {
        QSettings raw(settingsLocation(corpTitle, product), QSettings::IniFormat);
        return raw.value(QStringLiteral("login/password"));
    }
    static SecretServicePeer::Stored inKeyring() { return keyring->lookUp(product, passwordKeyringKey(corpTitle)); }

    FlowRecorder recorder;
    QString skipReason;
};

void TestKeyringFlow::initTestCase()
{
    recorder.attach();
    // Before the first keyring request of the client: the start reads no password while nothing is
    // remembered.
    if (keyring->start(&skipReason)) {
        QString why;
        QVERIFY2(keyring->useInThisProcess(&why), qPrintable(why));
    }
    QTRY_VERIFY(loginWindow()->isVisible());
}

void TestKeyringFlow::cleanupTestCase()
{
    recorder.detach();
    service.reset();
}

void TestKeyringFlow::init()
{
    // Each test starts at the login window, even after one that failed half-way.
    keyring->freeze(false);
    if (mainWindow()->isVisible()) {
        QVERIFY(logOut());
    }
    QVERIFY(loginWindow()->isVisible());
}

void TestKeyringFlow::rememberedPasswordIsKeptInTheKeyring()
{
    if (!skipReason.isEmpty()) {
        HARBOLINK_SKIP_WITHOUT_PEER(skipReason);
    }
    signIn(QStringLiteral("alice@example.org"), QStringLiteral("s3cret!pass"), true);
    QTRY_VERIFY(mainWindow()->isVisible());

    const SecretServicePeer::Stored stored = inKeyring();
    QCOMPARE(stored.items, 1);
    QCOMPARE(stored.secret, QStringLiteral("s3cret!pass"));
    QVERIFY(!passwordInFile().isValid());

    QVERIFY(logOut());
    QVERIFY(formShows(QStringLiteral("alice@example.org"), QStringLiteral("s3cret!pass"), true));
}

void TestKeyringFlow::loginWithoutRememberForgetsItEverywhere()
{
    if (!skipReason.isEmpty()) {
        HARBOLINK_SKIP_WITHOUT_PEER(skipReason);
    }
    signIn(QStringLiteral("alice@example.org"), QStringLiteral("s3cret!pass"), false);
    QTRY_VERIFY(mainWindow()->isVisible());

    QCOMPARE(inKeyring().items, 0);
    QCOMPARE(passwordInFile().toString(), QString());

    QVERIFY(logOut());
    QVERIFY(formShows(QString(), QString(), false));
}

void TestKeyringFlow::keyringThatDoesNotAnswerHoldsUpNothing()
{
    if (!skipReason.isEmpty()) {
        HARBOLINK_SKIP_WITHOUT_PEER(skipReason);
    }
    keyring->freeze(true);
    QElapsedTimer clock;
    clock.start();
    signIn(QStringLiteral("bob@example.org"), QStringLiteral("hunter22"), true);
    QTRY_VERIFY_WITH_TIMEOUT(mainWindow()->isVisible(), 10000);
    QVERIFY2(clock.elapsed() < harbolink::platform::Keyring::defaultTimeoutMs + 1000,
             qPrintable(QStringLiteral("signing in took %1 ms").arg(clock.elapsed())));
    // Kept, in the file for now.
    QCOMPARE(passwordInFile().toString(), scramblePassword(QStringLiteral("hunter22")));

    // Logging out shows the form at once, filled from the file.
    clock.restart();
    QVERIFY(logOut());
    QVERIFY(formShows(QStringLiteral("bob@example.org"), QStringLiteral("hunter22"), true));
    QVERIFY2(clock.elapsed() < 1000, qPrintable(QStringLiteral("logging out took %1 ms").arg(clock.elapsed())));

    keyring->freeze(false);
    QTRY_COMPARE_WITH_TIMEOUT(inKeyring().secret, QStringLiteral("hunter22"), 10000);
}

HARBOLINK_APPCORE_TEST_MAIN(TestKeyringFlow)
#include "tst_keyringflow.moc"
