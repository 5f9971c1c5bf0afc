#include "platform/Autostart.h"

#include <QCoreApplication>
#include <QSettings>

// Windows: the value named after the application in the machine-wide "Run" key.

namespace harbolink::platform {

namespace {
const QString runKey = QStringLiteral("HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\Run");
} // namespace

bool isAutostartEnabled()
{
    return QSettings(runKey, QSettings::NativeFormat).contains(QCoreApplication::applicationName());
}

void setAutostartEnabled(bool enabled)
{
    QSettings run(runKey, QSettings::NativeFormat);
    if (enabled) {
        run.setValue(QCoreApplication::applicationName(),
                     QCoreApplication::applicationFilePath().replace(QLatin1Char('/'), QLatin1Char('\\')));
    } else {
        run.remove(QCoreApplication::applicationName());
    }
}

} // namespace harbolink::platform
