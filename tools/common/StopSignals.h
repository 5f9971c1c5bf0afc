#pragma once
// The signals that end the long-running tools (Ctrl+C, kill, a closed terminal): blocked in every
// thread, so that the main thread takes them with sigwait or sigtimedwait and can clean up.

#include <csignal>
#include <initializer_list>

namespace harbolink::tools {

// Blocks the stop signals in the calling thread and in every thread it starts later; returns them.
inline sigset_t blockStopSignals()
{
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        sigaddset(&stopSignals, signal);
    }
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    return stopSignals;
}

} // namespace harbolink::tools
