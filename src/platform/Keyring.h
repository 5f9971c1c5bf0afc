#pragma once

#include <QString>

namespace harbolink::platform {

// The user's keyring: the desktop's store of secrets, which keeps them encrypted and gives them
// only to the user's own session. On Windows that is the Credential Manager; elsewhere the keyring
// of the desktop session, through QtKeychain (the Secret Service on the session bus, as GNOME
// Keyring offers it, or KWallet). It holds one secret text for each key of a service.
//
// Every operation returns within the keyring's time limit. A keyring that cannot be reached, fails
// or does not answer in time (one that waits for the user to unlock it, for example) counts as no
// keyring: the operation reports Unavailable, and the caller keeps the secret elsewhere. While an
// earlier operation that ran out of time is still waiting for its answer, the keyring counts as
// unavailable at once instead of making the caller wait again.
class Keyring
{
public:
    enum class Status {
        Done,       // written, read or removed (removing a key that holds nothing is done too)
        NotFound,   // read: the key holds nothing
        Unavailable // no keyring, an error of the keyring, or no answer in time
    };

    struct Entry {
        Status status = Status::Unavailable;
        QString secret; // the secret read, when Done
    };

    // How long an operation waits for the keyring: long enough for a working one (a tenth of a
    // second on Linux), short enough not to hold up signing in.
    static constexpr int defaultTimeoutMs = 1500;

    // The secrets of `service` (the program's name, for example).
    explicit Keyring(const QString &service, int timeoutMs = defaultTimeoutMs);

    Entry read(const QString &key) const;
    Status write(const QString &key, const QString &secret) const;
    Status remove(const QString &key) const;

private:
    QString service;
    int timeoutMs;
};

} // namespace harbolink::platform
