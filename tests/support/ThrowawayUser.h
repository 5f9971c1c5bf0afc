#pragma once

#include <QString>
#include <QStringList>
#include <QVector>

class QProcess;

namespace harbolink::test {

// A system user made for one test and removed after it, for tests that need someone who is not
// root: a file mode that must stop its owner, a privilege that must be refused to a stranger.
//
// The user is called "hltest-<pid>-<n>" after the process it belongs to, has no home folder and no
// login shell, and a group of its own. Asked for a group (harbolinkGroup(), say), it is also a
// member of that group, which is made first if the machine has none and then removed again with
// the last throwaway user in it. Every change of the user database runs under one lock, shared by
// every process on the machine, and begins by removing what runs that died on the way left behind
// (users whose owning process is gone, and the groups made for them), so tests running in parallel
// and after a killed run never collide.
//
// Making users needs root and the shadow tools; where they are missing the object stays empty and
// error() says why, in words fit for a skip message.
class ThrowawayUser
{
public:
    // Makes the user. `group`: a supplementary group for it, or empty. `owner`: the process the user
    // belongs to (it counts as left over once that process has ended); 0 means this process.
    explicit ThrowawayUser(const QString &group = QString(), qint64 owner = 0);
    // Removes the user (and ends whatever still runs as it), unless released.
    ~ThrowawayUser();

    ThrowawayUser(const ThrowawayUser &) = delete;
    ThrowawayUser &operator=(const ThrowawayUser &) = delete;

    bool isValid() const { return !userName.isEmpty(); }
    QString error() const { return failure; }
    QString name() const { return userName; }
    uint uid() const { return userId; }
    uint gid() const { return groupId; }
    // The user's own group and its supplementary group, if any.
    QVector<uint> groups() const { return groupIds; }

    // The command line that runs `program` as this user: real and effective ids, supplementary
    // groups, the environment of the caller unchanged, ended when the caller ends.
    QStringList command(const QString &program, const QStringList &arguments = {}) const;
    // Sets program and arguments of `process` so that start() runs `program` as this user.
    void prepare(QProcess &process, const QString &program, const QStringList &arguments = {}) const;

    // Gives up ownership: the destructor leaves the user in place (the command-line form hands it
    // to a script, which removes it later). Returns the name.
    QString release();

    static QString namePrefix() { return QStringLiteral("hltest-"); }
    // The group the privileged tunnel helper admits.
    static QString harbolinkGroup() { return QStringLiteral("harbolink"); }
    // Empty where users can be made, otherwise the reason.
    static QString whyUnavailable();
    // Removes the throwaway user `name` (only names with the prefix), ends its processes, and
    // removes a group made for it that has no members left. False with the reason on failure.
    static bool remove(const QString &name, QString *error = nullptr);
    // Removes the throwaway users whose owning process has ended and the groups made for them.
    // Returns the names of the users removed.
    static QStringList removeLeftovers();

private:
    QString userName;
    QString failure;
    uint userId = 0;
    uint groupId = 0;
    QVector<uint> groupIds;
};

// While it lives, this process acts as the throwaway user: effective user, effective group and
// supplementary groups are the user's (for every thread), so that file permissions apply to the
// code under test as they would to that user. The real ids stay root's, which lets the destructor
// switch back. Use it around a short stretch of a test; isActive() is false if the switch failed.
class ActingAs
{
public:
    explicit ActingAs(const ThrowawayUser &user);
    ~ActingAs();

    ActingAs(const ActingAs &) = delete;
    ActingAs &operator=(const ActingAs &) = delete;

    bool isActive() const { return active; }

private:
    bool active = false;
    uint savedGroup = 0;
    QVector<uint> savedGroups;
};

} // namespace harbolink::test
