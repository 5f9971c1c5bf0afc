#include "platform/OpenVpnProgram.h"

#include <QCoreApplication>

namespace harbolink::platform {

QString openVpnProgramPath()
{
    return QCoreApplication::applicationDirPath() + QLatin1String("/openvpn/openvpn");
}

} // namespace harbolink::platform
