// The signals that end a run: SIGINT (Ctrl-C), SIGTERM, SIGHUP (the terminal
// went away) and SIGPIPE (the reader of standard output went away). The first
// asks the run to stop after the current read and still write its outputs; a
// second SIGINT, SIGTERM or SIGHUP ends the process at once. SIGPIPE comes
// again with every write to the closed pipe, so it never counts as a second.
// The handler only counts; everything else happens in the run.
#pragma once

// Installs the handlers (the program does, tests need not), with sigaction and
// without SA_RESTART: a signal ends an open() or read() that blocks (a FIFO
// without a writer) with EINTR instead of letting it wait on.
void InstallInterruptHandlers();

// True once a stop has been asked for, by a signal or by RequestInterrupt.
bool InterruptRequested();

// The signal that asked for the stop; 0 for none or RequestInterrupt.
int InterruptSignal();

// Asks for a stop as the first signal does; for tests and embedders.
void RequestInterrupt();

// Forgets an earlier request (a new run in the same process).
void ClearInterrupt();

// For the platform's handler (interrupt_posix.cpp, interrupt_win.cpp): counts
// one ending signal, and ends the process at once on a second one unless the
// signal repeats by itself (SIGPIPE). Safe in a signal handler.
void NoteEndingSignal(int signal, bool repeats);
