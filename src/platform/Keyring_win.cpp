#include "platform/Keyring.h"

#include <QByteArray>

#include <string>

#include <windows.h>

#include <wincred.h>

// Windows: generic credentials of the user in the Credential Manager, named "<service>/<key>", the
// secret in UTF-8. The Credential Manager answers at once, so no call needs the time limit.

namespace harbolink::platform {

namespace {

std::wstring targetName(const QString &service, const QString &key)
{
    return QString(service + QLatin1Char('/') + key).toStdWString();
}

void reportError(const char *what)
{
    qDebug("Keyring: not available (%s failed with error %lu)", what, static_cast<unsigned long>(GetLastError()));
}

} // namespace

Keyring::Keyring(const QString &service, int timeoutMs)
    : service(service)
    , timeoutMs(timeoutMs)
{
}

Keyring::Entry Keyring::read(const QString &key) const
{
    const std::wstring target = targetName(service, key);
    PCREDENTIALW credential = nullptr;
    if (!CredReadW(target.c_str(), CRED_TYPE_GENERIC, 0, &credential)) {
        if (GetLastError() == ERROR_NOT_FOUND) {
            return {Status::NotFound, QString()};
        }
        reportError("CredReadW");
        return {};
    }
    const QByteArray blob(reinterpret_cast<const char *>(credential->CredentialBlob),
                          int(credential->CredentialBlobSize));
    CredFree(credential);
    return {Status::Done, QString::fromUtf8(blob)};
}

Keyring::Status Keyring::write(const QString &key, const QString &secret) const
{
    std::wstring target = targetName(service, key);
    std::wstring user = key.toStdWString();
    QByteArray blob = secret.toUtf8();

    CREDENTIALW credential{};
    credential.Type = CRED_TYPE_GENERIC;
    credential.TargetName = target.data();
    credential.UserName = user.data();
    credential.CredentialBlobSize = DWORD(blob.size());
    credential.CredentialBlob = reinterpret_cast<LPBYTE>(blob.data());
    // Kept for this user on this machine, not carried to others with a roaming profile.
    credential.Persist = CRED_PERSIST_LOCAL_MACHINE;
    // A secret too long for a credential goes elsewhere. Windows refuses it itself; checked here as
    // well, so that it never depends on the store's own check.
    if (blob.size() > CRED_MAX_CREDENTIAL_BLOB_SIZE) {
        SecureZeroMemory(blob.data(), size_t(blob.size()));
        return Status::Unavailable;
    }
    if (!CredWriteW(&credential, 0)) {
        reportError("CredWriteW");
        SecureZeroMemory(blob.data(), size_t(blob.size()));
        return Status::Unavailable;
    }
    SecureZeroMemory(blob.data(), size_t(blob.size()));
    return Status::Done;
}

Keyring::Status Keyring::remove(const QString &key) const
{
    const std::wstring target = targetName(service, key);
    if (!CredDeleteW(target.c_str(), CRED_TYPE_GENERIC, 0)) {
        if (GetLastError() == ERROR_NOT_FOUND) {
            return Status::Done;
        }
        reportError("CredDeleteW");
        return Status::Unavailable;
    }
    return Status::Done;
}

} // namespace harbolink::platform
