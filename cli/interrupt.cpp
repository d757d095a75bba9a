#include "cli/interrupt.h"

#include <atomic>
#include <cstdlib>

namespace {

// Lock-free atomics are the one kind of shared state a signal handler may touch.
std::atomic<int> gRequests{0};
std::atomic<int> gSignal{0};
static_assert(std::atomic<int>::is_always_lock_free);

}  // namespace

void NoteEndingSignal(int signal, bool repeats) {
    int none = 0;
    gSignal.compare_exchange_strong(none, signal);
    if (repeats) {
        if (gRequests.load() == 0) gRequests.fetch_add(1);
        return;
    }
    if (gRequests.fetch_add(1) > 0) std::_Exit(128 + signal);
}

bool InterruptRequested() {
    return gRequests.load() > 0;
}

int InterruptSignal() {
    return gSignal.load();
}

void RequestInterrupt() {
    gRequests.fetch_add(1);
}

void ClearInterrupt() {
    gRequests.store(0);
    gSignal.store(0);
}
