/*
 * Makes and removes system users for tests by running the shadow tools and reading /etc/passwd and
 * /etc/group directly. Every change of the user database happens under DatabaseLock, an flock on a
 * file in a root-owned folder under /var/tmp. Each change begins with a sweep of leftovers: users
 * whose comment names an owner process that no longer runs in this boot with the same start time,
 * their own groups, and made groups that have emptied. A groups file in the same folder lists the
 * groups this code made, so groups that existed before are never deleted. ActingAs switches the
 * effective ids of the whole process to such a user and back.
 */
#include "ThrowawayUser.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <optional>
#include <vector>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace harbolink::test {

namespace {

// Shared by every process that makes throwaway users: the lock file and the list of groups that
// were made for them (so that a group the machine had before is never removed).
const char stateFolder[] = "/var/tmp/harbolink-throwaway-users";

QString statePath(const char *file)
{
    return QLatin1String(stateFolder) + QLatin1Char('/') + QLatin1String(file);
}

QString findTool(const QString &name)
{
    // Searches only the system binary folders, not PATH, so the tools found do not depend on the
    // test's environment; the result is empty if none of them holds the name.
    return QStandardPaths::findExecutable(name, {QStringLiteral("/usr/sbin"), QStringLiteral("/sbin"),
                                                 QStringLiteral("/usr/bin"), QStringLiteral("/bin")});
}

bool runTool(const QString &tool, const QStringList &arguments, QString *error)
{
    QProcess process;
    // Channels are merged so that the error message carries whatever the tool wrote to either
    // stream.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(findTool(tool), arguments);
    // A tool that has not ended within 60 s counts as a failure, and so does an empty path from
    // findTool, because start() then fails and the wait returns false.
    const bool finished = process.waitForFinished(60000);
    const QString output = QString::fromLocal8Bit(process.readAll()).trimmed();
    if (finished && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0) {
        return true;
    }
    // The message names the whole command line and its output, e.g. "groupdel hltest-1-0 failed: "
    // followed by what groupdel printed.
    if (error) {
        *error = tool + QLatin1Char(' ') + arguments.join(QLatin1Char(' ')) + QStringLiteral(" failed")
                 + (output.isEmpty() ? QString() : QStringLiteral(": ") + output);
    }
    return false;
}

// One line of /etc/passwd or /etc/group, as far as needed here.
struct Entry {
    QString name;
    uint id = 0;
    uint group = 0;      // passwd: the primary group
    QString comment;     // passwd: the comment field
    QStringList members; // group: the supplementary members
};

QVector<Entry> readDatabase(const char *path)
{
    // The kind of file is told by the ending of its path; group lines need four fields, passwd
    // lines seven.
    const bool groups = QByteArray(path).endsWith("group");
    QVector<Entry> entries;
    QFile file(QString::fromLatin1(path));
    // An unreadable database yields an empty list, which callers read as no users and no groups.
    if (!file.open(QIODevice::ReadOnly)) {
        return entries;
    }
    const QList<QByteArray> lines = file.readAll().split('\n');
    for (const QByteArray &line : lines) {
        const QList<QByteArray> fields = line.split(':');
        // Blank lines, including the empty part after the final newline, and any other short lines
        // have too few fields and are skipped.
        if (fields.size() < (groups ? 4 : 7)) {
            continue;
        }
        Entry entry;
        entry.name = QString::fromUtf8(fields.at(0));
        // A non-numeric id reads as 0 through toUInt().
        entry.id = fields.at(2).toUInt();
        if (groups) {
            const QString members = QString::fromUtf8(fields.at(3));
            entry.members = members.split(QLatin1Char(','), Qt::SkipEmptyParts);
        } else {
            entry.group = fields.at(3).toUInt();
            entry.comment = QString::fromUtf8(fields.at(4));
        }
        entries.append(entry);
    }
    return entries;
}

// Returns a copy of the first entry with exactly that name (case-sensitive), or nullopt if there
// is none.
std::optional<Entry> find(const QVector<Entry> &entries, const QString &name)
{
    for (const Entry &entry : entries) {
        if (entry.name == name) {
            return entry;
        }
    }
    return std::nullopt;
}

QString bootId()
{
    QFile file(QStringLiteral("/proc/sys/kernel/random/boot_id"));
    // The boot id changes with each boot, so a comment recorded before a restart never matches
    // after it.
    return file.open(QIODevice::ReadOnly) ? QString::fromLatin1(file.readAll()).trimmed() : QString();
}

// The start time of a process in clock ticks since boot (field 22 of its stat file), empty if
// there is no such process. With the boot, it tells a process from a later one with the same id.
QString processStart(qint64 pid)
{
    QFile file(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!file.open(QIODevice::ReadOnly)) {
        return QString();
    }
    const QByteArray stat = file.readAll();
    // The command name in parentheses may hold spaces; the fields after it start with field 3.
    const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
    // After the ')' and one space, fields.at(0) is field 3, so index 19 is field 22, the start
    // time.
    return fields.size() > 19 ? QString::fromLatin1(fields.at(19)) : QString();
}

QString ownerComment(qint64 pid, const QString &start)
{
    // This comment is stored with each user and parsed back by ownerAlive(), so its wording and
    // order must stay in step with that pattern.
    return QStringLiteral("harbolink throwaway user of pid %1 boot %2 start %3").arg(pid).arg(bootId(), start);
}

bool ownerAlive(const QString &comment)
{
    // Anchored at the end, so only a comment that closes with all three values counts as one of
    // ours.
    static const QRegularExpression pattern(QStringLiteral("of pid (\\d+) boot (\\S+) start (\\d+)$"));
    const QRegularExpressionMatch match = pattern.match(comment);
    if (!match.hasMatch()) {
        return true; // not one of ours after all: leave it alone
    }
    // The owner is alive only when both the boot and the start time agree; a pid reused in the
    // same boot has a different start time and so counts as dead.
    return match.captured(2) == bootId() && processStart(match.captured(1).toLongLong()) == match.captured(3);
}

// The ids of the running processes whose real or effective user is `uid`.
QVector<qint64> processesOf(uint uid)
{
    QVector<qint64> pids;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &entry : entries) {
        bool number = false;
        const qint64 pid = entry.toLongLong(&number);
        if (!number) {
            continue;
        }
        QFile status(QStringLiteral("/proc/%1/status").arg(pid));
        // A process that ended between listing /proc and opening its status file is skipped.
        if (!status.open(QIODevice::ReadOnly)) {
            continue;
        }
        const QList<QByteArray> lines = status.readAll().split('\n');
        for (const QByteArray &line : lines) {
            if (line.startsWith("State:") && line.contains("zombie")) {
                break; // ended, only not reaped yet by its parent
            }
            if (line.startsWith("Uid:")) {
                // After "Uid:" come the real, effective, saved and filesystem uids; only the first
                // two are compared.
                const QList<QByteArray> ids = line.mid(4).simplified().split(' ');
                if (ids.size() >= 2 && (ids.at(0).toUInt() == uid || ids.at(1).toUInt() == uid)) {
                    pids.append(pid);
                }
                break;
            }
        }
    }
    return pids;
}

QStringList readMadeGroups()
{
    QFile file(statePath("groups"));
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

void writeMadeGroups(const QStringList &groups)
{
    QFile file(statePath("groups"));
    // An empty list removes the file rather than leaving an empty one behind.
    if (groups.isEmpty()) {
        file.remove();
    } else if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        // One name per line with a final newline; readMadeGroups() skips empty parts, so the
        // trailing one adds no name.
        file.write(groups.join(QLatin1Char('\n')).toUtf8() + '\n');
    }
}

// The machine-wide lock around every change of the user database made here.
class DatabaseLock
{
public:
    DatabaseLock()
    {
        // EEXIST is accepted because the folder is shared and may already have been made by
        // another process.
        if (::mkdir(stateFolder, 0700) != 0 && errno != EEXIST) {
            failure = QStringLiteral("cannot make %1: %2")
                          .arg(QLatin1String(stateFolder), QString::fromLocal8Bit(std::strerror(errno)));
            return;
        }
        struct stat info {
        };
        // lstat, not stat, so a symlink in place of the folder is refused; the folder must be
        // root's and not writable by group or others, since the lock and the groups list live in
        // it.
        if (::lstat(stateFolder, &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != 0
            || (info.st_mode & 022) != 0) {
            failure = QStringLiteral("%1 is not a folder of root's own").arg(QLatin1String(stateFolder));
            return;
        }
        descriptor =
            ::open(QFile::encodeName(statePath("lock")).constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (descriptor < 0) {
            failure = QStringLiteral("cannot open the lock file: ") + QString::fromLocal8Bit(std::strerror(errno));
            return;
        }
        // Blocks until every other holder has let go; a wait interrupted by a signal simply
        // retries.
        while (::flock(descriptor, LOCK_EX) != 0) {
            if (errno != EINTR) {
                failure = QStringLiteral("cannot take the lock: ") + QString::fromLocal8Bit(std::strerror(errno));
                ::close(descriptor);
                descriptor = -1;
                return;
            }
        }
    }
    ~DatabaseLock()
    {
        // Closing the descriptor releases the flock.
        if (descriptor >= 0) {
            ::close(descriptor);
        }
    }
    DatabaseLock(const DatabaseLock &) = delete;
    DatabaseLock &operator=(const DatabaseLock &) = delete;

    bool held() const { return descriptor >= 0; }
    QString error() const { return failure; }

private:
    int descriptor = -1;
    QString failure;
};

// Removes the groups made for throwaway users that no user belongs to any more, and forgets
// those that are gone.
void removeEmptyMadeGroups()
{
    const QStringList made = readMadeGroups();
    if (made.isEmpty()) {
        return;
    }
    const QVector<Entry> users = readDatabase("/etc/passwd");
    const QVector<Entry> groups = readDatabase("/etc/group");
    QStringList kept;
    for (const QString &name : made) {
        // A group already gone from /etc/group is not put into kept, so it drops off the list.
        const std::optional<Entry> group = find(groups, name);
        if (!group) {
            continue;
        }
        // A group is still in use if some user has its id as primary group or it lists
        // supplementary members.
        const bool primaryOfSomeone =
            std::any_of(users.begin(), users.end(), [&group](const Entry &user) { return user.group == group->id; });
        QString error;
        // Short-circuit: groupdel runs only for an unused group; if it fails, the error is logged
        // and the name is kept so a later sweep tries again.
        if (!group->members.isEmpty() || primaryOfSomeone || !runTool(QStringLiteral("groupdel"), {name}, &error)) {
            if (!error.isEmpty()) {
                qWarning("%s", qPrintable(error));
            }
            kept.append(name);
        }
    }
    writeMadeGroups(kept);
}

bool removeLocked(const QString &name, QString *error)
{
    // The prefix check keeps this from touching any account not named like the ones made here.
    if (!name.startsWith(ThrowawayUser::namePrefix())) {
        if (error) {
            *error = name + QStringLiteral(" is not a throwaway user");
        }
        return false;
    }
    const std::optional<Entry> user = find(readDatabase("/etc/passwd"), name);
    if (user) {
        // Whatever a test left running as the user goes with it.
        const uint uid = user->id;
        // Sends SIGKILL to every process with the uid as real or effective id, then polls every 20
        // ms for up to 5 s for them to disappear; after that userdel runs regardless.
        for (qint64 pid : processesOf(uid)) {
            ::kill(pid_t(pid), SIGKILL);
        }
        QElapsedTimer waited;
        waited.start();
        while (!processesOf(uid).isEmpty() && waited.elapsed() < 5000) {
            QThread::msleep(20);
        }
        if (!runTool(QStringLiteral("userdel"), {QStringLiteral("--force"), name}, error)) {
            return false;
        }
    }
    // userdel takes the user's own group along; a run killed half way may have left it alone.
    if (find(readDatabase("/etc/group"), name) && !runTool(QStringLiteral("groupdel"), {name}, error)) {
        return false;
    }
    // Last, because the supplementary group may only have become empty with this user gone.
    removeEmptyMadeGroups();
    return true;
}

QStringList removeLeftoversLocked()
{
    QStringList removed;
    const QVector<Entry> users = readDatabase("/etc/passwd");
    for (const Entry &user : users) {
        // Only prefixed users whose comment says their owner is gone; a comment that does not
        // parse keeps its user.
        if (user.name.startsWith(ThrowawayUser::namePrefix()) && !ownerAlive(user.comment)) {
            QString error;
            if (removeLocked(user.name, &error)) {
                removed.append(user.name);
            } else {
                qWarning("Cannot remove the left-over user %s: %s", qPrintable(user.name), qPrintable(error));
            }
        }
    }
    // Own groups of users that are gone.
    const QVector<Entry> remaining = readDatabase("/etc/passwd");
    // Users are read again after the removals above, so the own groups of users removed just now
    // count as orphaned.
    const QVector<Entry> groups = readDatabase("/etc/group");
    for (const Entry &group : groups) {
        // A prefixed group with no user of the same name is an own group left behind by a run that
        // stopped half way.
        if (group.name.startsWith(ThrowawayUser::namePrefix()) && !find(remaining, group.name)) {
            QString error;
            if (!runTool(QStringLiteral("groupdel"), {group.name}, &error)) {
                qWarning("%s", qPrintable(error));
            }
        }
    }
    removeEmptyMadeGroups();
    return removed;
}

// Counter for the name suffix, shared by the whole process; atomic, so threads making users at the
// same time get different numbers.
std::atomic<int> nextNumber{0};

} // namespace

QString ThrowawayUser::whyUnavailable()
{
    // Checks the effective uid, since that is what the shadow tools run with.
    if (::geteuid() != 0) {
        return QStringLiteral("needs root to make a throwaway user");
    }
    // setpriv is required as well, because command() runs programs as the user through it.
    for (const char *tool : {"useradd", "userdel", "groupadd", "groupdel", "setpriv"}) {
        if (findTool(QLatin1String(tool)).isEmpty()) {
            return QStringLiteral("needs the %1 command to make a throwaway user").arg(QLatin1String(tool));
        }
    }
    return QString();
}

ThrowawayUser::ThrowawayUser(const QString &group, qint64 owner)
{
    failure = whyUnavailable();
    if (!failure.isEmpty()) {
        return;
    }
    // 0 or a negative id both mean this process.
    if (owner <= 0) {
        owner = ::getpid();
    }
    // The owner's start time goes into the comment; an owner that cannot be found fails at once
    // instead of making a user that would count as left over straight away.
    const QString ownerStart = processStart(owner);
    if (ownerStart.isEmpty()) {
        failure = QStringLiteral("there is no process %1 to own a throwaway user").arg(owner);
        return;
    }
    DatabaseLock lock;
    if (!lock.held()) {
        failure = lock.error();
        return;
    }
    // Sweeps leftovers under the same lock before picking a name, so stale users of dead processes
    // are gone before the name is checked against the databases.
    removeLeftoversLocked();

    QVector<Entry> users = readDatabase("/etc/passwd");
    const QVector<Entry> groups = readDatabase("/etc/group");
    QString name;
    // Tries hltest-<owner>-<n> with rising n until neither a user nor a group has that name, e.g.
    // hltest-4711-0, then hltest-4711-1; the group must be free too because --user-group makes one
    // of the same name.
    do {
        name = namePrefix() + QStringLiteral("%1-%2").arg(owner).arg(nextNumber++);
    } while (find(users, name) || find(groups, name));

    // A missing supplementary group is made and recorded, so removeEmptyMadeGroups() may delete it
    // later; a group that already existed is never recorded.
    if (!group.isEmpty() && !find(groups, group)) {
        if (!runTool(QStringLiteral("groupadd"), {QStringLiteral("--system"), group}, &failure)) {
            return;
        }
        writeMadeGroups(readMadeGroups() << group);
    }
    // nologin where it is found, /bin/false otherwise, so the user gets no login shell.
    QString shell = findTool(QStringLiteral("nologin"));
    if (shell.isEmpty()) {
        shell = QStringLiteral("/bin/false");
    }
    QStringList arguments{QStringLiteral("--system"),
                          QStringLiteral("--user-group"),
                          QStringLiteral("--no-create-home"),
                          QStringLiteral("--home-dir"),
                          QStringLiteral("/nonexistent"),
                          QStringLiteral("--shell"),
                          shell,
                          QStringLiteral("--comment"),
                          ownerComment(owner, ownerStart)};
    if (!group.isEmpty()) {
        arguments << QStringLiteral("--groups") << group;
    }
    arguments << name;
    // If useradd fails, a group made just above may have no user, so the sweep of empty made
    // groups runs at once.
    if (!runTool(QStringLiteral("useradd"), arguments, &failure)) {
        removeEmptyMadeGroups();
        return;
    }

    // The ids are read back from /etc/passwd because useradd chose them.
    users = readDatabase("/etc/passwd");
    const std::optional<Entry> made = find(users, name);
    if (!made) {
        failure = QStringLiteral("useradd made no entry for ") + name;
        return;
    }
    userName = name;
    userId = made->id;
    groupId = made->group;
    // Own group first, then the supplementary one; ActingAs installs exactly this list as the
    // process's supplementary groups.
    groupIds = {groupId};
    if (!group.isEmpty()) {
        if (const std::optional<Entry> extra = find(readDatabase("/etc/group"), group)) {
            groupIds.append(extra->id);
        }
    }
}

ThrowawayUser::~ThrowawayUser()
{
    // Nothing to remove if construction failed or release() was called.
    if (userName.isEmpty()) {
        return;
    }
    QString error;
    // A failure here is only logged; the user keeps its owner comment, so a later sweep can remove
    // it once this process has ended.
    if (!remove(userName, &error)) {
        qWarning("Cannot remove the throwaway user %s: %s", qPrintable(userName), qPrintable(error));
    }
}

QStringList ThrowawayUser::command(const QString &program, const QStringList &arguments) const
{
    // --init-groups sets the supplementary groups from the group database for that uid, and
    // --pdeathsig=KILL kills the program when its parent dies.
    return QStringList{findTool(QStringLiteral("setpriv")),
                       QStringLiteral("--reuid=%1").arg(userId),
                       QStringLiteral("--regid=%1").arg(groupId),
                       QStringLiteral("--init-groups"),
                       QStringLiteral("--pdeathsig=KILL"),
                       QStringLiteral("--"),
                       program}
           + arguments;
}

void ThrowawayUser::prepare(QProcess &process, const QString &program, const QStringList &arguments) const
{
    QStringList line = command(program, arguments);
    // The first element, setpriv's path, becomes the program and the rest its arguments.
    process.setProgram(line.takeFirst());
    process.setArguments(line);
}

QString ThrowawayUser::release()
{
    // Clearing the name is what makes the destructor and isValid() treat the object as empty.
    const QString name = userName;
    userName.clear();
    return name;
}

bool ThrowawayUser::remove(const QString &name, QString *error)
{
    // Takes the lock itself, so a caller already holding a DatabaseLock in this process would
    // block here, since flock conflicts between separate opens of the file.
    DatabaseLock lock;
    if (!lock.held()) {
        if (error) {
            *error = lock.error();
        }
        return false;
    }
    return removeLocked(name, error);
}

QStringList ThrowawayUser::removeLeftovers()
{
    // Without root or the tools, returns an empty list instead of an error.
    if (!whyUnavailable().isEmpty()) {
        return {};
    }
    DatabaseLock lock;
    return lock.held() ? removeLeftoversLocked() : QStringList();
}

ActingAs::ActingAs(const ThrowawayUser &user)
{
    // Does nothing, leaving isActive() false, if the user is empty or the process is not
    // effectively root.
    if (!user.isValid() || ::geteuid() != 0) {
        return;
    }
    savedGroup = ::getegid();
    // getgroups(0, nullptr) gives the count; a negative result leaves the vector empty.
    std::vector<gid_t> saved(std::size_t(std::max(::getgroups(0, nullptr), 0)));
    if (::getgroups(int(saved.size()), saved.data()) < 0) {
        return;
    }
    const QVector<uint> wanted = user.groups();
    const std::vector<gid_t> groups(wanted.begin(), wanted.end());
    // The groups change before the ids, since setgroups and setegid need privileges that are lost
    // once the effective uid is no longer root.
    if (::setgroups(groups.size(), groups.data()) != 0) {
        return;
    }
    // seteuid runs only after setegid succeeded, so on failure the effective uid is still root's,
    // and restoring the group and groups is enough.
    if (::setegid(user.gid()) != 0 || ::seteuid(user.uid()) != 0) {
        if (::setegid(savedGroup) != 0 || ::setgroups(saved.size(), saved.data()) != 0) {
            qWarning("ActingAs: cannot restore the groups");
        }
        return;
    }
    // Saved only on success, so the destructor restores exactly the groups from before the switch.
    savedGroups = QVector<uint>(saved.begin(), saved.end());
    active = true;
}

ActingAs::~ActingAs()
{
    if (!active) {
        return;
    }
    const std::vector<gid_t> groups(savedGroups.begin(), savedGroups.end());
    // The uid comes first to regain root, which the group changes after it need; any failure is
    // fatal, since the process would otherwise keep running as the user.
    if (::seteuid(0) != 0 || ::setegid(savedGroup) != 0 || ::setgroups(groups.size(), groups.data()) != 0) {
        qFatal("ActingAs: cannot become root again");
    }
}

} // namespace harbolink::test
