/*
 * Keeps a password file readable and writable by its owner only, creating it with that mode when
 * asked.
 */
#include "platform/PrivateFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace harbolink::platform {

void restrictToOwner(const QString &fileName, bool create)
{
    const QByteArray path = QFile::encodeName(fileName);
    if (create) {
        const QString folder = QFileInfo(fileName).absolutePath();
        if (!QFileInfo::exists(folder)) {
            QDir().mkpath(folder);
            ::chmod(QFile::encodeName(folder).constData(), S_IRWXU);
        }
        // O_EXCL with O_NOFOLLOW succeeds only for a new file, which is then born with mode 0600.
        // An existing file or a link falls through to the check below.
        const int fd =
            ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, S_IRUSR | S_IWUSR);
        if (fd >= 0) {
            ::close(fd);
            return;
        }
    }
    struct stat info {
    };
    // lstat does not follow links, so only a regular file itself is narrowed; for example 0644
    // becomes 0600.
    if (::lstat(path.constData(), &info) == 0 && S_ISREG(info.st_mode) && (info.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
        ::chmod(path.constData(), info.st_mode & S_IRWXU);
    }
}

} // namespace harbolink::platform
