// The client's tunnel control on its own, for the tests that run it as another user:
//
//   tunnel_driver PROGRAM CONFIG-URL USER PASSWORD
//
// Starts PROGRAM (the relay) through Protocol with the configuration at CONFIG-URL and prints what
// Protocol says, one line each: "connected", "reconnecting", "stats SENT RECEIVED", "reason TEXT",
// "disconnected". A line "stop" on its standard input asks Protocol to stop. It exits after the
// first disconnected().
#include "tunnel/Protocol.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <cstdio>
#include <unistd.h>

namespace {

void say(const QByteArray &line)
{
    std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() != 5) {
        std::fprintf(stderr, "usage: tunnel_driver PROGRAM CONFIG-URL USER PASSWORD\n");
        return 2;
    }
    Protocol protocol;
    // The helper runs in this machine's own network namespace: no firewall rules there.
    protocol.setTrafficBlocking(false, true);
    ProtocolTunables tunables = protocol.tunables();
    tunables.programPath = arguments.at(1);
    protocol.setTunablesForTesting(tunables);

    QObject::connect(&protocol, &Protocol::connected, &app, [] { say("connected"); });
    QObject::connect(&protocol, &Protocol::reconnecting, &app, [] { say("reconnecting"); });
    QObject::connect(&protocol, &Protocol::connectFailed, &app,
                     [](const QString &reason) { say("reason " + reason.toUtf8()); });
    QObject::connect(&protocol, &Protocol::newTspSocketStats, &app,
                     [](const QDateTime &, quint64 sent, quint64 received) {
                         say("stats " + QByteArray::number(sent) + ' ' + QByteArray::number(received));
                     });
    QObject::connect(&protocol, &Protocol::disconnected, &app, [] {
        say("disconnected");
        QCoreApplication::exit(0);
    });

    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&protocol, &input] {
        char buffer[256];
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof(buffer));
        if (n <= 0) {
            input.setEnabled(false);
            return;
        }
        if (QByteArray(buffer, int(n)).contains("stop")) {
            protocol.tryToDisconect();
        }
    });

    protocol.prepareConnection(arguments.at(3), arguments.at(4), arguments.at(2));
    return app.exec();
}
