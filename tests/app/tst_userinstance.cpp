/*
 * Checks the per-user names from platform: userInstanceKey must end in the real uid, and
 * userServerName must place a local server name in a folder only this user can reach, or give
 * nothing. Each data row builds a runtime folder and a /tmp fallback in a given state and states
 * which of the two must be chosen. cleanup runs after every row, so no row inherits the
 * environment variable or the fallback folder of the row before.
 */
#include "PeerSkip.h"
#include "platform/UserInstance.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

// Where a user's client keeps what only that user may reach: the guard's key and the folder of
// the local server that a second start talks to.
class TestUserInstance : public QObject
{
    Q_OBJECT

private slots:
    void instanceKeyCarriesTheUser();
    void serverFolderIsTheUsersAlone_data();
    void serverFolderIsTheUsersAlone();
    void cleanup();

private:
    // The test's pid keeps the fallback folder of concurrent runs of this test apart.
    static QString name() { return QStringLiteral("hl-userinstance-%1").arg(QCoreApplication::applicationPid()); }
    // For name hl-userinstance-4242 and uid 1000 this gives /tmp/hl-userinstance-4242-1000.
    static QString fallbackFolder() { return QStringLiteral("/tmp/%1-%2").arg(name()).arg(getuid()); }
};

// Someone else: the uid of "nobody", which needs no user of our own.
static constexpr uid_t someoneElse = 65534;

// With uid 1000 the key must read harbolink-1000.
void TestUserInstance::instanceKeyCarriesTheUser()
{
    QCOMPARE(harbolink::platform::userInstanceKey(QStringLiteral("harbolink")),
             QStringLiteral("harbolink-%1").arg(getuid()));
}

void TestUserInstance::serverFolderIsTheUsersAlone_data()
{
    QTest::addColumn<QString>("runtime");  // the runtime folder: none, private, open, foreign
    QTest::addColumn<QString>("fallback"); // what /tmp/<name>-<uid> is beforehand: none, ours, open, foreign, link
    QTest::addColumn<QString>("expected"); // runtime, fallback or nothing

    QTest::newRow("private runtime folder") << "private"
                                            << "none"
                                            << "runtime";
    QTest::newRow("no runtime folder: made in /tmp") << "none"
                                                     << "none"
                                                     << "fallback";
    // An existing 0700 directory of this user must be reused, not refused.
    QTest::newRow("no runtime folder: ours in /tmp already") << "none"
                                                             << "ours"
                                                             << "fallback";
    QTest::newRow("runtime folder open to others") << "open"
                                                   << "none"
                                                   << "fallback";
    QTest::newRow("runtime folder of someone else") << "foreign"
                                                    << "none"
                                                    << "fallback";
    // A refused /tmp folder leaves no further choice, so the name must be empty.
    QTest::newRow("folder in /tmp open to others") << "none"
                                                   << "open"
                                                   << "nothing";
    QTest::newRow("folder in /tmp of someone else") << "none"
                                                    << "foreign"
                                                    << "nothing";
    // The link points at a private folder of our own, so only the link itself can be what is
    // refused.
    QTest::newRow("folder in /tmp is a link") << "none"
                                              << "link"
                                              << "nothing";
}

void TestUserInstance::serverFolderIsTheUsersAlone()
{
    QFETCH(QString, runtime);
    QFETCH(QString, fallback);
    QFETCH(QString, expected);
    // Handing a folder to another uid needs root, so these rows go through the skip macro unless
    // the effective uid is 0.
    if ((runtime == QLatin1String("foreign") || fallback == QLatin1String("foreign")) && geteuid() != 0)
        HARBOLINK_SKIP_WITHOUT_PEER("giving a folder to someone else needs root");

    QTemporaryDir runtimeFolder;
    QVERIFY(runtimeFolder.isValid());
    const QByteArray runtimePath = QFile::encodeName(runtimeFolder.path());
    if (runtime == QLatin1String("none")) {
        // In the none rows the temporary folder still exists but is not exported, leaving /tmp as
        // the only choice.
        qunsetenv("XDG_RUNTIME_DIR");
    } else {
        QVERIFY(chmod(runtimePath.constData(), runtime == QLatin1String("open") ? 0755 : 0700) == 0);
        if (runtime == QLatin1String("foreign"))
            QVERIFY(chown(runtimePath.constData(), someoneElse, someoneElse) == 0);
        qputenv("XDG_RUNTIME_DIR", runtimePath);
    }

    QTemporaryDir linkTarget;
    const QByteArray folder = QFile::encodeName(fallbackFolder());
    if (fallback == QLatin1String("link")) {
        QVERIFY(chmod(QFile::encodeName(linkTarget.path()).constData(), 0700) == 0);
        // QFile::link makes a symbolic link at the fallback path.
        QVERIFY(QFile::link(linkTarget.path(), fallbackFolder()));
    } else if (fallback != QLatin1String("none")) {
        QVERIFY(mkdir(folder.constData(), 0700) == 0);
        if (fallback == QLatin1String("open"))
            QVERIFY(chmod(folder.constData(), 0777) == 0);
        if (fallback == QLatin1String("foreign"))
            QVERIFY(chown(folder.constData(), someoneElse, someoneElse) == 0);
    }

    const QString serverName = harbolink::platform::userServerName(name());
    if (expected == QLatin1String("runtime")) {
        // Inside the runtime folder the name carries no uid.
        QCOMPARE(serverName, runtimeFolder.path() + QLatin1Char('/') + name());
    } else if (expected == QLatin1String("fallback")) {
        // The file name is userServerName's own choice, so only its folder is compared, then
        // checked with lstat: a directory rather than a link, ours, and exactly 0700, also in rows
        // where the test made no folder.
        QCOMPARE(QFileInfo(serverName).path(), fallbackFolder());
        struct stat status {
        };
        QVERIFY(lstat(folder.constData(), &status) == 0);
        QVERIFY(S_ISDIR(status.st_mode));
        QCOMPARE(status.st_uid, getuid());
        QCOMPARE(status.st_mode & 0777, mode_t(0700));
    } else {
        // The wrongly chosen name is printed on failure.
        QVERIFY2(serverName.isEmpty(), qPrintable(serverName));
    }
}

void TestUserInstance::cleanup()
{
    qunsetenv("XDG_RUNTIME_DIR");
    const QByteArray folder = QFile::encodeName(fallbackFolder());
    struct stat status {
    };
    // Nothing at the fallback path means nothing to remove.
    if (lstat(folder.constData(), &status) != 0)
        return;
    // A link is removed by itself so its target is never walked.
    if (S_ISLNK(status.st_mode))
        QFile::remove(fallbackFolder());
    else
        QDir(fallbackFolder()).removeRecursively();
}

QTEST_GUILESS_MAIN(TestUserInstance)
#include "tst_userinstance.moc"
