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

// The scramble key; its first letter is never used (see scramblePassword).
constexpr char scrambleKey[] = "qmzvkhtw";
static_assert(sizeof(scrambleKey) == 9, "the scramble key has eight letters");

// Starts the stored form of a password beyond ASCII. The scramble of ASCII text holds only code
// units below 128, so no stored ASCII password can begin with it.
constexpr char16_t wideMarker = 0x00A7;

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

QByteArray scrambleBytes(QByteArray bytes)
{
    for (int i = 0; i < bytes.size(); ++i) {
        const int k = (i % 8) + 1;
        if (k < 8) {
            bytes[i] = char(bytes.at(i) ^ scrambleKey[k]);
        }
    }
    return bytes;
}

bool isAscii(const QString &text)
{
    for (const QChar c : text) {
        if (c.unicode() >= 128) {
            return false;
        }
    }
    return true;
}

} // namespace

QString scramblePassword(const QString &text)
{
    QString result = text;
    for (int i = 0; i < text.size(); ++i) {
        ushort unit = text.at(i).unicode();
        if (unit >= 256) {
            unit = 0;
        }
        const int k = (i % 8) + 1;
        if (k < 8) {
            unit = ushort(unit ^ ushort(scrambleKey[k]));
        }
        // The low eight bits read as a signed byte and widened with their sign.
        unit &= 0xFF;
        if (unit >= 128) {
            unit |= 0xFF00;
        }
        result[i] = QChar(unit);
    }
    return result;
}

QString storedPassword(const QString &password)
{
    if (isAscii(password)) {
        return scramblePassword(password);
    }
    return QChar(wideMarker) + QString::fromLatin1(scrambleBytes(password.toUtf8()).toBase64());
}

QString passwordFromStored(const QString &stored)
{
    if (stored.startsWith(QChar(wideMarker))) {
        return QString::fromUtf8(scrambleBytes(QByteArray::fromBase64(stored.mid(1).toLatin1())));
    }
    return scramblePassword(stored);
}

QString settingsOrganization(const QString &organization)
{
    if (organization.isEmpty()) {
        return QString::fromLatin1(productName);
    }
    QString safe = organization;
    for (QChar &c : safe) {
        if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c.isNull()) {
            c = QLatin1Char('_');
        }
    }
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
    return settingsOrganization(organization);
}

void saveLoginSettings(const QString &username, const QString &password, bool remember, const QString &organization,
                       const QString &application)
{
    const bool keep = remember && !password.isEmpty();
    const platform::Keyring keyring(application);
    bool inKeyring = false;
    if (keep) {
        inKeyring = keyring.write(passwordKeyringKey(organization), password) == platform::Keyring::Status::Done;
    } else {
        // Where the keyring cannot be reached now, what it holds stays there; it is not read while the
        // file holds a password or remember is off, and the next remembered login replaces it.
        keyring.remove(passwordKeyringKey(organization));
    }
    if (keep && !inKeyring) {
        qDebug("SettingsStore: no keyring, the password is kept in the settings file");
    }

    Scope scope(organization, application, Scope::Write);
    scope->beginGroup(loginGroup);
    scope->setValue(QLatin1String(keys::userName), username);
    if (inKeyring) {
        scope->remove(QLatin1String(keys::password));
    } else {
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
    const platform::Keyring::Entry entry = keyring.read(passwordKeyringKey(organization));
    return entry.status == platform::Keyring::Status::Done ? entry.secret : QString();
}

} // namespace

QVariant loadLoginSetting(int which, const QString &organization, const QString &application)
{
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
        Scope scope(organization, application, Scope::Write);
        scope->beginGroup(mainWindowGroup);
        scope->setValue(QLatin1String(keys::trayIcon), trayIcon);
        scope->setValue(QLatin1String(keys::setDns), setDns);
        scope->setValue(QLatin1String(keys::lastServer), lastServer);
        scope->endGroup();
    }
    platform::setAutostartEnabled(autorun);
}

QVariant loadMainWindowSetting(int which, const QString &organization, const QString &application)
{
    Scope scope(organization, application, Scope::Read);
    scope->beginGroup(mainWindowGroup);
    QVariant result;
    switch (which) {
    case MainAutorun:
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
    default:
        break;
    }
    scope->endGroup();
    return result;
}

} // namespace harbolink::settings
