/*
 * Checks where the login settings put a remembered password when a real Secret Service keyring,
 * run by SecretServicePeer on a private bus, sits beside the INI settings file. Each case goes
 * through the store's save and load functions, then reads the file and the keyring directly to see
 * where things landed. main creates the peer before the QCoreApplication and hands it to the test
 * object. initTestCase then points this process at the peer, and init skips every test when the
 * peer could not start. Each test or data row uses its own organization name, so files and keyring
 * items never meet across cases.
 */
#include "PeerSkip.h"
#include "SecretServicePeer.h"
#include "TemporaryHome.h"
#include "app/SettingsStore.h"
#include "platform/Keyring.h"

#include <QElapsedTimer>
#include <QSettings>
#include <QtTest>

using namespace harbolink::settings;
using harbolink::platform::Keyring;
using harbolink::test::SecretServicePeer;

namespace {
// Application name passed to every store call, to Keyring and to settingsLocation, so the direct
// reads below hit the same file and item the store writes.
const QString product = QStringLiteral("harbolink");
} // namespace

// The remembered password in a real Secret Service (on a private bus) and the settings file beside
// it: where the password goes, how one kept in the file moves over, and what happens when the
// keyring stops answering.
class TestSettingsKeyring : public QObject
{
    Q_OBJECT

public:
    // Only a reference is kept; main declares the peer first so it outlives this object.
    explicit TestSettingsKeyring(SecretServicePeer &peer)
        : peer(peer)
    {
    }

private slots:
    void initTestCase();
    void init();
    void rememberedPasswordGoesToTheKeyringOnly_data();
    void rememberedPasswordGoesToTheKeyringOnly();
    void passwordInTheFileMovesIntoTheKeyring_data();
    void passwordInTheFileMovesIntoTheKeyring();
    void turningRememberOffForgetsEverywhere();
    void keyringHeldByTheFileOrRememberOffIsNotOffered_data();
    void keyringHeldByTheFileOrRememberOffIsNotOffered();
    void keyringThatDoesNotAnswerFallsBackToTheFile();

private:
    // Opens the store's own INI file without going through the store. The caller owns the result
    // and wraps it in unique_ptr, whose destruction writes pending values to disk.
    static QSettings *rawFile(const QString &organization)
    {
        return new QSettings(settingsLocation(organization, product), QSettings::IniFormat);
    }
    // Asks the peer itself, not the store, for the item count and secret under the key the store
    // derives for this organization.
    SecretServicePeer::Stored inKeyring(const QString &organization) const
    {
        return peer.lookUp(product, passwordKeyringKey(organization));
    }

    SecretServicePeer &peer;
    // Non-empty means the peer is unusable; init then skips every test with this text.
    QString skipReason;
};

void TestSettingsKeyring::initTestCase()
{
    // Only a started peer is switched to; failing that switch is a hard failure, while a failed
    // start only leads to skipping.
    if (peer.start(&skipReason)) {
        QString why;
        QVERIFY2(peer.useInThisProcess(&why), qPrintable(why));
    }
}

void TestSettingsKeyring::init()
{
    if (!skipReason.isEmpty()) {
        HARBOLINK_SKIP_WITHOUT_PEER(skipReason);
    }
}

void TestSettingsKeyring::rememberedPasswordGoesToTheKeyringOnly_data()
{
    // The rows cover plain ASCII, eight characters, surrounding spaces, non-Latin letters and a
    // character needing a surrogate pair, all of which must come back from the keyring unchanged.
    QTest::addColumn<QString>("password");

    QTest::newRow("ascii") << QStringLiteral("hunter22");
    QTest::newRow("eight characters") << QStringLiteral("s3cr3t!X");
    QTest::newRow("spaces") << QStringLiteral(" two words ");
    QTest::newRow("beyond ascii") << QStringLiteral("pässwörd пароль");
    QTest::newRow("outside the basic plane") << QStringLiteral("key\U0001F511lock");
}

void TestSettingsKeyring::rememberedPasswordGoesToTheKeyringOnly()
{
    QFETCH(QString, password);
    // The data tag makes the organization, and so the file and keyring item, different for each
    // row, so item counts do not carry over.
    const QString org = QStringLiteral("Keyring Corp ") + QString::fromLatin1(QTest::currentDataTag());
    saveLoginSettings(QStringLiteral("user@example.org"), password, true, org, product);

    const SecretServicePeer::Stored stored = inKeyring(org);
    QCOMPARE(stored.items, 1);
    QCOMPARE(stored.secret, password);
    const std::unique_ptr<QSettings> raw(rawFile(org));
    // With a working keyring the file keeps the user name and remember flag but has no password
    // key at all.
    QVERIFY(!raw->contains(QStringLiteral("login/password")));
    QCOMPARE(raw->value(QStringLiteral("login/username")).toString(), QStringLiteral("user@example.org"));
    QCOMPARE(raw->value(QStringLiteral("login/remember")).toBool(), true);

    // The password now loads from the keyring, since the file has none.
    QCOMPARE(loadLoginSetting(LoginPassword, org, product).toString(), password);
    QCOMPARE(loadLoginSetting(LoginUserName, org, product).toString(), QStringLiteral("user@example.org"));
    QCOMPARE(loadLoginSetting(LoginRemember, org, product), QVariant(true));

    // The next remembered login replaces it.
    saveLoginSettings(QStringLiteral("user@example.org"), QStringLiteral("changed"), true, org, product);
    // Still one item: a second remembered save replaces the secret instead of adding an item.
    QCOMPARE(inKeyring(org).items, 1);
    QCOMPARE(loadLoginSetting(LoginPassword, org, product).toString(), QStringLiteral("changed"));
}

void TestSettingsKeyring::passwordInTheFileMovesIntoTheKeyring_data()
{
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("stored");

    // The two forms a client without a keyring leaves in the file: the scramble for ASCII text and
    // storedPassword's form for text beyond ASCII.
    QTest::newRow("scrambled") << QStringLiteral("hunter22") << scramblePassword(QStringLiteral("hunter22"));
    QTest::newRow("beyond ascii") << QStringLiteral("пароль") << storedPassword(QStringLiteral("пароль"));
}

void TestSettingsKeyring::passwordInTheFileMovesIntoTheKeyring()
{
    QFETCH(QString, password);
    QFETCH(QString, stored);
    // As a client without a keyring left it.
    const QString org = QStringLiteral("Moving Corp ") + QString::fromLatin1(QTest::currentDataTag());
    {
        // The scope ends before loading, so the destructor has written the file the store then
        // reads.
        const std::unique_ptr<QSettings> raw(rawFile(org));
        raw->setValue(QStringLiteral("login/username"), QStringLiteral("old@example.org"));
        raw->setValue(QStringLiteral("login/password"), stored);
        raw->setValue(QStringLiteral("login/remember"), true);
    }
    // An empty keyring first, so the move below can be seen.
    QCOMPARE(inKeyring(org).items, 0);

    // This first load both returns the password and moves it: afterwards the keyring holds it, and
    // the file has lost the password key but kept the user name.
    QCOMPARE(loadLoginSetting(LoginPassword, org, product).toString(), password);
    const SecretServicePeer::Stored moved = inKeyring(org);
    QCOMPARE(moved.items, 1);
    QCOMPARE(moved.secret, password);
    const std::unique_ptr<QSettings> raw(rawFile(org));
    QVERIFY(!raw->contains(QStringLiteral("login/password")));
    QCOMPARE(raw->value(QStringLiteral("login/username")).toString(), QStringLiteral("old@example.org"));

    // From now on it comes from the keyring.
    QCOMPARE(loadLoginSetting(LoginPassword, org, product).toString(), password);
}

void TestSettingsKeyring::turningRememberOffForgetsEverywhere()
{
    const QString org = QStringLiteral("Forgetful Corp");
    saveLoginSettings(QStringLiteral("user@example.org"), QStringLiteral("hunter22"), true, org, product);
    QCOMPARE(inKeyring(org).items, 1);

    // The controller's forgetting: empty login, remember off.
    saveLoginSettings(QString(), QString(), false, org, product);
    // Forgetting removes the keyring item and leaves the file's password empty, so all three loads
    // give empty or false.
    QCOMPARE(inKeyring(org).items, 0);
    const std::unique_ptr<QSettings> raw(rawFile(org));
    QCOMPARE(raw->value(QStringLiteral("login/password")).toString(), QString());
    QCOMPARE(loadLoginSetting(LoginPassword, org, product), QVariant(QString()));
    QCOMPARE(loadLoginSetting(LoginUserName, org, product), QVariant(QString()));
    QCOMPARE(loadLoginSetting(LoginRemember, org, product), QVariant(false));

    // A password given with remember off is not kept either.
    saveLoginSettings(QStringLiteral("user@example.org"), QStringLiteral("hunter22"), false, org, product);
    // With remember off a given password goes neither to the keyring nor into the file.
    QCOMPARE(inKeyring(org).items, 0);
    // raw was opened before the last save; sync rereads the file so the check sees what the store
    // just wrote.
    raw->sync();
    QCOMPARE(raw->value(QStringLiteral("login/password")).toString(), QString());
    QCOMPARE(loadLoginSetting(LoginPassword, org, product), QVariant(QString()));
}

void TestSettingsKeyring::keyringHeldByTheFileOrRememberOffIsNotOffered_data()
{
    // remember is the file's flag; emptyPasswordInFile chooses between an empty login/password key
    // and no such key.
    QTest::addColumn<bool>("remember");
    QTest::addColumn<bool>("emptyPasswordInFile");

    // A forgetting that could not reach the keyring left its item behind.
    QTest::newRow("remember off") << false << true;
    QTest::newRow("remember off, no password key") << false << false;
    // Even with remember on, an empty password key in the file is enough for the keyring item to
    // be passed over.
    QTest::newRow("remember on, forgotten password in the file") << true << true;
}

void TestSettingsKeyring::keyringHeldByTheFileOrRememberOffIsNotOffered()
{
    QFETCH(bool, remember);
    QFETCH(bool, emptyPasswordInFile);
    const QString org = QStringLiteral("Stale Corp ") + QString::fromLatin1(QTest::currentDataTag());
    // Plants a stale item through Keyring directly, as a forgetting that never reached the keyring
    // would leave it.
    QCOMPARE(Keyring(product).write(passwordKeyringKey(org), QStringLiteral("stale")), Keyring::Status::Done);
    {
        const std::unique_ptr<QSettings> raw(rawFile(org));
        raw->setValue(QStringLiteral("login/username"), QString());
        if (emptyPasswordInFile) {
            raw->setValue(QStringLiteral("login/password"), QString());
        }
        raw->setValue(QStringLiteral("login/remember"), remember);
    }
    // In every row the load gives an empty string, never the stale secret.
    QCOMPARE(loadLoginSetting(LoginPassword, org, product), QVariant(QString()));
    // Removes the planted item so it does not outlive the row.
    QCOMPARE(Keyring(product).remove(passwordKeyringKey(org)), Keyring::Status::Done);
}

void TestSettingsKeyring::keyringThatDoesNotAnswerFallsBackToTheFile()
{
    const QString org = QStringLiteral("Locked Corp");
    QElapsedTimer clock;
    // With the peer frozen, keyring calls get no answer.
    peer.freeze(true);

    clock.start();
    saveLoginSettings(QStringLiteral("user@example.org"), QStringLiteral("hunter22"), true, org, product);
    // Saving may wait for at most one keyring timeout plus a second: with a default of 3000 ms,
    // anything from 4000 ms on fails.
    QVERIFY2(clock.elapsed() < Keyring::defaultTimeoutMs + 1000,
             qPrintable(QStringLiteral("saving took %1 ms").arg(clock.elapsed())));
    {
        const std::unique_ptr<QSettings> raw(rawFile(org));
        // The fallback stores the scrambled form in the file, as a client without a keyring would.
        QCOMPARE(raw->value(QStringLiteral("login/password")).toString(), scramblePassword(QStringLiteral("hunter22")));
    }
    // The login window is filled at once from the file; the keyring is not waited for again.
    clock.restart();
    QCOMPARE(loadLoginSetting(LoginPassword, org, product).toString(), QStringLiteral("hunter22"));
    // The 500 ms bound, well under a timeout, is what shows this load did not wait on the frozen
    // keyring again.
    QVERIFY2(clock.elapsed() < 500, qPrintable(QStringLiteral("loading took %1 ms").arg(clock.elapsed())));

    // Once the keyring answers again, the password moves there.
    peer.freeze(false);
    // Polled for up to 10 s because the move happens on some later load after the peer answers;
    // each try reopens the file to see its current state.
    QTRY_VERIFY_WITH_TIMEOUT((loadLoginSetting(LoginPassword, org, product).toString() == QLatin1String("hunter22")
                              && !std::unique_ptr<QSettings>(rawFile(org))->contains(QStringLiteral("login/password"))),
                             10000);
    // Checked against the peer itself, not only through the store.
    QCOMPARE(inKeyring(org).secret, QStringLiteral("hunter22"));
}

int main(int argc, char *argv[])
{
    // Called before anything else, so every settings, config and keyring path lies in a home of
    // the test's own.
    harbolink::test::useTemporaryHome();
    // Outlives the application: the session bus of the keyring library ends the process when its
    // bus goes away while the keyring's thread still runs.
    SecretServicePeer peer;
    QCoreApplication app(argc, argv);
    TestSettingsKeyring test(peer);
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_settingskeyring.moc"
