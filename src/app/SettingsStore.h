#pragma once
// What the client remembers between runs: the login (group "login") and the main window's switches
// (group "mainwindow") in the per-user native settings of the organisation and application, and
// whether it starts when the user logs on. Every operation opens the store anew and writes its
// changes out before it returns, so nothing is cached between operations.

#include "app/StoredPassword.h"

#include <QString>
#include <QVariant>

namespace harbolink::settings {

// The "which" argument of loadLoginSetting.
enum LoginSetting : int { LoginUserName = 0, LoginPassword = 1, LoginRemember = 2 };
// The "which" argument of loadMainWindowSetting.
enum MainWindowSetting : int {
    MainAutorun = 0,
    MainTrayIcon = 1,
    MainSetDns = 2,
    MainLastServer = 3,
    MainBlockTraffic = 4,
    MainAllowLocalNetwork = 5,
};

// Writes the user name and the remember flag to the group "login", and keeps the password when it
// is to be remembered (remember set, a password given): in the user's keyring where there is one
// (the service is the application, the key passwordKeyringKey()), the file then holding no
// password; else, in its stored form, in the file. Otherwise the password is forgotten: removed
// from the keyring, and empty in the file. The keyring is given a moment at most
// (platform::Keyring); one that does not answer in time counts as none.
void saveLoginSettings(const QString &username, const QString &password, bool remember, const QString &organization,
                       const QString &application);
// One value of the group "login": text for the user name and the password (given back in clear),
// bool for remember. Missing values read as "", "" and false; an unknown `which` as an invalid QVariant.
// The password is the one in the file where the file holds one (a remembered password found there
// moves into the keyring if there is one now, and leaves the file); else, when remember is set, the
// one in the keyring; else "".
QVariant loadLoginSetting(int which, const QString &organization, const QString &application);

// The key under which the keyring holds the remembered password of this settings scope.
QString passwordKeyringKey(const QString &organization);

// Writes "trayicon", "setdns" and "lastserver" to the group "mainwindow" and registers or
// unregisters the start at log-on. An empty last server leaves the stored one as it is.
void storeMainWindowSettings(bool autorun, bool trayIcon, bool setDns, const QString &lastServer,
                             const QString &organization, const QString &application);
// Writes "blocktraffic" and "allowlan" to the group "mainwindow".
void storeTrafficBlocking(bool blockTraffic, bool allowLocalNetwork, const QString &organization,
                          const QString &application);
// autorun (whether the start at log-on is registered), "trayicon" (default false), "setdns"
// (default true), "lastserver" (default ""), "blocktraffic" or "allowlan" (both default true); an
// unknown `which` gives an invalid QVariant.
QVariant loadMainWindowSetting(int which, const QString &organization, const QString &application);

// The organisation name as it names the settings folder (or registry key): "/", "\\" and NUL
// become "_", so do leading dots, and an empty name becomes "harbolink". Other names are kept.
QString settingsOrganization(const QString &organization);

// The file (or registry path) that holds the settings of this scope.
QString settingsLocation(const QString &organization, const QString &application);

} // namespace harbolink::settings
