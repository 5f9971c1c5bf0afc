#pragma once
// For the tools that serve until they are told to stop.

#include <csignal>
#include <initializer_list>
#include <pthread.h>

namespace harbolink::tools {

// Blocks the given signals in this thread and in every thread started after it, so that none of
// them ends the program; the main thread waits for them with sigwait() or sigtimedwait() on the set
// returned. Call it first in main(), before any thread starts.
inline sigset_t blockStopSignals(std::initializer_list<int> signals = {SIGINT, SIGTERM})
{
    sigset_t set;
    sigemptyset(&set);
    for (const int signal : signals) {
        sigaddset(&set, signal);
    }
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    return set;
}

} // namespace harbolink::tools
