#include "platform/PingCommand.h"

#include <QFile>
#include <QVector>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace harbolink::platform {

namespace {

// How often a running command looks whether it has been cancelled.
constexpr int cancelPollMs = 25;

// The environment of this process with LC_ALL=C: the summary is parsed, so it must not come
// translated.
QVector<QByteArray> commandEnvironment()
{
    QVector<QByteArray> variables;
    for (char **variable = environ; *variable; ++variable) {
        if (qstrncmp(*variable, "LC_ALL=", 7) != 0)
            variables << QByteArray(*variable);
    }
    variables << QByteArrayLiteral("LC_ALL=C");
    return variables;
}

class FileDescriptor
{
public:
    explicit FileDescriptor(int fd = -1)
        : fd(fd)
    {
    }
    ~FileDescriptor() { reset(); }
    FileDescriptor(const FileDescriptor &) = delete;
    FileDescriptor &operator=(const FileDescriptor &) = delete;

    int get() const { return fd; }
    void reset(int other = -1)
    {
        if (fd >= 0)
            ::close(fd);
        fd = other;
    }

private:
    int fd;
};

} // namespace

PingCommand pingCommand(const QString &host)
{
    return linuxPingCommand(host);
}

QString parsePingOutput(const QByteArray &standardOutput)
{
    return parseLinuxPingOutput(standardOutput);
}

// Started with posix_spawn rather than QProcess: many of these run at once, and a spawn shares the
// address space instead of copying it, which costs the machine a few milliseconds less per ping.
QByteArray runPingProcess(const PingCommand &command, const std::atomic_bool *cancelled)
{
    // Both ends close on exec, so that no other command started meanwhile keeps this pipe open.
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0)
        return QByteArray();
    FileDescriptor readEnd(ends[0]);
    FileDescriptor writeEnd(ends[1]);

    QVector<QByteArray> arguments{QFile::encodeName(command.program)};
    for (const QString &argument : command.arguments)
        arguments << argument.toLocal8Bit();
    QVector<char *> argv;
    for (QByteArray &argument : arguments)
        argv << argument.data();
    argv << nullptr;
    QVector<QByteArray> variables = commandEnvironment();
    QVector<char *> envp;
    for (QByteArray &variable : variables)
        envp << variable.data();
    envp << nullptr;

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, writeEnd.get(), STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int spawned = posix_spawnp(&pid, argv.constFirst(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    writeEnd.reset();
    if (spawned != 0)
        return QByteArray();

    QByteArray output;
    bool killed = false;
    for (;;) {
        pollfd readable{readEnd.get(), POLLIN, 0};
        const int ready = ::poll(&readable, 1, cancelled ? cancelPollMs : -1);
        if (ready < 0 && errno != EINTR)
            break;
        if (cancelled && cancelled->load()) {
            ::kill(pid, SIGKILL);
            killed = true;
            break;
        }
        if (ready <= 0)
            continue;
        char buffer[4096];
        const ssize_t got = ::read(readEnd.get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break; // the end of the output: the command has ended or is ending
        output.append(buffer, int(got));
    }
    // The child is reaped here only, so its pid cannot have gone to another process before a kill.
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return killed ? QByteArray() : output;
}

} // namespace harbolink::platform
