#include <atomic>
#include <csignal>
#include <cstdlib>

#include "ui/app/end_signals.h"

namespace {

std::atomic<int> gSignal{0};

extern "C" void OnEndSignal(int signal) {
    std::signal(signal, OnEndSignal);  // the C runtime resets it once it has run
    int none = 0;
    if (!gSignal.compare_exchange_strong(none, signal)) std::_Exit(128 + signal);
}

}  // namespace

void InstallEndSignals() {
    std::signal(SIGINT, OnEndSignal);
    std::signal(SIGTERM, OnEndSignal);
}

int EndSignalReceived() {
    return gSignal.load();
}
