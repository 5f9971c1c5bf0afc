#include "platform/PingCommand.h"

#include <QProcess>

namespace harbolink::platform {

namespace {

// How often a running command looks whether it has been cancelled.
constexpr int cancelPollMs = 25;

} // namespace

PingCommand pingCommand(const QString &host)
{
    return windowsPingCommand(host);
}

QString parsePingOutput(const QByteArray &standardOutput)
{
    return parseWindowsPingOutput(standardOutput);
}

QByteArray runPingProcess(const PingCommand &command, const std::atomic_bool *cancelled)
{
    // The command interpreter switches its own code page ("chcp 861") before ping runs.
    QProcess process;
    process.start(command.program, command.arguments, QIODevice::ReadWrite);
    if (!cancelled) {
        process.waitForFinished(-1);
        return process.readAllStandardOutput();
    }
    while (!process.waitForFinished(cancelPollMs)) {
        if (process.state() == QProcess::NotRunning)
            break; // it never started
        if (cancelled->load()) {
            // Ends the command interpreter; a ping it has started ends by itself within its two
            // reply limits.
            process.kill();
            process.waitForFinished(-1);
            return QByteArray();
        }
    }
    return process.readAllStandardOutput();
}

} // namespace harbolink::platform
