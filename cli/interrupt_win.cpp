// The ending signals on Windows: Ctrl-C and the termination request.
#include <csignal>

#include "cli/interrupt.h"

namespace {

extern "C" void OnEndingSignal(int signal) {
    // The C runtime resets the handler once it has run; the second signal must find it.
    std::signal(signal, OnEndingSignal);
    NoteEndingSignal(signal, false);
}

}  // namespace

void InstallInterruptHandlers() {
    std::signal(SIGINT, OnEndingSignal);
    std::signal(SIGTERM, OnEndingSignal);
}
