// The console's side of the measurement code: settings come from the command
// line, messages go to standard error, and a progress bar is drawn there when
// it is a terminal.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "cli/args.h"
#include "measurement/measurement.h"

class CConsoleUi : public MeasurementUi {
  public:
    CConsoleUi(MeasurementState& state, const CliOptions& options, std::ostream& err,
               bool progressBar);

    void RefreshSettings() override;
    void ShowValues() override {}
    // Where the cycle lets other work run: a stop asked for while the block
    // streams sends the stop byte, drains (bounded) and releases the connection,
    // so the cycle ends at once as on a lost link.
    void PumpMessages() override;
    void ResetProgress() override;
    void SetProgress(int percent) override;
    void MessageBox(const std::string& text) override;
    int RateSelection() override { return options.rateIndex; }
    void RepaintPlot() override { ++repaints; }
    void BlockReceived(const unsigned char* block, int count) override;
    // Keeps the outcome and its text: the tool says it in its own words, once
    // it knows the cycle or stream is over.
    void ShowOutcome(Outcome outcome, const std::string& text) override;

    // Removes the progress bar from the terminal line.
    void EndProgress();
    // The progress line says "cycle k of K" before the bar from now on.
    void SetCycle(int k, int of) {
        label = "cycle " + std::to_string(k) + " of " + std::to_string(of) + " ";
    }
    // During a stream the line says the seconds done: "stream 12 s of 60 s".
    void ShowStreamTime(int done, int of);
    // Before each cycle: nothing streams yet.
    void BeginCycle() {
        streaming = false;
        stopped = false;
        outcomeDetail.clear();
    }
    // True when PumpMessages ended the cycle's block on a stop request.
    bool Stopped() const { return stopped; }
    // A stream stops itself on a request (stop byte, drain, outputs); its
    // PumpMessages must then leave the connection alone.
    void LeaveStopsToCaller() { stopsCycle = false; }

    std::vector<std::string> messages;  // every message box and outcome text, in order
    // The last outcome shown and its text, when that text has figures of its own
    // (a refused setting, lost samples); empty for the dialog's fixed texts.
    std::string outcomeDetail;
    std::vector<unsigned char> lastBlock;
    int repaints = 0;  // a cycle that completed repaints once

  private:
    void Draw(const std::string& line);

    MeasurementState& state;
    const CliOptions& options;
    std::ostream& err;
    bool progressBar;
    int shown = -1;  // percentage on the bar, -1 = no bar drawn
    std::string label;  // before the bar, e.g. "cycle 2 of 8 "
    size_t width = 0;   // of the line drawn, to wipe it whole
    int shownSeconds = -1;
    // From the reset of the progress (just before the start byte) until the bar
    // is full or a message ends the cycle: the instrument is sending the block.
    bool streaming = false;
    bool stopsCycle = true;
    bool stopped = false;
};
