/*
 * Tests Keyring against a real Secret Service that SecretServicePeer runs on a private bus, and,
 * through the keyring_probe program, in environments with no bus or no keyring at all. main
 * creates the peer before the application and passes it to the test object by reference.
 * initTestCase starts the peer; if that fails, skipReason is filled and every test that needs the
 * peer skips with it. The tests share one peer and one service name, and each removes what it
 * wrote, so the next one starts from an empty keyring.
 */
#include "PeerSkip.h"
#include "SecretServicePeer.h"
#include "platform/Keyring.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

using harbolink::platform::Keyring;
using harbolink::test::SecretServicePeer;

namespace harbolink::platform {
// How QCOMPARE shows an outcome.
char *toString(Keyring::Status status)
{
    // QCOMPARE prints values through this overload; the string is made with qstrdup because QTest
    // frees what toString returns.
    return qstrdup(status == Keyring::Status::Done       ? "Done"
                   : status == Keyring::Status::NotFound ? "NotFound"
                                                         : "Unavailable");
}
} // namespace harbolink::platform

// The keyring against a real Secret Service on a private bus, and where there is none.
class TestKeyring : public QObject
{
    Q_OBJECT

public:
    // The peer belongs to main and outlives this object; only a reference is kept.
    explicit TestKeyring(SecretServicePeer &peer)
        : peer(peer)
    {
    }

private slots:
    void initTestCase();
    void secretsRoundTrip_data();
    void secretsRoundTrip();
    void keysAndServicesAreKeptApart();
    void keyringThatDoesNotAnswerCountsAsNone();
    void noKeyringIsReportedQuickly_data();
    void noKeyringIsReportedQuickly();

private:
    SecretServicePeer &peer;
    // Empty once the peer has started; otherwise it holds the peer's reason and makes every
    // peer-dependent test skip.
    QString skipReason;
};

void TestKeyring::initTestCase()
{
    // Only a peer that started is made this process's bus; if that step fails, it is a test
    // failure rather than a skip.
    if (peer.start(&skipReason)) {
        QString why;
        QVERIFY2(peer.useInThisProcess(&why), qPrintable(why));
    }
}

void TestKeyring::secretsRoundTrip_data()
{
    QTest::addColumn<QString>("secret");
    QTest::addColumn<QString>("replacement");

    QTest::newRow("ascii") << QStringLiteral("hunter22") << QStringLiteral("s3cr3t!X");
    QTest::newRow("spaces and symbols") << QStringLiteral(" pass word ~!#$%^&*()\"'\\ ") << QStringLiteral("x");
    QTest::newRow("beyond ascii") << QStringLiteral("pässwörd пароль key\U0001F511") << QStringLiteral("plain");
    // A 4000-character secret replaced by a 3-character one: the shorter replacement must read
    // back without any tail of the longer one.
    QTest::newRow("long") << QString(4000, QLatin1Char('k')) << QString(3, QLatin1Char('s'));
}

void TestKeyring::secretsRoundTrip()
{
    if (!skipReason.isEmpty()) {
        HARBOLINK_SKIP_WITHOUT_PEER(skipReason);
    }
    QFETCH(QString, secret);
    QFETCH(QString, replacement);
    const Keyring keyring(QStringLiteral("harbolink-test"));
    const QString key = QStringLiteral("Round Trip Corp");

    // Precondition: nothing is stored under the key. Each row removes its entry at the end, so the
    // next row starts from NotFound too.
    QCOMPARE(keyring.read(key).status, Keyring::Status::NotFound);
    QCOMPARE(keyring.write(key, secret), Keyring::Status::Done);
    // The Secret Service itself holds it, in one item.
    SecretServicePeer::Stored stored = peer.lookUp(QStringLiteral("harbolink-test"), key);
    QCOMPARE(stored.items, 1);
    QCOMPARE(stored.secret, secret);
    Keyring::Entry entry = keyring.read(key);
    QCOMPARE(entry.status, Keyring::Status::Done);
    QCOMPARE(entry.secret, secret);

    // Writing again replaces it.
    QCOMPARE(keyring.write(key, replacement), Keyring::Status::Done);
    stored = peer.lookUp(QStringLiteral("harbolink-test"), key);
    // Still one item after the second write: writing the same key replaces the item instead of
    // adding a second one.
    QCOMPARE(stored.items, 1);
    QCOMPARE(stored.secret, replacement);
    QCOMPARE(keyring.read(key).secret, replacement);

    QCOMPARE(keyring.remove(key), Keyring::Status::Done);
    QCOMPARE(peer.lookUp(QStringLiteral("harbolink-test"), key).items, 0);
    entry = keyring.read(key);
    QCOMPARE(entry.status, Keyring::Status::NotFound);
    QCOMPARE(entry.secret, QString());
    // Removing what is not there is no failure.
    QCOMPARE(keyring.remove(key), Keyring::Status::Done);
}

void TestKeyring::keysAndServicesAreKeptApart()
{
    if (!skipReason.isEmpty()) {
        HARBOLINK_SKIP_WITHOUT_PEER(skipReason);
    }
    // Two services share the key "A Corp": entries are told apart by service and key together.
    const Keyring first(QStringLiteral("harbolink-test"));
    const Keyring second(QStringLiteral("harbolink-other"));
    QCOMPARE(first.write(QStringLiteral("A Corp"), QStringLiteral("one")), Keyring::Status::Done);
    QCOMPARE(first.write(QStringLiteral("B Corp"), QStringLiteral("two")), Keyring::Status::Done);
    QCOMPARE(second.write(QStringLiteral("A Corp"), QStringLiteral("three")), Keyring::Status::Done);

    QCOMPARE(first.read(QStringLiteral("A Corp")).secret, QStringLiteral("one"));
    QCOMPARE(first.read(QStringLiteral("B Corp")).secret, QStringLiteral("two"));
    QCOMPARE(second.read(QStringLiteral("A Corp")).secret, QStringLiteral("three"));
    // The second service never wrote "B Corp", even though the first service did.
    QCOMPARE(second.read(QStringLiteral("B Corp")).status, Keyring::Status::NotFound);

    // Removing one entry leaves both the other key of the same service and the same key of the
    // other service.
    QCOMPARE(first.remove(QStringLiteral("A Corp")), Keyring::Status::Done);
    QCOMPARE(first.read(QStringLiteral("B Corp")).secret, QStringLiteral("two"));
    QCOMPARE(second.read(QStringLiteral("A Corp")).secret, QStringLiteral("three"));
    // These removals leave the keyring empty for the tests that follow.
    QCOMPARE(first.remove(QStringLiteral("B Corp")), Keyring::Status::Done);
    QCOMPARE(second.remove(QStringLiteral("A Corp")), Keyring::Status::Done);
}

void TestKeyring::keyringThatDoesNotAnswerCountsAsNone()
{
    if (!skipReason.isEmpty()) {
        HARBOLINK_SKIP_WITHOUT_PEER(skipReason);
    }
    const Keyring keyring(QStringLiteral("harbolink-test"));
    const QString key = QStringLiteral("Frozen Corp");
    QCOMPARE(keyring.write(key, QStringLiteral("before")), Keyring::Status::Done);

    // A frozen peer stops answering, so the first write waits out Keyring's time limit; the check
    // allows 50 ms early and up to 1000 ms late.
    peer.freeze(true);
    QElapsedTimer clock;
    clock.start();
    QCOMPARE(keyring.write(key, QStringLiteral("while frozen")), Keyring::Status::Unavailable);
    const qint64 firstWait = clock.restart();
    QVERIFY2(firstWait >= Keyring::defaultTimeoutMs - 50 && firstWait < Keyring::defaultTimeoutMs + 1000,
             qPrintable(QStringLiteral("waited %1 ms").arg(firstWait)));
    // The unanswered request holds the keyring: the next ones do not wait again.
    QCOMPARE(keyring.read(key).status, Keyring::Status::Unavailable);
    // Read and remove together must return in under 200 ms, measured from the restart after the
    // write.
    QCOMPARE(keyring.remove(key), Keyring::Status::Unavailable);
    QVERIFY2(clock.elapsed() < 200, qPrintable(QStringLiteral("waited %1 ms more").arg(clock.elapsed())));

    // Once the keyring answers again, so does the client; the late write has landed.
    peer.freeze(false);
    // Right after unfreezing, reads may still report Unavailable while the earlier request is
    // outstanding; polling for up to 10 s waits for Done.
    QTRY_COMPARE_WITH_TIMEOUT(keyring.read(key).status, Keyring::Status::Done, 10000);
    // The value read is the one written while frozen: the peer handled that write late instead of
    // dropping it.
    QCOMPARE(keyring.read(key).secret, QStringLiteral("while frozen"));
    QCOMPARE(keyring.remove(key), Keyring::Status::Done);
}

void TestKeyring::noKeyringIsReportedQuickly_data()
{
    QTest::addColumn<QString>("busAddress"); // empty: none at all

    QTest::newRow("no session bus") << QString();
    QTest::newRow("session bus address leading nowhere") << QStringLiteral("unix:path=/dev/null/no-session-bus");
    // "private bus" is a marker, not an address; it is replaced below with the address of a bus
    // that has no Secret Service on it.
    QTest::newRow("session bus without a keyring") << QStringLiteral("private bus");
}

void TestKeyring::noKeyringIsReportedQuickly()
{
    QFETCH(QString, busAddress);
    // A fresh runtime folder, so no bus socket kept under the user's own runtime folder can be
    // found.
    QTemporaryDir runtime;
    QVERIFY(runtime.isValid());
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Neither a bus of the user's session nor one started on demand for a display.
    environment.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    environment.remove(QStringLiteral("DISPLAY"));
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
    // It lives until the end of the test, so the bus it starts stays up while the probe runs.
    SecretServicePeer emptyBus;
    if (busAddress == QLatin1String("private bus")) {
        QString why;
        // When no bare bus can be started, only this row is skipped.
        if (!emptyBus.startBusOnly(&why)) {
            HARBOLINK_SKIP_WITHOUT_PEER(why);
        }
        busAddress = emptyBus.busAddress();
    }
    // An empty address leaves the variable unset: the "no session bus" row.
    if (!busAddress.isEmpty()) {
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), busAddress);
    }

    QProcess probe;
    probe.setProcessEnvironment(environment);
    // The probe's error output goes to the test's own output; only standard output is parsed.
    probe.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QElapsedTimer clock;
    clock.start();
    // The probe runs write, read and remove in that order with the environment built above.
    probe.start(QStringLiteral(HARBOLINK_KEYRING_PROBE),
                {QStringLiteral("harbolink-test"), QStringLiteral("Nowhere Corp"), QStringLiteral("secret")});
    // 30 s is allowed for the process to end; the tighter 10 s bound on the whole run is checked
    // below.
    QVERIFY(probe.waitForFinished(30000));
    QCOMPARE(probe.exitStatus(), QProcess::NormalExit);
    QCOMPARE(probe.exitCode(), 0);
    const QStringList lines = QString::fromUtf8(probe.readAllStandardOutput()).split(QLatin1Char('\n'));
    // section(' ', 0, 1) keeps the first two words, e.g. "write unavailable 3" gives "write
    // unavailable"; the third word is the milliseconds.
    QCOMPARE(lines.value(0).section(QLatin1Char(' '), 0, 1), QStringLiteral("write unavailable"));
    QCOMPARE(lines.value(1).section(QLatin1Char(' '), 0, 1), QStringLiteral("read unavailable"));
    QCOMPARE(lines.value(2).section(QLatin1Char(' '), 0, 1), QStringLiteral("remove unavailable"));
    // Each answer comes at once, far within the time limit.
    for (int i = 0; i < 3; ++i) {
        // The milliseconds field; a missing line yields 0 here, but it has already failed the
        // comparisons above.
        const int ms = lines.value(i).section(QLatin1Char(' '), 2).toInt();
        QVERIFY2(ms < 500, qPrintable(lines.value(i)));
    }
    // Wall time of the whole run, process start included.
    QVERIFY2(clock.elapsed() < 10000, qPrintable(QStringLiteral("the probe took %1 ms").arg(clock.elapsed())));
}

int main(int argc, char *argv[])
{
    // Outlives the application: the session bus of the keyring library ends the process when its
    // bus goes away while the keyring's thread still runs.
    SecretServicePeer peer;
    // Created after the peer, so it is destroyed first.
    QCoreApplication app(argc, argv);
    TestKeyring test(peer);
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_keyring.moc"
