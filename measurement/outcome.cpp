/*
 * Maps each Outcome to text for three uses: a stable short name, the dialog's box text, and the
 * console's failure words that name the port path. Each function is a stateless switch. Only
 * OutcomeBoxText can return nullptr, so its callers must check for that.
 */
#include "measurement/outcome.h"

#include "measurement/drain.h"

// Every enumerator has a case here. "unknown" is reached only by a value cast from outside the
// enum.
const char* OutcomeName(Outcome outcome) {
    switch (outcome) {
        case Outcome::Measured:
            return "measured";
        case Outcome::Connected:
            return "connected";
        case Outcome::NoInstrument:
            return "no-instrument";
        case Outcome::LineSettingsFailed:
            return "line-settings-failed";
        case Outcome::HandshakeFailed:
            return "handshake-failed";
        case Outcome::Timeout:
            return "timeout";
        case Outcome::LostDevice:
            return "lost-device";
        case Outcome::KeepsSending:
            return "keeps-sending";
        case Outcome::Interrupted:
            return "interrupted";
        case Outcome::OutputFailed:
            return "output-failed";
        case Outcome::RefusedSettings:
            return "refused-settings";
        case Outcome::SettingsChanged:
            return "settings-changed";
        case Outcome::SamplesLost:
            return "samples-lost";
        case Outcome::InvalidResult:
            return "invalid-result";
        case Outcome::BadPort:
            return "bad-port";
    }
    return "unknown";
}

// Only these four outcomes have a fixed box. nullptr tells the caller to show nothing, or to build
// a text with its own figures.
const char* OutcomeBoxText(Outcome outcome) {
    switch (outcome) {
        case Outcome::Timeout:
            return "Acquisition timeout. Click OK to continue.";
        case Outcome::LostDevice:
            return "Instrument connection lost.";
        case Outcome::KeepsSending:
            return kKeepsSendingText;
        case Outcome::SettingsChanged:
            return "The settings changed while streaming: the stream was stopped.";
        default:
            return nullptr;
    }
}

// Callers append their own details after these words, so each text ends without a full stop.
std::string AcquisitionFailureWords(Outcome outcome, const std::string& path) {
    switch (outcome) {
        case Outcome::Timeout:
            return "acquisition timeout on " + path;
        case Outcome::LostDevice:
            return "lost device " + path;
        case Outcome::KeepsSending:
            return "the instrument keeps sending on " + path + "; check the line";
        case Outcome::SettingsChanged:
            return "the settings changed while streaming on " + path;
        case Outcome::SamplesLost:
            return "samples were lost on " + path;
        case Outcome::RefusedSettings:
            // No path is named here, because a refused setting stops the cycle before any byte
            // reaches the port.
            return "the instrument was not configured";
        default:
            // Any outcome without its own words gets this generic text, still naming the path.
            return "the measurement did not complete on " + path;
    }
}
