/*
 * Records the first ending signal for the event loop to poll and ends the process on a later one.
 * The atomic is asserted lock-free, so its use inside the handler does not depend on a lock.
 */
#include <signal.h>

#include <atomic>
#include <cstdlib>
#include <initializer_list>

#include "ui/app/end_signals.h"

namespace {

std::atomic<int> gSignal{0};
static_assert(std::atomic<int>::is_always_lock_free);

extern "C" void OnEndSignal(int signal) {
    int none = 0;
    // Only the first signal is stored; any later one finds gSignal non-zero and fails the
    // exchange.
    if (gSignal.compare_exchange_strong(none, signal)) return;
    // SIGPIPE repeats with every write to a closed pipe: never a second request.
    if (signal != SIGPIPE) std::_Exit(128 + signal);
}

}  // namespace

void InstallEndSignals() {
    struct sigaction action {};
    action.sa_handler = OnEndSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) sigaction(signal, &action, nullptr);
}

int EndSignalReceived() {
    return gSignal.load();
}
