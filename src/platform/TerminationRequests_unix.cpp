/*
 * Turns SIGTERM, SIGINT and SIGHUP into a call of a handler on the event loop. The signal handler
 * only writes a byte to one end of a socket pair; a socket notifier on the other end drains it and
 * calls the handler.
 */
#include "platform/TerminationRequests.h"

#include <QSocketNotifier>

#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace harbolink::platform {

namespace {

// The signal handler only writes a byte here; the event loop reads it.
int signalPipe[2] = {-1, -1};

extern "C" void onTerminationSignal(int)
{
    const char byte = 1;
    // A write to a full non-blocking socket fails, and that does no harm: a byte already waiting
    // wakes the notifier anyway.
    const ssize_t written = ::write(signalPipe[1], &byte, 1);
    static_cast<void>(written);
}

} // namespace

void watchTerminationRequests(QObject *context, std::function<void()> handler)
{
    // The pair is made once; a later call reuses it and adds a notifier of its own.
    if (signalPipe[0] < 0) {
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, signalPipe) != 0) {
            qWarning("Cannot watch for termination signals");
            return;
        }
    }
    auto *notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, context);
    QObject::connect(notifier, &QSocketNotifier::activated, context, [handler = std::move(handler)] {
        char buffer[16];
        // Every waiting byte is read, so several signals that come together lead to one handler
        // call.
        while (::read(signalPipe[0], buffer, sizeof(buffer)) > 0) {
        }
        handler();
    });

    struct sigaction action {
    };
    action.sa_handler = onTerminationSignal;
    sigemptyset(&action.sa_mask);
    // SA_RESTART restarts system calls that a signal interrupts.
    action.sa_flags = SA_RESTART;
    for (const int signalNumber : {SIGTERM, SIGINT, SIGHUP}) {
        ::sigaction(signalNumber, &action, nullptr);
    }
}

} // namespace harbolink::platform
