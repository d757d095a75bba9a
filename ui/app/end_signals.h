// The signals that end the program (SIGINT, SIGTERM, SIGHUP, SIGPIPE) end the
// dialog as closing it would: the handler only notes the signal, and the event
// loop, which looks every 100 ms, stops the stream, finishes the recording and
// closes the dialog. A second signal (not SIGPIPE) ends the process at once.
#pragma once

#include <string>

class QDialog;

// Installs the handlers (sigaction without SA_RESTART on POSIX).
void InstallEndSignals();

// The first ending signal received, 0 while none came.
int EndSignalReceived();

// Closes dialog as an ending signal does, without questions: every spectrogram
// window's stream stopped and its recording finished, a box waiting for an
// answer closed, every recording window's overview cancelled and the window
// closed, then the dialog. Returns where recordings were finished
// ("the recording is in PATH"), empty when none ran.
std::string CloseForEndingSignal(QDialog& dialog);
