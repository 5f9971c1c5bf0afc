/*
 * Exercises the settings store on real files under a temporary home: defaults on first start, the
 * forms a password takes in the file, the login and main-window switches, traffic blocking, the
 * autostart entry, the mapping of organization names to folders, and file modes. Most tests read
 * back through the store's load functions and also open the INI file directly or stat it, so both
 * the API and the on-disk layout are pinned. Tests keep to their own organization names; only
 * passwordsRoundTrip's rows share one, each save overwriting the last.
 */
#include "TemporaryHome.h"
#include "app/SettingsStore.h"
#include "platform/Autostart.h"

#include <QSettings>
#include <QtTest>

#include <sys/stat.h>

using namespace harbolink::settings;

// The settings store against real files in a home folder of the test's own.
class TestSettingsStore : public QObject
{
    Q_OBJECT

private slots:
    void firstStartGivesDefaults();
    void eightCharacterPasswordKeepsItsLastCharacter();
    void passwordsRoundTrip_data();
    void passwordsRoundTrip();
    void loginIsForgottenWithEmptyValues();
    void mainWindowSettingsRoundTrip();
    void trafficBlockingRoundTrip_data();
    void trafficBlockingRoundTrip();
    void autorunWritesAndRemovesTheAutostartEntry();
    void organizationNames_data();
    void organizationNames();
    void hostileOrganizationStaysInsideTheConfigFolder();
    void settingsFileIsReadableByItsOwnerOnly();
    void widerFileModeIsNarrowedOnNextUse();

private:
    // Permission bits of a file or folder, such as 0600. It gives -1 when stat fails, which never
    // equals an expected mode, so a missing file fails the comparison.
    static int mode(const QString &path)
    {
        struct stat info {
        };
        return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? int(info.st_mode & 0777) : -1;
    }
    // The password as it sits in the file, not decoded by the store; empty when the key is absent.
    static QString rawStoredPassword(const QString &organization)
    {
        QSettings raw(settingsLocation(organization, QStringLiteral("harbolink")), QSettings::IniFormat);
        return raw.value(QStringLiteral("login/password")).toString();
    }
};

void TestSettingsStore::firstStartGivesDefaults()
{
    const QString org = QStringLiteral("First Start Corp");
    // Nothing on disk yet, so every value below is a default.
    QVERIFY(!QFileInfo::exists(settingsLocation(org, QStringLiteral("harbolink"))));
    QCOMPARE(loadLoginSetting(LoginUserName, org, QStringLiteral("harbolink")), QVariant(QString()));
    QCOMPARE(loadLoginSetting(LoginPassword, org, QStringLiteral("harbolink")), QVariant(QString()));
    QCOMPARE(loadLoginSetting(LoginRemember, org, QStringLiteral("harbolink")), QVariant(false));
    QCOMPARE(loadMainWindowSetting(MainAutorun, org, QStringLiteral("harbolink")), QVariant(false));
    QCOMPARE(loadMainWindowSetting(MainTrayIcon, org, QStringLiteral("harbolink")), QVariant(false));
    // Set DNS defaults to on, unlike autorun and the tray icon.
    QCOMPARE(loadMainWindowSetting(MainSetDns, org, QStringLiteral("harbolink")), QVariant(true));
    QCOMPARE(loadMainWindowSetting(MainLastServer, org, QStringLiteral("harbolink")), QVariant(QString()));
    // Blocking is on until the user turns it off.
    QCOMPARE(loadMainWindowSetting(MainBlockTraffic, org, QStringLiteral("harbolink")), QVariant(true));
    QCOMPARE(loadMainWindowSetting(MainAllowLocalNetwork, org, QStringLiteral("harbolink")), QVariant(true));
    // Indexes outside the known settings, here 7 for login and -1 for the main window, give an
    // invalid QVariant rather than a default.
    QVERIFY(!loadLoginSetting(7, org, QStringLiteral("harbolink")).isValid());
    QVERIFY(!loadMainWindowSetting(-1, org, QStringLiteral("harbolink")).isValid());
    // Reading creates nothing.
    QVERIFY(!QFileInfo::exists(settingsLocation(org, QStringLiteral("harbolink"))));
}

void TestSettingsStore::eightCharacterPasswordKeepsItsLastCharacter()
{
    const QString org = QStringLiteral("Scramble Corp");
    const QString password = QStringLiteral("s3cr3t!X");
    saveLoginSettings(QStringLiteral("user@example.org"), password, true, org, QStringLiteral("harbolink"));

    // Read raw, so the scrambled form is compared and not the decoded password.
    const QString stored = rawStoredPassword(org);
    QCOMPARE(stored, scramblePassword(password));
    // Eight characters in, eight out. The eighth stays as it is; each of the first seven changes
    // but stays ASCII.
    QCOMPARE(stored.size(), 8);
    QCOMPARE(stored.at(7), password.at(7));
    for (int i = 0; i < 7; ++i) {
        QVERIFY2(stored.at(i) != password.at(i), qPrintable(QStringLiteral("position %1 unchanged").arg(i)));
        QVERIFY(stored.at(i).unicode() < 128);
    }
    // Scrambling the scrambled text gives the password back, so one function both encodes and
    // decodes.
    QCOMPARE(scramblePassword(stored), password);
    // The store decodes on load, giving the clear password.
    QCOMPARE(loadLoginSetting(LoginPassword, org, QStringLiteral("harbolink")).toString(), password);

    // Every eighth position stays as it is, the key letters in between are used in turn.
    const QString sixteen = QStringLiteral("abcdefghabcdefgh");
    const QString scrambled = scramblePassword(sixteen);
    QCOMPARE(scrambled.at(15), sixteen.at(15));
    // For "abcdefghabcdefgh" positions 0–6 and 8–14 hold the same letters, so equal output there
    // shows the key letters restart after each eighth position, and position 15 is kept like 7.
    QCOMPARE(scrambled.mid(0, 7), scrambled.mid(8, 7));
}

void TestSettingsStore::passwordsRoundTrip_data()
{
    QTest::addColumn<QString>("password");
    // scrambledForm is true where the file must hold scramblePassword(password) and false for text
    // beyond ASCII, which gets another form.
    QTest::addColumn<bool>("scrambledForm");

    // Even the empty password is stored as its scramble.
    QTest::newRow("empty") << QString() << true;
    QTest::newRow("ascii with symbols") << QStringLiteral("P@ss w0rd~!#$%^&*()_+{}|:\"<>?`-=[]\\;',./") << true;
    // Control characters are still ASCII, so they take the scrambled form too.
    QTest::newRow("ascii control characters") << QStringLiteral("a\tb\x01z") << true;
    QTest::newRow("latin-1") << QStringLiteral("pässwörd") << false;
    QTest::newRow("cyrillic") << QStringLiteral("пароль123") << false;
    QTest::newRow("outside the basic plane") << QStringLiteral("key\U0001F511lock") << false;
}

void TestSettingsStore::passwordsRoundTrip()
{
    QFETCH(QString, password);
    QFETCH(bool, scrambledForm);
    const QString org = QStringLiteral("Round Trip Corp");
    saveLoginSettings(QStringLiteral("user"), password, true, org, QStringLiteral("harbolink"));

    const QString stored = rawStoredPassword(org);
    if (scrambledForm) {
        QCOMPARE(stored, scramblePassword(password));
    } else {
        // Not the scramble, which loses these characters, and not the password in clear.
        QVERIFY(stored != scramblePassword(password));
        QVERIFY(!stored.contains(password));
        // The other form starts with a character at or above 128 and does not contain the clear
        // text.
        QVERIFY(stored.at(0).unicode() >= 128);
    }
    // Both forms load back to the exact password.
    QCOMPARE(loadLoginSetting(LoginPassword, org, QStringLiteral("harbolink")).toString(), password);
}

void TestSettingsStore::loginIsForgottenWithEmptyValues()
{
    const QString org = QStringLiteral("Forget Corp");
    saveLoginSettings(QStringLiteral("someone@example.org"), QStringLiteral("hunter22"), true, org,
                      QStringLiteral("harbolink"));
    QCOMPARE(loadLoginSetting(LoginUserName, org, QStringLiteral("harbolink")).toString(),
             QStringLiteral("someone@example.org"));
    QCOMPARE(loadLoginSetting(LoginRemember, org, QStringLiteral("harbolink")), QVariant(true));

    // Forgetting is a save with an empty user, empty password and remember off; the raw check
    // confirms the file holds no password.
    saveLoginSettings(QString(), QString(), false, org, QStringLiteral("harbolink"));
    QCOMPARE(loadLoginSetting(LoginUserName, org, QStringLiteral("harbolink")), QVariant(QString()));
    QCOMPARE(loadLoginSetting(LoginPassword, org, QStringLiteral("harbolink")), QVariant(QString()));
    QCOMPARE(loadLoginSetting(LoginRemember, org, QStringLiteral("harbolink")), QVariant(false));
    QCOMPARE(rawStoredPassword(org), QString());
}

void TestSettingsStore::mainWindowSettingsRoundTrip()
{
    const QString org = QStringLiteral("Switches Corp");
    // Arguments in order: autorun, tray icon, set DNS, last server.
    storeMainWindowSettings(false, true, false, QStringLiteral("de1.example.net"), org, QStringLiteral("harbolink"));
    QCOMPARE(loadMainWindowSetting(MainTrayIcon, org, QStringLiteral("harbolink")), QVariant(true));
    QCOMPARE(loadMainWindowSetting(MainSetDns, org, QStringLiteral("harbolink")), QVariant(false));
    QCOMPARE(loadMainWindowSetting(MainLastServer, org, QStringLiteral("harbolink")),
             QVariant(QStringLiteral("de1.example.net")));

    // No server chosen this time: the remembered one is kept.
    storeMainWindowSettings(false, false, true, QString(), org, QStringLiteral("harbolink"));
    // An empty server leaves the last one alone, while the switches are replaced.
    QCOMPARE(loadMainWindowSetting(MainTrayIcon, org, QStringLiteral("harbolink")), QVariant(false));
    QCOMPARE(loadMainWindowSetting(MainSetDns, org, QStringLiteral("harbolink")), QVariant(true));
    QCOMPARE(loadMainWindowSetting(MainLastServer, org, QStringLiteral("harbolink")),
             QVariant(QStringLiteral("de1.example.net")));
    // A non-empty server replaces the remembered one.
    storeMainWindowSettings(false, false, true, QStringLiteral("nl2.example.net"), org, QStringLiteral("harbolink"));
    QCOMPARE(loadMainWindowSetting(MainLastServer, org, QStringLiteral("harbolink")),
             QVariant(QStringLiteral("nl2.example.net")));

    // The groups are the ones other tools see in the file.
    QSettings raw(settingsLocation(org, QStringLiteral("harbolink")), QSettings::IniFormat);
    // The keys sit in the file's mainwindow group under these exact names.
    QCOMPARE(raw.value(QStringLiteral("mainwindow/setdns")).toBool(), true);
    QVERIFY(raw.contains(QStringLiteral("mainwindow/trayicon")));
}

void TestSettingsStore::trafficBlockingRoundTrip_data()
{
    QTest::addColumn<bool>("block");
    QTest::addColumn<bool>("allowLan");
    QTest::newRow("both on") << true << true;
    QTest::newRow("local network blocked too") << true << false;
    QTest::newRow("blocking off") << false << true;
    QTest::newRow("both off") << false << false;
}

void TestSettingsStore::trafficBlockingRoundTrip()
{
    QFETCH(bool, block);
    QFETCH(bool, allowLan);
    // Row values go into the name, e.g. block on and LAN off gives "Blocking Corp 10", so each row
    // has its own file.
    const QString org = QStringLiteral("Blocking Corp %1%2").arg(int(block)).arg(int(allowLan));
    const QString app = QStringLiteral("harbolink");
    // Other main-window keys are set first so the blocking save can be shown to leave them alone.
    storeMainWindowSettings(false, true, false, QStringLiteral("de1.example.net"), org, app);

    // Only the two blocking keys change; tray icon, DNS and server stay as stored.
    storeTrafficBlocking(block, allowLan, org, app);
    QCOMPARE(loadMainWindowSetting(MainBlockTraffic, org, app), QVariant(block));
    QCOMPARE(loadMainWindowSetting(MainAllowLocalNetwork, org, app), QVariant(allowLan));
    // Beside the other keys of the main window, which stay as they were.
    QSettings raw(settingsLocation(org, app), QSettings::IniFormat);
    QCOMPARE(raw.value(QStringLiteral("mainwindow/blocktraffic")).toBool(), block);
    QCOMPARE(raw.value(QStringLiteral("mainwindow/allowlan")).toBool(), allowLan);
    QCOMPARE(loadMainWindowSetting(MainTrayIcon, org, app), QVariant(true));
    QCOMPARE(loadMainWindowSetting(MainSetDns, org, app), QVariant(false));
    QCOMPARE(loadMainWindowSetting(MainLastServer, org, app), QVariant(QStringLiteral("de1.example.net")));
    // And the other way round.
    storeMainWindowSettings(false, false, true, QString(), org, app);
    // The reverse holds too: a main-window save keeps the blocking values.
    QCOMPARE(loadMainWindowSetting(MainBlockTraffic, org, app), QVariant(block));
    QCOMPARE(loadMainWindowSetting(MainAllowLocalNetwork, org, app), QVariant(allowLan));
}

void TestSettingsStore::autorunWritesAndRemovesTheAutostartEntry()
{
    const QString org = QStringLiteral("Autorun Corp");
    // The entry is expected in the autostart folder under the test's config home.
    const QString entry = harbolink::test::configHome() + QStringLiteral("/autostart/harbolink.desktop");
    // The platform code must agree with that path before the file is checked.
    QCOMPARE(harbolink::platform::autostartEntryPath(), entry);
    QVERIFY(!QFileInfo::exists(entry));

    // Autorun on writes the entry and reads back as on.
    storeMainWindowSettings(true, false, true, QString(), org, QStringLiteral("harbolink"));
    QVERIFY(QFileInfo::exists(entry));
    QCOMPARE(loadMainWindowSetting(MainAutorun, org, QStringLiteral("harbolink")), QVariant(true));
    QFile file(entry);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    QVERIFY(text.startsWith("[Desktop Entry]\n"));
    QVERIFY(text.contains("\nType=Application\n"));
    // The Exec line is built by desktopExecValue from this test binary's path.
    QVERIFY(text.contains(
        "\nExec=" + harbolink::platform::desktopExecValue(QCoreApplication::applicationFilePath()).toUtf8() + "\n"));

    // Autorun off deletes the entry file, not only the setting.
    storeMainWindowSettings(false, false, true, QString(), org, QStringLiteral("harbolink"));
    QVERIFY(!QFileInfo::exists(entry));
    QCOMPARE(loadMainWindowSetting(MainAutorun, org, QStringLiteral("harbolink")), QVariant(false));
}

void TestSettingsStore::organizationNames_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("folder");

    QTest::newRow("plain") << QStringLiteral("Harbo Networks Ltd.") << QStringLiteral("Harbo Networks Ltd.");
    QTest::newRow("dot inside") << QStringLiteral("harbo.link") << QStringLiteral("harbo.link");
    // An empty name falls back to the folder "harbolink".
    QTest::newRow("empty") << QString() << QStringLiteral("harbolink");
    QTest::newRow("slash") << QStringLiteral("A/B") << QStringLiteral("A_B");
    QTest::newRow("backslash") << QStringLiteral("A\\B") << QStringLiteral("A_B");
    QTest::newRow("leading dot") << QStringLiteral(".config") << QStringLiteral("_config");
    QTest::newRow("dot dot") << QStringLiteral("..") << QStringLiteral("__");
    // Slashes become underscores and so do leading dots, while later dots are kept: "../../etc"
    // gives "_", "_", "_" for "../", then ".." kept, then "_etc", that is "___.._etc".
    QTest::newRow("climbing path") << QStringLiteral("../../etc") << QStringLiteral("___.._etc");
    QTest::newRow("absolute path") << QStringLiteral("/tmp/x") << QStringLiteral("_tmp_x");
    // An embedded NUL becomes an underscore like a slash.
    QTest::newRow("nul") << QStringLiteral("a") + QChar(0) + QStringLiteral("b") << QStringLiteral("a_b");
}

void TestSettingsStore::organizationNames()
{
    QFETCH(QString, name);
    QFETCH(QString, folder);
    QCOMPARE(settingsOrganization(name), folder);
    // The file is always configHome/<folder>/harbolink.conf.
    QCOMPARE(settingsLocation(name, QStringLiteral("harbolink")),
             harbolink::test::configHome() + QLatin1Char('/') + folder + QStringLiteral("/harbolink.conf"));
}

void TestSettingsStore::hostileOrganizationStaysInsideTheConfigFolder()
{
    const QString org = QStringLiteral("../../outside");
    // A save with the climbing name writes under the mapped folder inside the config home, never
    // above it.
    saveLoginSettings(QStringLiteral("user"), QStringLiteral("pw"), true, org, QStringLiteral("harbolink"));
    const QString expected = harbolink::test::configHome() + QStringLiteral("/___.._outside/harbolink.conf");
    QVERIFY(QFileInfo::exists(expected));
    QVERIFY(!QFileInfo::exists(harbolink::test::configHome() + QStringLiteral("/../../outside")));
    // Loading with the same hostile name finds the same mapped file.
    QCOMPARE(loadLoginSetting(LoginUserName, org, QStringLiteral("harbolink")).toString(), QStringLiteral("user"));
}

void TestSettingsStore::settingsFileIsReadableByItsOwnerOnly()
{
    const QString org = QStringLiteral("Private Corp");
    const QString file = settingsLocation(org, QStringLiteral("harbolink"));
    saveLoginSettings(QStringLiteral("user"), QStringLiteral("secret12"), true, org, QStringLiteral("harbolink"));
    QVERIFY(QFileInfo::exists(file));
    // The file is owner read/write only and its folder owner only.
    QCOMPARE(mode(file), 0600);
    QCOMPARE(mode(QFileInfo(file).absolutePath()), 0700);

    // Rewriting keeps the mode.
    storeMainWindowSettings(false, true, true, QStringLiteral("host"), org, QStringLiteral("harbolink"));
    saveLoginSettings(QStringLiteral("user2"), QStringLiteral("secret34"), true, org, QStringLiteral("harbolink"));
    QCOMPARE(mode(file), 0600);
    QCOMPARE(loadLoginSetting(LoginPassword, org, QStringLiteral("harbolink")).toString(), QStringLiteral("secret34"));
}

void TestSettingsStore::widerFileModeIsNarrowedOnNextUse()
{
    const QString org = QStringLiteral("Older Corp");
    const QString file = settingsLocation(org, QStringLiteral("harbolink"));
    saveLoginSettings(QStringLiteral("user"), QStringLiteral("pw"), true, org, QStringLiteral("harbolink"));
    // Widens the file to 0644 behind the store's back.
    QVERIFY(::chmod(QFile::encodeName(file).constData(), 0644) == 0);

    // Even a mere load brings the file back to 0600.
    QCOMPARE(loadLoginSetting(LoginUserName, org, QStringLiteral("harbolink")).toString(), QStringLiteral("user"));
    QCOMPARE(mode(file), 0600);
}

int main(int argc, char *argv[])
{
    // Done before the application exists, so all config paths fall under the test's own home.
    harbolink::test::useTemporaryHome();
    QCoreApplication app(argc, argv);
    TestSettingsStore test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_settingsstore.moc"
