#include "platform/Autostart.h"

#include <QCoreApplication>
#include <QDir>
#include <QSettings>

// Windows: a value named after the application in a "Run" key. The client writes the user's own key,
// which needs no rights beyond the user's; a value in the machine-wide key (put there by an
// installer) starts it for every user and counts as well.

namespace harbolink::platform {

namespace {

const QString userRunKey = QStringLiteral("HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Run");
const QString machineRunKey = QStringLiteral("HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\Run");

} // namespace

QString autostartRunValue(const QString &program)
{
    // Quoted: unquoted, a path with blanks ("C:\Program Files\...") is tried piece by piece.
    return QLatin1Char('"') + QDir::toNativeSeparators(program) + QLatin1Char('"');
}

bool isAutostartEnabled()
{
    const QString name = QCoreApplication::applicationName();
    return QSettings(userRunKey, QSettings::NativeFormat).contains(name)
           || QSettings(machineRunKey, QSettings::NativeFormat).contains(name);
}

void setAutostartEnabled(bool enabled)
{
    QSettings run(userRunKey, QSettings::NativeFormat);
    if (enabled) {
        run.setValue(QCoreApplication::applicationName(), autostartRunValue(QCoreApplication::applicationFilePath()));
    } else {
        run.remove(QCoreApplication::applicationName());
    }
    run.sync();
    if (run.status() != QSettings::NoError) {
        qWarning("Autostart: the value in %s could not be written", qUtf8Printable(userRunKey));
    }
}

} // namespace harbolink::platform
