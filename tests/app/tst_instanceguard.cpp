#include "PeerSkip.h"
#include "SecondStart.h"
#include "TestPaths.h"
#include "ThrowawayUser.h"
#include "app/InstanceGuard.h"

#include <QProcess>
#include <QtTest>

#include <unistd.h>

using harbolink::test::ThrowawayUser;

namespace {

// Starts a guard probe (as the given user, or as this one) and returns its first line.
QByteArray startProbe(QProcess &probe, const QString &program, const QString &key, const ThrowawayUser *user = nullptr)
{
    if (user) {
        user->prepare(probe, program, {key});
    } else {
        probe.setProgram(program);
        probe.setArguments({key});
    }
    probe.start();
    if (!probe.waitForReadyRead(10000))
        return QByteArray();
    return probe.readLine().trimmed();
}

} // namespace

// The single-instance guard across real processes, and the key derivation.
class TestInstanceGuard : public QObject
{
    Q_OBJECT

private slots:
    void keysAreSha1OfKeyAndSalt();
    void secondGuardIsRefusedWhileFirstHoldsIt();
    void releaseTwiceIsHarmless();
    void secondClientExitsAtOnceAndNewOneRunsAfterFirstExits();
    void eachUserHasAGuardOfTheirOwn();
    void killedClientNeverBlocksTheNextStart();

private:
    static QString uniqueKey() { return QStringLiteral("harbolink-test-%1").arg(QCoreApplication::applicationPid()); }
    static QString probePath() { return QCoreApplication::applicationDirPath() + QStringLiteral("/guard_probe"); }
    static QString clientPath() { return harbolink::test::binaryDir() + QStringLiteral("/bin/harbolink"); }
};

void TestInstanceGuard::keysAreSha1OfKeyAndSalt()
{
    // printf 'harbolink_memLockKey' | sha1sum, and the same for "_sharedmemKey".
    QCOMPARE(InstanceGuard::hashedKey(QStringLiteral("harbolink"), QStringLiteral("_memLockKey")),
             QStringLiteral("89ef4c23923047ea1b8507fcb77997571e08789b"));
    QCOMPARE(InstanceGuard::hashedKey(QStringLiteral("harbolink"), QStringLiteral("_sharedmemKey")),
             QStringLiteral("e6647d25c132a67664e6e6e15a87be0b735e043a"));
    // The user's guard: the key with the user id.
    const QString userKey = QStringLiteral("harbolink-%1").arg(getuid());
    InstanceGuard guard(QStringLiteral("harbolink"));
    QCOMPARE(guard.lockKeyName(), InstanceGuard::hashedKey(userKey, QStringLiteral("_memLockKey")));
    QCOMPARE(guard.memoryKeyName(), InstanceGuard::hashedKey(userKey, QStringLiteral("_sharedmemKey")));
    QCOMPARE(InstanceGuard::hashedKey(QStringLiteral("é"), QString()),
             QString::fromLatin1(QCryptographicHash::hash("\xc3\xa9", QCryptographicHash::Sha1).toHex()));
}

void TestInstanceGuard::secondGuardIsRefusedWhileFirstHoldsIt()
{
    QProcess holder;
    holder.start(probePath(), {uniqueKey()});
    QVERIFY(holder.waitForReadyRead(10000));
    QCOMPARE(holder.readLine().trimmed(), QByteArray("claimed"));

    InstanceGuard second(uniqueKey());
    QVERIFY(second.isOtherInstanceRunning());
    QVERIFY(!second.claim());

    InstanceGuard unrelated(uniqueKey() + QStringLiteral("-other"));
    QVERIFY(unrelated.claim());

    holder.write("quit\n");
    QVERIFY(holder.waitForFinished(10000));
    QCOMPARE(holder.exitCode(), 0);

    QVERIFY(!second.isOtherInstanceRunning());
    QVERIFY(second.claim());
}

void TestInstanceGuard::releaseTwiceIsHarmless()
{
    InstanceGuard refused(uniqueKey());
    {
        InstanceGuard owner(uniqueKey());
        QVERIFY(owner.claim());
        QVERIFY(!refused.claim());
        refused.release();
        refused.release();
        QVERIFY(refused.isOtherInstanceRunning());
        owner.release();
        owner.release();
    }
    QVERIFY(refused.claim());
    refused.release();
    refused.release();
    QVERIFY(!refused.isOtherInstanceRunning());
}

void TestInstanceGuard::secondClientExitsAtOnceAndNewOneRunsAfterFirstExits()
{
    QVERIFY2(QFileInfo::exists(clientPath()), qPrintable(clientPath()));

    // A first process holds the client's own key.
    QProcess first;
    first.start(probePath(), {QStringLiteral("harbolink")});
    QVERIFY(first.waitForReadyRead(10000));
    QCOMPARE(first.readLine().trimmed(), QByteArray("claimed"));

    // The client started now ends at once with status 0 and opens no window.
    QProcess second;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    second.setProcessEnvironment(environment);
    const QString outcome = harbolink::test::endsAtOnceWithStatusZero(second, clientPath());
    QVERIFY2(outcome.isEmpty(), qPrintable(QStringLiteral("the refused client should end at once: ") + outcome));
    QVERIFY(second.readAllStandardOutput().isEmpty());

    // After the first has exited normally, a new one runs.
    first.write("quit\n");
    QVERIFY(first.waitForFinished(10000));
    QCOMPARE(first.exitCode(), 0);

    QProcess third;
    third.setProcessEnvironment(environment);
    third.start(clientPath(), QStringList());
    QVERIFY(third.waitForStarted(10000));
    QVERIFY2(!third.waitForFinished(1500), "the client should keep running when no other instance runs");
    // While it runs, it holds the key itself.
    QProcess probe;
    probe.start(probePath(), {QStringLiteral("harbolink")});
    QVERIFY(probe.waitForFinished(10000));
    QCOMPARE(probe.readAllStandardOutput().trimmed(), QByteArray("refused"));
    third.terminate();
    if (!third.waitForFinished(10000)) {
        third.kill();
        third.waitForFinished();
    }
}

void TestInstanceGuard::eachUserHasAGuardOfTheirOwn()
{
    ThrowawayUser other;
    if (!other.isValid())
        HARBOLINK_SKIP_WITHOUT_PEER(other.error());

    // Another user's client runs: this user's start is not refused, nor theirs by this one.
    QProcess theirs;
    QCOMPARE(startProbe(theirs, probePath(), uniqueKey(), &other), QByteArray("claimed"));
    InstanceGuard mine(uniqueKey());
    QVERIFY(!mine.isOtherInstanceRunning());
    QVERIFY(mine.claim());

    // Each user still runs one client only.
    QProcess theirSecond;
    QCOMPARE(startProbe(theirSecond, probePath(), uniqueKey(), &other), QByteArray("refused"));
    QVERIFY(theirSecond.waitForFinished(10000));
    QVERIFY(!InstanceGuard(uniqueKey()).claim());

    // Their client is killed; what it left blocks nobody, them included, while this user's runs on.
    theirs.kill();
    QVERIFY(theirs.waitForFinished(10000));
    QProcess theirNext;
    QCOMPARE(startProbe(theirNext, probePath(), uniqueKey(), &other), QByteArray("claimed"));
    QVERIFY(!InstanceGuard(uniqueKey()).claim());
    theirNext.write("quit\n");
    QVERIFY(theirNext.waitForFinished(10000));
    QCOMPARE(theirNext.exitCode(), 0);
}

void TestInstanceGuard::killedClientNeverBlocksTheNextStart()
{
    QVERIFY2(QFileInfo::exists(clientPath()), qPrintable(clientPath()));
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    const auto holdsTheGuard = [] {
        QProcess probe;
        probe.start(probePath(), {QStringLiteral("harbolink")});
        probe.closeWriteChannel(); // a probe that claims the guard gives it up at once
        probe.waitForFinished(10000);
        return probe.readAllStandardOutput().trimmed() == "refused";
    };

    for (int start = 1; start <= 3; ++start) {
        QProcess client;
        client.setProcessEnvironment(environment);
        client.start(clientPath(), QStringList());
        QVERIFY(client.waitForStarted(10000));
        QVERIFY2(!client.waitForFinished(1500), qPrintable(QStringLiteral("start %1 ended at once").arg(start)));
        QVERIFY(holdsTheGuard());
        // kill -9: nothing of the client runs to give the guard up.
        client.kill();
        QVERIFY(client.waitForFinished(10000));
        QCOMPARE(client.exitStatus(), QProcess::CrashExit);
    }
    QVERIFY(!holdsTheGuard());
}

QTEST_GUILESS_MAIN(TestInstanceGuard)
#include "tst_instanceguard.moc"
