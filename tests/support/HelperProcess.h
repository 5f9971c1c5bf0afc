#pragma once
// The tunnel helper and its relays as tests and benchmarks run them. In this machine's own network
// namespace the helper must never install firewall rules: its sessions are started without
// blocking (HARBOLINK_BLOCK=0 for the relay), and the helper itself is pointed at an nft that does
// not exist, so that a session asking for blocking all the same fails closed instead of cutting
// this machine off. Only tests in network namespaces of their own run it with blocking on.

#include "TestPaths.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <vector>

namespace harbolink::test {

inline constexpr char missingNft[] = "/nonexistent/harbolink-tests/nft";

// The environment for a helper in this machine's own namespace.
inline QProcessEnvironment helperEnvironment()
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HARBOLINK_NFT"), QLatin1String(missingNft));
    return environment;
}

// For this process and the relays it starts: sessions without firewall rules.
inline void startSessionsWithoutBlocking()
{
    qputenv("HARBOLINK_BLOCK", "0");
}

// Starts the helper of the build on the socket, with the environment, behind the launcher if one
// is given (e.g. "ip netns exec NAME"); its output is added to `log`. True once it is ready.
inline bool startHelperProcess(QProcess &helper, QByteArray &log, const QString &socket,
                               const QProcessEnvironment &environment = helperEnvironment(),
                               const QStringList &launcher = QStringList())
{
    helper.setProcessChannelMode(QProcess::MergedChannels);
    helper.setProcessEnvironment(environment);
    QObject::connect(&helper, &QProcess::readyRead, &helper, [&helper, &log] { log += helper.readAll(); });
    const QStringList command =
        launcher
        + QStringList{binaryDir() + QStringLiteral("/bin/harbolink-helper"), QStringLiteral("--socket"), socket};
    helper.start(command.first(), command.mid(1));
    return QTest::qWaitFor([&] { return log.contains("ready") || helper.state() == QProcess::NotRunning; }, 10000)
           && log.contains("ready");
}

// Ends a helper: SIGTERM, which ends its session first; SIGKILL when that takes longer than 15 s.
inline void stopHelperProcess(QProcess &helper)
{
    if (helper.state() == QProcess::NotRunning) {
        return;
    }
    helper.terminate();
    if (!helper.waitForFinished(15000)) {
        helper.kill();
        helper.waitForFinished(5000);
    }
}

// One run of the relay (or of a shell that stands for the client, the relay its child), in a
// working folder with the client's two files, and what it printed.
struct Relay {
    std::unique_ptr<QProcess> process;
    QString dir;
    QByteArray output;

    QString file(const char *name) const { return dir + QLatin1Char('/') + QLatin1String(name); }
    bool says(const QByteArray &text) const { return output.contains(text); }
    bool finished() const { return process->state() == QProcess::NotRunning; }
};

// Kills the relays that still run, and forgets them all.
inline void endRelays(std::vector<std::unique_ptr<Relay>> &relays)
{
    for (const auto &relay : relays) {
        if (!relay->finished()) {
            relay->process->kill();
            relay->process->waitForFinished(5000);
        }
    }
    relays.clear();
}

// A helper of this process's own in this machine's namespace, on a socket in a fresh folder, which
// the relays this process starts find through HARBOLINK_HELPER_SOCKET; its sessions run without
// firewall rules. It is stopped, and its folder removed, when it goes.
class StandaloneHelper
{
public:
    // False, with the helper's output in log(), when it did not start. `folderName` ends in XXXXXX.
    bool start(const QString &folderName)
    {
        folder = std::make_unique<QTemporaryDir>(QDir::tempPath() + QLatin1Char('/') + folderName);
        if (!folder->isValid()) {
            output = "no folder for the helper";
            return false;
        }
        const QString socket = folder->filePath(QStringLiteral("helper.sock"));
        startSessionsWithoutBlocking();
        if (!startHelperProcess(process, output, socket)) {
            return false;
        }
        qputenv("HARBOLINK_HELPER_SOCKET", QFile::encodeName(socket));
        return true;
    }

    ~StandaloneHelper()
    {
        stopHelperProcess(process);
        qunsetenv("HARBOLINK_HELPER_SOCKET");
    }

    // The helper's runtime folder: its socket and the session folders.
    QString runtimeDir() const { return folder ? folder->path() : QString(); }
    const QByteArray &log() const { return output; }

private:
    // In this order, so that the process goes first and its output last.
    QByteArray output;
    std::unique_ptr<QTemporaryDir> folder;
    QProcess process;
};

} // namespace harbolink::test
