/*
 * Connects the measurement cycle's user-interface callbacks to a console: settings are copied from
 * the parsed options into the shared MeasurementState, messages and outcomes are recorded and
 * written to the error stream, and a single progress line is redrawn in place with carriage
 * returns. The streaming flag opens in ResetProgress and closes when progress reaches 100 or a
 * message or outcome arrives. PumpMessages acts only inside that window, on an interrupt request.
 * It stops the instrument itself and sets stopped, so the MessageBox that the broken cycle then
 * raises is kept but not printed.
 */
#include "cli/console_ui.h"

#include "cli/interrupt.h"
#include "comlink/link.h"
#include "measurement/drain.h"

CConsoleUi::CConsoleUi(MeasurementState& state, const CliOptions& options, std::ostream& err,
                       bool progressBar)
    : state(state), options(options), err(err), progressBar(progressBar) {}

void CConsoleUi::RefreshSettings() {
    // The indexes are used unchecked, so rateIndex and countIndex must already be valid positions
    // in SampleRateTable and SampleCountTable.
    state.sampleRate = SampleRateTable[options.rateIndex].rate;
    state.sampleCount = SampleCountTable[options.countIndex].count;
    state.channel = options.channel;
    state.resolution = options.resolution;
    state.averagingMode = options.averagingMode;
    state.windowMode = options.windowMode;
    // THD is switched on for every console cycle; no option turns it off.
    state.thdEnabled = 1;
}

void CConsoleUi::PumpMessages() {
    // All four must hold: this object handles stops, a block is in flight, a link is open, and the
    // user asked to stop.
    if (!stopsCycle || !streaming || state.link == nullptr || !InterruptRequested()) return;
    streaming = false;
    stopped = true;
    // The stop byte goes first so the instrument stops sending; the drain then swallows whatever
    // was already on its way.
    const unsigned char stop = static_cast<unsigned char>(kStartStopByte);
    state.link->Write(&stop, 1);
    DrainSettings settings;
    DrainLink(state, settings);
    ReleaseConnection(state);
}

void CConsoleUi::ResetProgress() {
    SetProgress(0);
    streaming = true;
}

void CConsoleUi::SetProgress(int percent) {
    // Out-of-range values are clamped. For example, 37 gives 37*40/100 = 14 '#' and 26 spaces.
    percent = percent < 0 ? 0 : percent > 100 ? 100 : percent;
    if (percent == 100) streaming = false;
    // A full bar ends streaming even when no bar is drawn, because this comes before the early
    // return.
    if (!progressBar || percent == shown) return;
    shown = percent;
    constexpr int kWidth = 40;
    const int filled = percent * kWidth / 100;
    Draw(label + "[" + std::string(filled, '#') + std::string(kWidth - filled, ' ') + "] " +
         std::to_string(percent) + "%");
}

void CConsoleUi::ShowStreamTime(int done, int of) {
    if (!progressBar || done == shownSeconds) return;
    shownSeconds = done;
    // Setting shown to 0 marks a line as drawn, so EndProgress will wipe the stream line too.
    shown = 0;
    Draw("stream " + std::to_string(done) + " s of " + std::to_string(of) + " s");
}

void CConsoleUi::Draw(const std::string& line) {
    // A shorter line than the last leaves no tail of it behind.
    const std::string pad = line.size() < width ? std::string(width - line.size(), ' ') : "";
    err << "\r" << line << pad << std::flush;
    width = line.size();
}

void CConsoleUi::EndProgress() {
    // A shown value of -1 means nothing was drawn, so there is nothing to wipe.
    if (shown < 0) return;
    err << "\r" << std::string(width, ' ') << "\r" << std::flush;
    shown = -1;
    width = 0;
}

void CConsoleUi::MessageBox(const std::string& text) {
    streaming = false;  // a timeout, a lost link or a refusal ends the block
    messages.push_back(text);
    // The link was released here on purpose: it is not lost.
    if (stopped) return;
    EndProgress();
    err << "pelkor-measure: " << text << "\n";
}

void CConsoleUi::BlockReceived(const unsigned char* block, int count) {
    // Only the most recent block is kept, copied as count bytes.
    lastBlock.assign(block, block + count);
}

void CConsoleUi::ShowOutcome(Outcome outcome, const std::string& text) {
    streaming = false;
    messages.push_back(text);
    // The dialog's fixed texts are its own words; only a text with figures says more.
    outcomeDetail = OutcomeBoxText(outcome) == nullptr ? text : std::string();
    EndProgress();
}
