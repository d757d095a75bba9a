// The signals that end the program (SIGINT, SIGTERM, SIGHUP, SIGPIPE) end the
// dialog as closing it would: the handler only notes the signal, and the event
// loop, which looks every 100 ms, stops the stream, finishes the recording and
// closes the dialog. A second signal (not SIGPIPE) ends the process at once.
#pragma once

// Installs the handlers (sigaction without SA_RESTART on POSIX).
void InstallEndSignals();

// The first ending signal received, 0 while none came.
int EndSignalReceived();
