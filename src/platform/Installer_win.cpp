#include "platform/Installer.h"

#include <QFileInfo>
#include <QProcess>
#include <QStringList>

namespace harbolink::platform {

UpdateRoute updateRoute()
{
    return UpdateRoute::RunInstaller;
}

bool startInstaller(const QString &filePath)
{
    // An absolute path: a bare file name would be looked up in the program's search path instead.
    const QString program = QFileInfo(filePath).absoluteFilePath();
    return QProcess::startDetached(program, QStringList());
}

} // namespace harbolink::platform
