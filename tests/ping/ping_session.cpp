// Runs the latency probe in a process of its own for the tests, the way the client does: measures
// the hosts named on the command line and prints "measuring"; prints "complete" when every result
// is in. A line on standard input (or its end) quits as the client quits: the probe is stopped, the
// event loop ends, then the probe is destroyed and the process returns.
#include "ping/Ping.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <cstdio>
#include <unistd.h>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QStringList hosts = QCoreApplication::arguments();
    hosts.removeFirst();
    if (hosts.isEmpty()) {
        std::fprintf(stderr, "usage: ping_session HOST...\n");
        return 2;
    }

    Ping ping;
    QObject::connect(&ping, &Ping::pingComplited, &app, [] {
        std::printf("complete\n");
        std::fflush(stdout);
    });
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&ping, &input] {
        input.setEnabled(false);
        ping.stopAndWait();
        QMetaObject::invokeMethod(QCoreApplication::instance(), &QCoreApplication::quit, Qt::QueuedConnection);
    });

    ping.startPinging(hosts);
    std::printf("measuring\n");
    std::fflush(stdout);
    return app.exec();
}
