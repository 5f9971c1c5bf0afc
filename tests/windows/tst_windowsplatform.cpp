// What the client has of Windows itself, run for real: the "Run" keys of the start at log-on, the
// credential store, the named objects of the single-instance guard and ping through the command
// interpreter, and OpenVPN ending with the client.
#include "app/InstanceGuard.h"
#include "platform/Autostart.h"
#include "platform/Keyring.h"
#include "platform/OpenVpnProgram.h"
#include "platform/PingCommand.h"
#include "platform/UserInstance.h"

#include <QDir>
#include <QProcess>
#include <QSettings>
#include <QtTest>

#include <cstdio>

#include <windows.h>

using harbolink::platform::Keyring;

namespace {

const QString userRunKey = QStringLiteral("HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Run");
const QString machineRunKey = QStringLiteral("HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\Run");

} // namespace

class TestWindowsPlatform : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void autostartIsTheUsersOwnRunValue();
    void autostartCountsTheMachinesRunValue();
    void autostartValueIsTheQuotedNativePath_data();
    void autostartValueIsTheQuotedNativePath();
    void keyringRoundTrip_data();
    void keyringRoundTrip();
    void keyringRefusesASecretTooLongForACredential();
    void instanceGuardHoldsTheNamedObjects();
    void userServerNameCarriesTheUser();
    void pingMeasuresThroughTheCommandInterpreter();
    void startedProgramEndsWithTheClient();

private:
    static void removeRunValues()
    {
        QSettings(userRunKey, QSettings::NativeFormat).remove(QCoreApplication::applicationName());
        QSettings(machineRunKey, QSettings::NativeFormat).remove(QCoreApplication::applicationName());
    }
};

void TestWindowsPlatform::init()
{
    removeRunValues();
}

void TestWindowsPlatform::cleanup()
{
    removeRunValues();
}

void TestWindowsPlatform::autostartIsTheUsersOwnRunValue()
{
    const QString name = QCoreApplication::applicationName();
    QVERIFY(!harbolink::platform::isAutostartEnabled());

    harbolink::platform::setAutostartEnabled(true);
    QVERIFY(harbolink::platform::isAutostartEnabled());
    QCOMPARE(QSettings(userRunKey, QSettings::NativeFormat).value(name).toString(),
             harbolink::platform::autostartRunValue(QCoreApplication::applicationFilePath()));
    // Nothing machine-wide, which a user without administrator rights could not write.
    QVERIFY(!QSettings(machineRunKey, QSettings::NativeFormat).contains(name));

    harbolink::platform::setAutostartEnabled(false);
    QVERIFY(!harbolink::platform::isAutostartEnabled());
    QVERIFY(!QSettings(userRunKey, QSettings::NativeFormat).contains(name));
    // Turning it off when it is off is harmless.
    harbolink::platform::setAutostartEnabled(false);
    QVERIFY(!harbolink::platform::isAutostartEnabled());
}

void TestWindowsPlatform::autostartCountsTheMachinesRunValue()
{
    // As an installer would put it for every user of the machine.
    QSettings machine(machineRunKey, QSettings::NativeFormat);
    machine.setValue(QCoreApplication::applicationName(), QStringLiteral("\"C:\\harbolink\\harbolink.exe\""));
    machine.sync();
    QCOMPARE(machine.status(), QSettings::NoError);
    QVERIFY(harbolink::platform::isAutostartEnabled());
    QVERIFY(!QSettings(userRunKey, QSettings::NativeFormat).contains(QCoreApplication::applicationName()));
}

void TestWindowsPlatform::autostartValueIsTheQuotedNativePath_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QString>("value");
    QTest::newRow("plain") << QStringLiteral("C:/harbolink/harbolink.exe")
                           << QStringLiteral("\"C:\\harbolink\\harbolink.exe\"");
    QTest::newRow("blanks") << QStringLiteral("C:/Program Files/harbolink/harbolink.exe")
                            << QStringLiteral("\"C:\\Program Files\\harbolink\\harbolink.exe\"");
}

void TestWindowsPlatform::autostartValueIsTheQuotedNativePath()
{
    QFETCH(QString, program);
    QFETCH(QString, value);
    QCOMPARE(harbolink::platform::autostartRunValue(program), value);
}

void TestWindowsPlatform::keyringRoundTrip_data()
{
    QTest::addColumn<QString>("secret");
    QTest::newRow("ascii") << QStringLiteral("hunter22");
    QTest::newRow("spaces and symbols") << QStringLiteral(" pass word ~!#$%^&*()\"'\\ ");
    QTest::newRow("beyond ascii") << QStringLiteral("pässwörd пароль key\U0001F511");
}

void TestWindowsPlatform::keyringRoundTrip()
{
    QFETCH(QString, secret);
    const Keyring keyring(QStringLiteral("harbolink-test"));
    const Keyring other(QStringLiteral("harbolink-other"));
    const QString key = QStringLiteral("Round Trip Corp");

    QCOMPARE(keyring.read(key).status, Keyring::Status::NotFound);
    QCOMPARE(keyring.write(key, secret), Keyring::Status::Done);
    QCOMPARE(other.write(key, QStringLiteral("another service's")), Keyring::Status::Done);
    Keyring::Entry entry = keyring.read(key);
    QCOMPARE(entry.status, Keyring::Status::Done);
    QCOMPARE(entry.secret, secret);

    // Writing again replaces it; the other service keeps its own.
    QCOMPARE(keyring.write(key, QStringLiteral("replaced")), Keyring::Status::Done);
    QCOMPARE(keyring.read(key).secret, QStringLiteral("replaced"));
    QCOMPARE(other.read(key).secret, QStringLiteral("another service's"));

    QCOMPARE(keyring.remove(key), Keyring::Status::Done);
    entry = keyring.read(key);
    QCOMPARE(entry.status, Keyring::Status::NotFound);
    QCOMPARE(entry.secret, QString());
    // Removing what is not there is no failure.
    QCOMPARE(keyring.remove(key), Keyring::Status::Done);
    QCOMPARE(other.remove(key), Keyring::Status::Done);
}

void TestWindowsPlatform::keyringRefusesASecretTooLongForACredential()
{
    // A credential holds at most 2560 bytes: such a secret is kept elsewhere by the caller.
    const Keyring keyring(QStringLiteral("harbolink-test"));
    const QString key = QStringLiteral("Long Corp");
    QCOMPARE(keyring.remove(key), Keyring::Status::Done);
    QCOMPARE(keyring.write(key, QString(4000, QLatin1Char('k'))), Keyring::Status::Unavailable);
    QCOMPARE(keyring.read(key).status, Keyring::Status::NotFound);
}

void TestWindowsPlatform::instanceGuardHoldsTheNamedObjects()
{
    const QString key = QStringLiteral("harbolink-test-%1").arg(QCoreApplication::applicationPid());
    InstanceGuard first(key);
    QVERIFY(first.claim());
    {
        InstanceGuard second(key);
        QVERIFY(second.isOtherInstanceRunning());
        QVERIFY(!second.claim());
    }
    // Still held after the refused guard went.
    InstanceGuard third(key);
    QVERIFY(third.isOtherInstanceRunning());
    first.release();
    QVERIFY(!third.isOtherInstanceRunning());
    QVERIFY(third.claim());
}

void TestWindowsPlatform::userServerNameCarriesTheUser()
{
    const QString user = qEnvironmentVariable("USERNAME");
    QVERIFY(!user.isEmpty());
    QCOMPARE(harbolink::platform::userServerName(QStringLiteral("harbolink")), QStringLiteral("harbolink-") + user);
}

void TestWindowsPlatform::pingMeasuresThroughTheCommandInterpreter()
{
    // cmd.exe switches its code page and runs Windows' ping; its summary gives the average.
    const QString measured = harbolink::platform::measurePing(QStringLiteral("127.0.0.1"));
    QVERIFY2(measured.endsWith(QLatin1String("ms")) && measured != QLatin1String("999ms"), qPrintable(measured));
    bool number = false;
    measured.chopped(2).toInt(&number);
    QVERIFY2(number, qPrintable(measured));
}

void TestWindowsPlatform::startedProgramEndsWithTheClient()
{
    // A client (this program, see main) starts a long-running program and is then ended the hard
    // way, as the task manager ends a program: what it started goes with it.
    QProcess client;
    client.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--start-and-hold")});
    QVERIFY(client.waitForStarted(15000));
    QVERIFY(client.waitForReadyRead(30000));
    const auto started = DWORD(client.readLine().trimmed().toULong());
    QVERIFY(started != 0);
    const HANDLE program = OpenProcess(SYNCHRONIZE, FALSE, started);
    QVERIFY(program);
    const DWORD whileClientRuns = WaitForSingleObject(program, 0);
    client.kill();
    QVERIFY(client.waitForFinished(10000));
    const DWORD afterClientEnded = WaitForSingleObject(program, 10000);
    CloseHandle(program);
    QCOMPARE(whileClientRuns, DWORD(WAIT_TIMEOUT));
    QCOMPARE(afterClientEnded, DWORD(WAIT_OBJECT_0));
}

// With "--start-and-hold": a client that starts a long ping tied to its lifetime, prints the ping's
// process id and waits to be ended.
int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    if (argc == 2 && qstrcmp(argv[1], "--start-and-hold") == 0) {
        QProcess ping;
        ping.start(QStringLiteral("ping.exe"),
                   {QStringLiteral("-n"), QStringLiteral("120"), QStringLiteral("127.0.0.1")});
        if (!ping.waitForStarted(10000) || !harbolink::platform::endWithClient(ping.processId())) {
            return 1;
        }
        std::printf("%lld\n", ping.processId());
        std::fflush(stdout);
        return app.exec();
    }
    TestWindowsPlatform test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_windowsplatform.moc"
