#include "platform/UserInstance.h"

#include <QDebug>
#include <QFile>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace harbolink::platform {

namespace {

// A real folder (no link) of this user that no one else may read, write or enter.
bool isPrivateFolder(const QByteArray &path)
{
    struct stat status {
    };
    if (lstat(path.constData(), &status) != 0)
        return false;
    return S_ISDIR(status.st_mode) && status.st_uid == getuid() && (status.st_mode & (S_IRWXG | S_IRWXO)) == 0;
}

} // namespace

QString userInstanceKey(const QString &key)
{
    return key + QLatin1Char('-') + QString::number(getuid());
}

QString userServerName(const QString &name)
{
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && isPrivateFolder(runtime))
        return QFile::decodeName(runtime) + QLatin1Char('/') + name;

    const QString folder = QStringLiteral("/tmp/%1-%2").arg(name).arg(getuid());
    const QByteArray path = QFile::encodeName(folder);
    if (mkdir(path.constData(), S_IRWXU) != 0 && errno != EEXIST) {
        qWarning() << "UserInstance: cannot make" << folder << ":" << qt_error_string(errno);
        return QString();
    }
    if (!isPrivateFolder(path)) {
        // Someone else's folder, a link or a wider mode: nothing of ours goes there.
        qWarning() << "UserInstance:" << folder << "is not a folder of this user alone";
        return QString();
    }
    return folder + QStringLiteral("/instance");
}

void allowRunningInstanceToComeToFront() {}

} // namespace harbolink::platform
