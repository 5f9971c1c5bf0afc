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

QProcessEnvironment openVpnEnvironment(bool)
{
    // The DNS servers the server pushes are OpenVPN's own business on Windows.
    return QProcessEnvironment::systemEnvironment();
}

QString openVpnWorkingDirectory()
{
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
    QDir().mkpath(folder);
    return folder;
}

} // namespace harbolink::platform
