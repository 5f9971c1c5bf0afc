#include "platform/PingCommand.h"

#include <QProcess>
#include <QProcessEnvironment>

namespace harbolink::platform {

PingCommand pingCommand(const QString &host)
{
    return linuxPingCommand(host);
}

QString parsePingOutput(const QByteArray &standardOutput)
{
    return parseLinuxPingOutput(standardOutput);
}

QByteArray runPingProcess(const PingCommand &command, const std::atomic_bool *cancelled)
{
    QProcess process;
    // The summary is parsed, so it must not come translated.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C"));
    process.setProcessEnvironment(environment);
    process.start(command.program, command.arguments, QIODevice::ReadWrite);
    return waitForPingProcess(process, cancelled);
}

} // namespace harbolink::platform
