/*
 * Tests ThrowawayUser and its command-line program as root. init skips every test where
 * whyUnavailable gives a reason. The checks read /etc/passwd and /etc/group directly instead of
 * asking ThrowawayUser, so they see what the system holds. Processes are started as a user through
 * prepare or setpriv, so the tests can see that removing the user kills them. Group names carry
 * this test's pid, so runs at the same time do not clash.
 */
#include "PeerSkip.h"
#include "ThrowawayUser.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

using harbolink::test::ActingAs;
using harbolink::test::ThrowawayUser;

namespace {

// The lines of /etc/passwd or /etc/group that start with `name:`.
QByteArray databaseLine(const char *path, const QString &name)
{
    // An unreadable file counts as no line, so userExists and groupExists read false.
    QFile file(QString::fromLatin1(path));
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    const QList<QByteArray> lines = file.readAll().split('\n');
    for (const QByteArray &line : lines) {
        // The ':' keeps "hltest-1" from matching a line "hltest-12:...".
        if (line.startsWith(name.toUtf8() + ':')) {
            return line;
        }
    }
    return {};
}

bool userExists(const QString &name)
{
    return !databaseLine("/etc/passwd", name).isEmpty();
}

bool groupExists(const QString &name)
{
    return !databaseLine("/etc/group", name).isEmpty();
}

// Whether process `pid` has reached the program `name` (after setpriv has switched the user).
bool runsProgram(qint64 pid, const char *name)
{
    // /proc/<pid>/exe names the running binary; while setpriv has not yet exec'd the program, the
    // path still ends in setpriv, so a check made too early would run before the user switch.
    return QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(pid))
        .endsWith(QLatin1Char('/') + QLatin1String(name));
}

// Runs the command-line form; returns standard output, sets the exit code.
QString throwawayUserProgram(const QStringList &arguments, int *exitCode, QString *errors = nullptr)
{
    QProcess process;
    process.start(QStringLiteral(HARBOLINK_THROWAWAY_USER_PROGRAM), arguments);
    // On timeout the code is -1 and the output is empty; the QProcess destructor kills the
    // process.
    if (!process.waitForFinished(60000)) {
        *exitCode = -1;
        return {};
    }
    *exitCode = process.exitCode();
    if (errors) {
        *errors = QString::fromLocal8Bit(process.readAllStandardError()).trimmed();
    }
    return QString::fromLocal8Bit(process.readAllStandardOutput()).trimmed();
}

} // namespace

// Throwaway users: made, used and removed by one test, left-overs of a killed run cleared by the
// next one, safe when several runs work at the same time.
class TestThrowawayUser : public QObject
{
    Q_OBJECT

private slots:
    void init();

    void userIsMadeUsedAndRemoved_data();
    void userIsMadeUsedAndRemoved();
    void groupTheMachineHadStays();
    void leftoversOfAKilledRunAreRemoved();
    void parallelRunsGetUsersOfTheirOwn();
    void actingAsTheUserAppliesItsPermissions();
    void commandLineFormRefusesNonRootWithSkipCode();

private:
    // A group name that no other test run uses.
    static QString privateGroup() { return QStringLiteral("hlgroup-%1").arg(QCoreApplication::applicationPid()); }
};

void TestThrowawayUser::init()
{
    // An empty text means every check of a user can run.
    const QString unavailable = ThrowawayUser::whyUnavailable();
    if (!unavailable.isEmpty()) {
        HARBOLINK_SKIP_WITHOUT_PEER(unavailable);
    }
}

void TestThrowawayUser::userIsMadeUsedAndRemoved_data()
{
    QTest::addColumn<QString>("group");
    QTest::newRow("own group only") << QString();
    QTest::newRow("with a group made for it") << privateGroup();
}

void TestThrowawayUser::userIsMadeUsedAndRemoved()
{
    QFETCH(QString, group);
    // The group must be missing beforehand, so finding it later shows that ThrowawayUser made it.
    QVERIFY(group.isEmpty() || !groupExists(group));

    QString name;
    QProcess sleeper;
    {
        ThrowawayUser user(group);
        QVERIFY2(user.isValid(), qPrintable(user.error()));
        name = user.name();
        // With pid 4242 the name starts "hltest-4242-", tying it to this run.
        QVERIFY(name.startsWith(QStringLiteral("hltest-%1-").arg(QCoreApplication::applicationPid())));
        QVERIFY(user.uid() != 0);
        QVERIFY(userExists(name));
        QVERIFY(groupExists(name));
        if (!group.isEmpty()) {
            // The fourth field of a group line lists its members, separated by commas.
            QVERIFY(databaseLine("/etc/group", group).split(':').value(3).split(',').contains(name.toUtf8()));
        }

        QProcess id;
        user.prepare(id, QStringLiteral("id"));
        id.start();
        QVERIFY(id.waitForFinished(10000));
        QCOMPARE(id.exitCode(), 0);
        const QString output = QString::fromLocal8Bit(id.readAllStandardOutput());
        // id prints the uid and then the primary gid, both with the user's name, so the primary
        // group is the user's own.
        QVERIFY2(output.startsWith(QStringLiteral("uid=%1(%2) gid=%3(%2)").arg(user.uid()).arg(name).arg(user.gid())),
                 qPrintable(output));
        // The extra group appears only in the row that has one.
        QCOMPARE(output.contains(QStringLiteral("(%1)").arg(group)), !group.isEmpty());

        // A process still running as the user when the test ends goes with it.
        user.prepare(sleeper, QStringLiteral("sleep"), {QStringLiteral("600")});
        sleeper.start();
        QVERIFY(sleeper.waitForStarted(10000));
        // This waits until setpriv has become sleep, so the process really runs as the user before
        // the scope ends.
        QTRY_VERIFY(runsProgram(sleeper.processId(), "sleep"));
    }
    QVERIFY(sleeper.waitForFinished(10000));
    // CrashExit means a signal ended sleep; it did not exit by itself.
    QCOMPARE(sleeper.exitStatus(), QProcess::CrashExit);
    QVERIFY(!userExists(name));
    QVERIFY(!groupExists(name));
    if (!group.isEmpty()) {
        // A group made for the user goes with it.
        QVERIFY(!groupExists(group));
    }
}

void TestThrowawayUser::groupTheMachineHadStays()
{
    const QString group = privateGroup();
    QVERIFY(!groupExists(group));
    QProcess groupadd;
    // The group exists before the user, so removing the user must leave it.
    groupadd.start(QStringLiteral("groupadd"), {group});
    QVERIFY(groupadd.waitForFinished(10000));
    QCOMPARE(groupadd.exitCode(), 0);

    QString name;
    {
        ThrowawayUser user(group);
        QVERIFY2(user.isValid(), qPrintable(user.error()));
        name = user.name();
        // Two groups: the user's own and the existing one.
        QCOMPARE(user.groups().size(), 2);
    }
    QVERIFY(!userExists(name));
    QVERIFY(groupExists(group));
    // The group stays, but the user is no longer listed in it.
    QVERIFY(!databaseLine("/etc/group", group).contains(name.toUtf8()));

    QProcess groupdel;
    groupdel.start(QStringLiteral("groupdel"), {group});
    QVERIFY(groupdel.waitForFinished(10000));
    QCOMPARE(groupdel.exitCode(), 0);
}

void TestThrowawayUser::leftoversOfAKilledRunAreRemoved()
{
    // Two stand-ins for test runs: one is killed, the other lives on.
    QProcess killedRun;
    QProcess liveRun;
    // Two sleep processes play two test runs, and their pids serve as owners.
    for (QProcess *run : {&killedRun, &liveRun}) {
        run->start(QStringLiteral("sleep"), {QStringLiteral("600")});
        QVERIFY(run->waitForStarted(10000));
    }
    int code = -1;
    const QString group = privateGroup();
    // Made through the program, which releases the user, so the users outlive the process that
    // made them.
    const QString leftover = throwawayUserProgram({QStringLiteral("create"), QStringLiteral("--group"), group,
                                                   QStringLiteral("--owner"), QString::number(killedRun.processId())},
                                                  &code);
    QCOMPARE(code, 0);
    const QString kept = throwawayUserProgram(
        {QStringLiteral("create"), QStringLiteral("--owner"), QString::number(liveRun.processId())}, &code);
    QCOMPARE(code, 0);
    QVERIFY(userExists(leftover));
    QVERIFY(userExists(kept));
    QVERIFY(groupExists(group));

    // The killed run had something running as its user.
    const QString leftoverUid = QString::fromLatin1(databaseLine("/etc/passwd", leftover).split(':').value(2));
    QProcess orphan;
    // --clear-groups drops all supplementary groups.
    orphan.start(QStringLiteral("setpriv"),
                 {QStringLiteral("--reuid=") + leftoverUid, QStringLiteral("--regid=") + leftoverUid,
                  QStringLiteral("--clear-groups"), QStringLiteral("sleep"), QStringLiteral("600")});
    QVERIFY(orphan.waitForStarted(10000));
    QTRY_VERIFY(runsProgram(orphan.processId(), "sleep"));

    // Only leftover's owner is gone now, so only it counts as left over.
    killedRun.kill();
    QVERIFY(killedRun.waitForFinished(10000));

    // removeLeftovers returns the names it removed.
    const QStringList removed = ThrowawayUser::removeLeftovers();
    QVERIFY2(removed.contains(leftover), qPrintable(removed.join(QLatin1Char(' '))));
    QVERIFY(!removed.contains(kept));
    QVERIFY(!userExists(leftover));
    QVERIFY(!groupExists(leftover));
    // The group made with the left-over user had no other member and goes with it.
    QVERIFY(!groupExists(group));
    QVERIFY(orphan.waitForFinished(10000));
    // The process that still ran as the left-over user was killed.
    QCOMPARE(orphan.exitStatus(), QProcess::CrashExit);
    QVERIFY(userExists(kept));

    // Making a user clears left-overs too.
    liveRun.kill();
    QVERIFY(liveRun.waitForFinished(10000));
    {
        // With liveRun dead, merely making a new user removes kept.
        ThrowawayUser user;
        QVERIFY2(user.isValid(), qPrintable(user.error()));
        QVERIFY(!userExists(kept));
    }

    // root is no throwaway user: the program refuses with 1 and root stays.
    throwawayUserProgram({QStringLiteral("remove"), QStringLiteral("root")}, &code);
    QCOMPARE(code, 1);
    QVERIFY(userExists(QStringLiteral("root")));
}

void TestThrowawayUser::parallelRunsGetUsersOfTheirOwn()
{
    const QString owner = QString::number(QCoreApplication::applicationPid());
    std::vector<std::unique_ptr<QProcess>> runs;
    // Four programs start at once with the same group and a live owner, so none counts as left
    // over.
    for (int i = 0; i < 4; ++i) {
        runs.push_back(std::make_unique<QProcess>());
        runs.back()->start(
            QStringLiteral(HARBOLINK_THROWAWAY_USER_PROGRAM),
            {QStringLiteral("create"), QStringLiteral("--group"), privateGroup(), QStringLiteral("--owner"), owner});
    }
    QStringList names;
    for (const auto &run : runs) {
        QVERIFY(run->waitForFinished(60000));
        QCOMPARE(run->exitCode(), 0);
        names << QString::fromLocal8Bit(run->readAllStandardOutput()).trimmed();
    }
    // Two runs handed the same name would shrink the list below four.
    names.removeDuplicates();
    QCOMPARE(names.size(), 4);
    for (const QString &name : names) {
        QVERIFY(userExists(name));
        QVERIFY(groupExists(privateGroup()));
        int code = -1;
        throwawayUserProgram({QStringLiteral("remove"), name}, &code);
        QCOMPARE(code, 0);
        QVERIFY(!userExists(name));
    }
    // The group made for them goes with the last of them.
    QVERIFY(!groupExists(privateGroup()));
}

void TestThrowawayUser::actingAsTheUserAppliesItsPermissions()
{
    ThrowawayUser user;
    QVERIFY2(user.isValid(), qPrintable(user.error()));
    QTemporaryDir rootsFolder;
    QVERIFY(rootsFolder.isValid());
    // 0755 lets others enter the folder but not write in it, so the user's open below can only
    // fail on write permission.
    QVERIFY(::chmod(QFile::encodeName(rootsFolder.path()).constData(), 0755) == 0);
    const QString file = rootsFolder.filePath(QStringLiteral("written"));
    {
        // ActingAs switches the effective ids until the scope ends; root is back afterwards.
        ActingAs acting(user);
        QVERIFY(acting.isActive());
        QCOMPARE(uint(::geteuid()), user.uid());
        QCOMPARE(uint(::getegid()), user.gid());
        QFile write(file);
        QVERIFY(!write.open(QIODevice::WriteOnly));
    }
    QCOMPARE(::geteuid(), uid_t(0));
    QFile write(file);
    // As root, the same write succeeds, so the earlier failure came from the user's permissions.
    QVERIFY(write.open(QIODevice::WriteOnly));
}

void TestThrowawayUser::commandLineFormRefusesNonRootWithSkipCode()
{
    ThrowawayUser user;
    QVERIFY2(user.isValid(), qPrintable(user.error()));
    QProcess create;
    // The program runs as the throwaway user, which is not root, so it stops with 77 before making
    // anything.
    user.prepare(create, QStringLiteral(HARBOLINK_THROWAWAY_USER_PROGRAM), {QStringLiteral("create")});
    create.start();
    QVERIFY(create.waitForFinished(20000));
    QCOMPARE(create.exitCode(), 77);
    QCOMPARE(QString::fromLocal8Bit(create.readAllStandardError()).trimmed(),
             QStringLiteral("needs root to make a throwaway user"));
    // Nothing goes to standard output, so a script's user=$(...) gets an empty name.
    QVERIFY(create.readAllStandardOutput().isEmpty());
}

QTEST_GUILESS_MAIN(TestThrowawayUser)
#include "tst_throwawayuser.moc"
