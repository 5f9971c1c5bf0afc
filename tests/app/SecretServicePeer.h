#pragma once

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <memory>

namespace harbolink::test {

// A Secret Service of the test's own, the real one of GNOME Keyring: a private session bus (a
// dbus-daemon that starts no services of its own, so nothing else appears on it) and the keyring
// daemon's secrets component on that bus, its keyrings in a temporary folder, unlocked with an
// empty password. Nothing of the user's session is touched. Stopped when the object goes.
class SecretServicePeer
{
public:
    SecretServicePeer();
    ~SecretServicePeer();
    SecretServicePeer(const SecretServicePeer &) = delete;
    SecretServicePeer &operator=(const SecretServicePeer &) = delete;

    // Starts the bus and the keyring; false, with the reason in `why`, where that cannot be done.
    bool start(QString *why);
    // Starts the bus alone: a session bus on which no keyring answers.
    bool startBusOnly(QString *why);

    // The address of the private bus, for DBUS_SESSION_BUS_ADDRESS.
    QString busAddress() const { return address; }

    // Makes the private bus this process's session bus, and waits until the client's keyring
    // answers there (its first request also loads the keyring library and opens a session, which a
    // busy machine can make slower than the keyring's time limit). Call it before the process has
    // used the keyring. False, with the reason in `why`, when the keyring does not answer.
    bool useInThisProcess(QString *why);

    // Stops (true) or resumes (false) the keyring daemon: a keyring that holds every request
    // without answering, as one waiting for the user to unlock it does.
    void freeze(bool frozen);

    // What the Secret Service itself holds for the key of a service, read straight over the bus
    // without the client's code: the number of items found, and the secret of the first.
    struct Stored {
        int items = 0;
        QString secret;
    };
    Stored lookUp(const QString &service, const QString &key) const;

private:
    void stop();

    QTemporaryDir folder;
    QProcess bus;
    QProcess keyring;
    QString address;
};

} // namespace harbolink::test
