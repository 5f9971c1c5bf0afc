// keyring_probe SERVICE KEY SECRET: writes, reads and removes the secret through the client's
// keyring and prints one line per operation: its name, its outcome ("done", "not-found" or
// "unavailable") and the milliseconds it took. The keyring tests run it where they need an
// environment of its own (no session bus, for example).
#include "platform/Keyring.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTextStream>

#include <cstdio>

using harbolink::platform::Keyring;

namespace {

const char *name(Keyring::Status status)
{
    switch (status) {
    case Keyring::Status::Done:
        return "done";
    case Keyring::Status::NotFound:
        return "not-found";
    case Keyring::Status::Unavailable:
        break;
    }
    return "unavailable";
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    if (arguments.size() != 4) {
        std::fprintf(stderr, "usage: keyring_probe SERVICE KEY SECRET\n");
        return 2;
    }
    const Keyring keyring(arguments.at(1));
    const QString &key = arguments.at(2);
    QTextStream out(stdout);
    QElapsedTimer clock;

    clock.start();
    const Keyring::Status written = keyring.write(key, arguments.at(3));
    out << "write " << name(written) << ' ' << clock.restart() << '\n';
    const Keyring::Entry entry = keyring.read(key);
    out << "read " << name(entry.status) << ' ' << clock.restart() << '\n';
    const Keyring::Status removed = keyring.remove(key);
    out << "remove " << name(removed) << ' ' << clock.restart() << '\n';
    out << "same " << (entry.secret == arguments.at(3) ? "yes" : "no") << '\n';
    return 0;
}
