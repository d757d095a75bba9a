// How a connection, a measurement cycle or a stream ended, as a value: the
// dialog picks its box from it, the command line its exit status and words.
#pragma once

#include <string>

enum class Outcome {
    Measured,            // a complete block was analysed (a stream: at least one)
    Connected,           // the instrument answered the handshake
    NoInstrument,        // the port did not open: no such device, busy, no access, not COM1..16
    LineSettingsFailed,  // the port opened but refused 38400 or 128000 baud
    HandshakeFailed,     // the port opened; no single 'Q' came back within its window
    Timeout,             // no byte for 2 to 3 s, or a stream ended before its first block
    LostDevice,          // the device went away
    KeepsSending,        // a drain never went quiet (kKeepsSendingText)
    Interrupted,         // the operator stopped it (SIGINT, SIGTERM)
    OutputFailed,        // a result file could not be written
    RefusedSettings,     // a setting has no command byte or block size; nothing was sent
    SettingsChanged,     // N, rate, resolution or channel changed under a stream
    SamplesLost,         // far fewer samples arrived than the rate gives in the time
    InvalidResult,       // the analysis gave a figure that is no number
    BadPort,             // the port named cannot be mapped: not COM1..16, or not an absolute path
};

// A short stable name: "measured", "no-instrument", "handshake-failed", ...
const char* OutcomeName(Outcome outcome);

// The box the dialog has always shown for it ("Acquisition timeout. Click OK to
// continue.", "Instrument connection lost.", kKeepsSendingText, the stream's
// settings text), or nullptr where it shows none or a text with figures of its own.
const char* OutcomeBoxText(Outcome outcome);

// The console's words for a measurement that did not complete on path
// ("acquisition timeout on PATH", "lost device PATH", ...), shared by
// pelkor-measure and the Python module, which add their details after them.
std::string AcquisitionFailureWords(Outcome outcome, const std::string& path);
