#include "platform/OpenVpnProgram.h"

#include <QCoreApplication>
#include <QDir>
#include <QStandardPaths>

namespace harbolink::platform {

QString openVpnProgramPath()
{
    return QCoreApplication::applicationDirPath() + QLatin1String("/openvpn/openvpn.exe");
}

ManagementChannel managementChannel()
{
    ManagementChannel channel;
    channel.kind = ManagementChannel::Loopback;
    return channel;
}

QProcessEnvironment openVpnEnvironment(const SessionChoices &)
{
    // The DNS servers the server pushes are OpenVPN's own business on Windows, and its own
    // block-outside-dns (in the configuration) is all the blocking there is.
    return QProcessEnvironment::systemEnvironment();
}

QString openVpnWorkingDirectory()
{
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
    QDir().mkpath(folder);
    return folder;
}

} // namespace harbolink::platform
