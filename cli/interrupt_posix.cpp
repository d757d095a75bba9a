// The ending signals on POSIX, through sigaction without SA_RESTART: a blocked
// open() or read() returns EINTR, and the run sees the stop it asks for.
#include <signal.h>

#include <initializer_list>

#include "cli/interrupt.h"

namespace {

extern "C" void OnEndingSignal(int signal) {
    NoteEndingSignal(signal, signal == SIGPIPE);
}

}  // namespace

void InstallInterruptHandlers() {
    struct sigaction action {};
    action.sa_handler = OnEndingSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART, no SA_RESETHAND: the second signal finds it
    for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) sigaction(signal, &action, nullptr);
}
