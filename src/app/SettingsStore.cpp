/*
 * Keeps the client's login and main-window settings in the per-user native QSettings, and a
 * remembered password in the platform keyring where one answers. Each public function opens a
 * Scope over the store named by the sanitised organisation and the application. The Scope
 * restricts the file to its owner and, for writes, syncs the file and restricts it again when the
 * scope ends. A password kept in the file goes through storedPassword and passwordFromStored.
 * loadPassword moves such a password into the keyring when a write there succeeds.
 */
#include "app/SettingsStore.h"

#include "common/Product.h"
#include "platform/Autostart.h"
#include "platform/Keyring.h"
#include "platform/PrivateFile.h"
#include "records/SettingsKeys.h"

#include <QSettings>

#include <memory>

namespace harbolink::settings {

namespace {

const QLatin1String loginGroup(keys::loginGroup);
const QLatin1String mainWindowGroup(keys::mainWindowGroup);

// One open settings scope; the values are written out and the file's mode checked when it ends.
class Scope
{
public:
    enum Access { Read, Write };

    Scope(const QString &organization, const QString &application, Access access)
        : store(std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope,
                                            settingsOrganization(organization), application))
        , writing(access == Write)
    {
        // The file keeps a password: only its owner may read it.
        platform::restrictToOwner(store->fileName(), writing);
    }

    ~Scope()
    {
        // Syncing first writes the file out, so the owner-only check that follows sees the file as
        // it now stands.
        if (writing) {
            store->sync();
            platform::restrictToOwner(store->fileName(), false);
        }
    }

    Scope(const Scope &) = delete;
    Scope &operator=(const Scope &) = delete;

    QSettings &operator*() { return *store; }
    QSettings *operator->() { return store.get(); }

private:
    std::unique_ptr<QSettings> store;
    bool writing;
};

} // namespace

QString settingsOrganization(const QString &organization)
{
    // An empty organisation falls back to the product name, so the folder and keyring key are
    // never empty.
    if (organization.isEmpty()) {
        return QString::fromLatin1(productName);
    }
    QString safe = organization;
    for (QChar &c : safe) {
        if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c.isNull()) {
            c = QLatin1Char('_');
        }
    }
    // Only the run of dots at the start is replaced. For example, "../a/b" becomes ".._a_b" in the
    // first loop and "___a_b" here, while "a.b" stays as it is.
    for (int i = 0; i < safe.size() && safe.at(i) == QLatin1Char('.'); ++i) {
        safe[i] = QLatin1Char('_');
    }
    return safe;
}

QString settingsLocation(const QString &organization, const QString &application)
{
    return QSettings(QSettings::NativeFormat, QSettings::UserScope, settingsOrganization(organization), application)
        .fileName();
}

QString passwordKeyringKey(const QString &organization)
{
    // The keyring key is the sanitised organisation, so it matches the name the settings file
    // uses.
    return settingsOrganization(organization);
}

void saveLoginSettings(const QString &username, const QString &password, bool remember, const QString &organization,
                       const QString &application)
{
    // Remember with an empty password counts as forgetting.
    const bool keep = remember && !password.isEmpty();
    const platform::Keyring keyring(application);
    bool inKeyring = false;
    if (keep) {
        // Only Status::Done counts as stored; any other status keeps the password in the file
        // instead.
        inKeyring = keyring.write(passwordKeyringKey(organization), password) == platform::Keyring::Status::Done;
    } else {
        // Where the keyring cannot be reached now, what it holds stays there; it is not read while the
        // file holds a password or remember is off, and the next remembered login replaces it.
        keyring.remove(passwordKeyringKey(organization));
    }
    if (keep && !inKeyring) {
        qDebug("SettingsStore: no keyring, the password is kept in the settings file");
    }

    // The scope is opened after the keyring calls, and its values are written out when the
    // function returns.
    Scope scope(organization, application, Scope::Write);
    scope->beginGroup(loginGroup);
    scope->setValue(QLatin1String(keys::userName), username);
    if (inKeyring) {
        scope->remove(QLatin1String(keys::password));
    } else {
        // Forgetting writes an empty value rather than removing the key, so a later load finds the
        // key and returns "" without asking the keyring.
        scope->setValue(QLatin1String(keys::password), keep ? storedPassword(password) : QString());
    }
    scope->setValue(QLatin1String(keys::remember), remember);
    scope->endGroup();
}

namespace {

QString loadPassword(const QString &organization, const QString &application)
{
    bool inFile = false;
    QString stored;
    bool remember = false;
    {
        Scope scope(organization, application, Scope::Read);
        scope->beginGroup(loginGroup);
        // contains tells a stored empty value from a missing key. An empty value still counts as
        // in the file, and passwordFromStored("") gives "".
        inFile = scope->contains(QLatin1String(keys::password));
        stored = scope->value(QLatin1String(keys::password), QString()).toString();
        remember = scope->value(QLatin1String(keys::remember), false).toBool();
        scope->endGroup();
    }

    const platform::Keyring keyring(application);
    if (inFile) {
        const QString password = passwordFromStored(stored);
        // Kept in the file when there was no keyring, or by an earlier version: it moves into the
        // keyring once there is one.
        if (remember && !password.isEmpty()
            && keyring.write(passwordKeyringKey(organization), password) == platform::Keyring::Status::Done) {
            Scope scope(organization, application, Scope::Write);
            scope->beginGroup(loginGroup);
            scope->remove(QLatin1String(keys::password));
            scope->endGroup();
        }
        return password;
    }
    if (!remember) {
        return QString();
    }
    // The keyring is read only when the file has no password key and remember is set; any status
    // other than Done gives "".
    const platform::Keyring::Entry entry = keyring.read(passwordKeyringKey(organization));
    return entry.status == platform::Keyring::Status::Done ? entry.secret : QString();
}

} // namespace

QVariant loadLoginSetting(int which, const QString &organization, const QString &application)
{
    // The password takes its own path, because loading it may read the keyring and rewrite the
    // file.
    if (which == LoginPassword) {
        return loadPassword(organization, application);
    }
    Scope scope(organization, application, Scope::Read);
    scope->beginGroup(loginGroup);
    QVariant result;
    switch (which) {
    case LoginUserName:
        result = scope->value(QLatin1String(keys::userName), QString()).toString();
        break;
    case LoginRemember:
        result = scope->value(QLatin1String(keys::remember), false).toBool();
        break;
    // An unknown which leaves result as an invalid QVariant.
    default:
        break;
    }
    scope->endGroup();
    return result;
}

void storeMainWindowSettings(bool autorun, bool trayIcon, bool setDns, const QString &lastServer,
                             const QString &organization, const QString &application)
{
    {
        // This inner scope ends, and its values are written out, before the start at log-on is
        // changed.
        Scope scope(organization, application, Scope::Write);
        scope->beginGroup(mainWindowGroup);
        scope->setValue(QLatin1String(keys::trayIcon), trayIcon);
        scope->setValue(QLatin1String(keys::setDns), setDns);
        // An empty last server means none was chosen this time; it never replaces a stored one.
        if (!lastServer.isEmpty()) {
            scope->setValue(QLatin1String(keys::lastServer), lastServer);
        }
        scope->endGroup();
    }
    platform::setAutostartEnabled(autorun);
}

void storeTrafficBlocking(bool blockTraffic, bool allowLocalNetwork, const QString &organization,
                          const QString &application)
{
    Scope scope(organization, application, Scope::Write);
    scope->beginGroup(mainWindowGroup);
    scope->setValue(QLatin1String(keys::blockTraffic), blockTraffic);
    scope->setValue(QLatin1String(keys::allowLocalNetwork), allowLocalNetwork);
    scope->endGroup();
}

QVariant loadMainWindowSetting(int which, const QString &organization, const QString &application)
{
    Scope scope(organization, application, Scope::Read);
    scope->beginGroup(mainWindowGroup);
    QVariant result;
    switch (which) {
    case MainAutorun:
        // Autorun is read from the platform's autostart registration, not from the settings file.
        result = platform::isAutostartEnabled();
        break;
    case MainTrayIcon:
        result = scope->value(QLatin1String(keys::trayIcon), false).toBool();
        break;
    case MainSetDns:
        result = scope->value(QLatin1String(keys::setDns), true).toBool();
        break;
    case MainLastServer:
        result = scope->value(QLatin1String(keys::lastServer), QString()).toString();
        break;
    case MainBlockTraffic:
        result = scope->value(QLatin1String(keys::blockTraffic), true).toBool();
        break;
    case MainAllowLocalNetwork:
        result = scope->value(QLatin1String(keys::allowLocalNetwork), true).toBool();
        break;
    default:
        break;
    }
    scope->endGroup();
    return result;
}

} // namespace harbolink::settings
