#pragma once

#include <QString>

namespace harbolink::platform {

// Whether the client is registered to start when the user logs on: on Windows a value named after
// the application in the "Run" key of the user (HKEY_CURRENT_USER) or of the machine
// (HKEY_LOCAL_MACHINE, where an installer may have put it), elsewhere the XDG autostart entry
// "harbolink.desktop".
bool isAutostartEnabled();

// Registers (true) or unregisters (false) the start at log-on: on Windows in the user's own "Run"
// key, which a user without administrator rights can write; a value in the machine's key is left
// as it is and keeps counting. A failure (no rights, no space) is logged only: the next
// isAutostartEnabled() tells the real state.
void setAutostartEnabled(bool enabled);

#ifdef Q_OS_WIN
// The data of the "Run" value that starts `program`: its native path in double quotes.
QString autostartRunValue(const QString &program);
#endif

#ifndef Q_OS_WIN
// $XDG_CONFIG_HOME/autostart/harbolink.desktop (~/.config/autostart/... by default).
QString autostartEntryPath();

// The value of the entry's Exec key that runs `program` without arguments: the path quoted as one
// argument and escaped as the Desktop Entry format asks.
QString desktopExecValue(const QString &program);
#endif

} // namespace harbolink::platform
