#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

namespace harbolink::test {

// Points this process at a session bus that does not exist: no keyring can be reached (the
// remembered password then stays in the settings file), the user's own is never touched, and none
// is started on demand.
inline void useNoSessionBus()
{
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/dev/null/no-session-bus");
}

// Gives this process a home folder of its own, removed at exit: HOME is set to a fresh temporary
// folder and XDG_CONFIG_HOME to its "config" subfolder, so settings and the autostart entry are
// real files that nothing else sees, and no keyring (useNoSessionBus). Call it before anything has
// used QSettings, which keeps the settings folder it found first.
inline QString useTemporaryHome()
{
    static QTemporaryDir home;
    qputenv("HOME", QFile::encodeName(home.path()));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.path() + QStringLiteral("/config")));
    useNoSessionBus();
    return home.path();
}

inline QString configHome()
{
    return qEnvironmentVariable("XDG_CONFIG_HOME");
}

} // namespace harbolink::test
