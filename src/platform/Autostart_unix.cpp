/*
 * Registers the client to start at log-on on Unix desktops by writing an XDG autostart entry into
 * the user's config folder. The entry's path comes from autostartEntryPath, and isAutostartEnabled
 * reports only whether that file exists. setAutostartEnabled either deletes the file or writes a
 * fresh entry whose Exec line is built by desktopExecValue from the running program's path.
 */
#include "platform/Autostart.h"

#include "common/Product.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

// Unix desktops: an XDG autostart entry.

namespace harbolink::platform {

QString autostartEntryPath()
{
    const QDir configHome(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation));
    return configHome.filePath(QStringLiteral("autostart/%1.desktop").arg(QLatin1String(productName)));
}

QString desktopExecValue(const QString &program)
{
    // One quoted argument: inside the quotes '"', '`', '$' and '\' take a backslash.
    QString quoted;
    for (const QChar c : program) {
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\')) {
            quoted += QLatin1Char('\\');
        }
        quoted += c;
    }
    quoted = QLatin1Char('"') + quoted + QLatin1Char('"');
    // '%' starts a field code and is written twice.
    quoted.replace(QLatin1Char('%'), QStringLiteral("%%"));
    // The value is a string of the entry: backslashes and control characters are escaped again.
    QString value;
    // Second pass: /opt/my$app became "/opt/my\$app" in the first pass, and here its backslash is
    // doubled again, giving "/opt/my\\$app".
    for (const QChar c : quoted) {
        switch (c.unicode()) {
        case '\\':
            value += QStringLiteral("\\\\");
            break;
        case '\n':
            value += QStringLiteral("\\n");
            break;
        case '\t':
            value += QStringLiteral("\\t");
            break;
        case '\r':
            value += QStringLiteral("\\r");
            break;
        default:
            value += c;
        }
    }
    return value;
}

bool isAutostartEnabled()
{
    // Any file at that path counts as enabled, whatever it contains.
    return QFileInfo::exists(autostartEntryPath());
}

void setAutostartEnabled(bool enabled)
{
    const QString path = autostartEntryPath();
    if (!enabled) {
        // A missing entry makes remove return false, which is ignored, so disabling twice does
        // nothing.
        QFile::remove(path);
        return;
    }
    // The autostart folder may not exist yet; a failure here shows up when the file is opened.
    QDir().mkpath(QFileInfo(path).absolutePath());
    // QSaveFile writes to a temporary file and replaces the entry only on commit, so a failed
    // write leaves any earlier entry as it was.
    QSaveFile entry(path);
    if (!entry.open(QIODevice::WriteOnly)) {
        qWarning("Autostart: the entry %s could not be written", qUtf8Printable(path));
        return;
    }
    const QString text =
        QStringLiteral("[Desktop Entry]\n"
                       "Type=Application\n"
                       "Name=%1\n"
                       "Exec=%2\n"
                       "Terminal=false\n"
                       "X-GNOME-Autostart-enabled=true\n")
            .arg(QLatin1String(productName), desktopExecValue(QCoreApplication::applicationFilePath()));
    entry.write(text.toUtf8());
    if (!entry.commit()) {
        qWarning("Autostart: the entry %s could not be written", qUtf8Printable(path));
    }
}

} // namespace harbolink::platform
