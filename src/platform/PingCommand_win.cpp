#include "platform/PingCommand.h"

#include <QProcess>

namespace harbolink::platform {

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
    return waitForPingProcess(process, cancelled);
}

} // namespace harbolink::platform
