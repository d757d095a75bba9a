// The instrument for the Python module: the stand-in or a port, reached through
// the one route every tool uses, with cycles and streams ending on outcome
// values. Nothing here knows Python: the module asks `interrupted` whenever the
// measurement code lets the interface breathe.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "instrument/instrument.h"
#include "measurement/instrument_route.h"
#include "measurement/measurement.h"
#include "measurement/outcome.h"
#include "measurement/stream.h"

class CIniProfile;
class CStream;

struct InstrumentSetup {
    bool demo = false;
    std::vector<std::string> signals;  // the stand-in's, as --signal spells them
    std::string fault;                 // the stand-in's, as --fault spells it; empty: none
    bool paced = true;                 // the stand-in sends at the rate, as the instrument does
    std::string port;                  // "COMn", "COMn=PATH" or a device path
    std::string profilePath;           // the COM database's profile; empty: none
};

// The settings of a cycle or a stream, as the dialog's lists give them.
struct AcquisitionSettings {
    int rate = 1800;  // samples per second, one of the rate list's
    int samples = 128;
    int channel = 1;
    int bits = 8;
};

// False with *error naming the value for a rate, N, channel or resolution that
// the instrument has no command or block for.
bool CheckAcquisitionSettings(const AcquisitionSettings& s, std::string* error);

// A block as the instrument sent it.
struct ReceivedBlock {
    std::vector<int> counts;    // N converter counts
    std::vector<double> volts;  // the same at the converter input, as the chain decodes them
    long long index = 0;        // of the block in its stream; 0 for a cycle
    long long firstSample = 0;  // of the stream
};

// Thrown from inside the measurement code when `interrupted` says so; caught here.
struct InterruptedByCaller {};

class CPythonInstrument final : public MeasurementUi, public StreamListener {
  public:
    CPythonInstrument();
    ~CPythonInstrument() override;
    CPythonInstrument(const CPythonInstrument&) = delete;
    CPythonInstrument& operator=(const CPythonInstrument&) = delete;

    // Starts the stand-in (demo) or maps the port, and connects. Returns the
    // outcome: Connected, or why not with *message in the tool's words;
    // RefusedSettings for a bad signal, fault or port text.
    Outcome Open(const InstrumentSetup& setup, std::string* message);
    bool IsOpen() const { return state_ != nullptr && state_->connected != 0; }
    // Releases the connection and stops the stand-in. Safe to call twice.
    void Close();

    // One cycle as the dialog's "Single Convert". Measured with *block, or how it
    // ended with *message; Interrupted when interrupted() said so, with the
    // instrument stopped and drained.
    Outcome Measure(const AcquisitionSettings& s, const std::function<bool()>& interrupted,
                    ReceivedBlock* block, std::string* message);

    // A stream: Start, then Next until it returns something but Measured, then
    // StopStream (which Close and a new Start also do).
    Outcome StartStream(const AcquisitionSettings& s, int overlapPercent, double seconds,
                        std::string* message);
    // The next block of the stream, waiting for it. Measured with *block;
    // Stopped-by-time as Outcome::Connected (the stream ran its seconds);
    // otherwise how it ended, with *message; Interrupted as Measure.
    Outcome NextStreamBlock(const std::function<bool()>& interrupted, ReceivedBlock* block,
                            std::string* message);
    void StopStream();
    bool Streaming() const { return stream_ != nullptr; }
    // Samples the last stream delivered before it ended: the index of the first
    // sample lost when it ended on SamplesLost.
    long long SamplesAtEnd() const { return samplesAtEnd_; }

    const std::string& Path() const { return path_; }
    // Problems with the COM database's profile; the connection went on without them.
    const std::string& Warnings() const { return warnings_; }
    // The stand-in, for tests and examples; null for a port.
    instrument::PtyHost* Host() { return host_.get(); }

  private:
    // MeasurementUi: no window; the settings live in the state.
    void RefreshSettings() override {}
    void ShowValues() override {}
    void PumpMessages() override;
    void ResetProgress() override { started_ = true; }
    void SetProgress(int percent) override { complete_ = percent >= 100; }
    void MessageBox(const std::string& text) override { lastText_ = text; }
    int RateSelection() override;
    void RepaintPlot() override {}
    void BlockReceived(const unsigned char* block, int count) override;
    void ShowOutcome(Outcome outcome, const std::string& text) override;
    // StreamListener.
    void OnStreamBytes(const unsigned char* bytes, int count) override;
    void OnStreamBlock(long long index, long long firstSample) override;

    void Apply(const AcquisitionSettings& s);
    void Decode(const unsigned char* bytes, int n, ReceivedBlock* block);
    std::string Words(Outcome outcome) const;

    std::unique_ptr<MeasurementState> state_;
    std::unique_ptr<instrument::PtyHost> host_;
    std::unique_ptr<CIniProfile> profile_;
    std::unique_ptr<MeasurementState> scratch_;  // for decoding
    std::string path_;
    int comPort_ = 0;  // the number connected as, in NumbersInUse
    std::string warnings_;
    const std::function<bool()>* interrupted_ = nullptr;
    bool throwOnInterrupt_ = false;  // a cycle is left by InterruptedByCaller
    bool interruptSeen_ = false;
    bool started_ = false;   // the cycle sent its start byte
    bool complete_ = false;  // the cycle's block is in, its stop byte sent
    std::vector<unsigned char> received_;
    std::string lastText_;
    Outcome shown_ = Outcome::Measured;

    std::unique_ptr<CStream> stream_;
    double streamSeconds_ = 0.0;
    std::uint32_t streamStart_ = 0;
    std::vector<unsigned char> streamBytes_;  // the samples not yet behind every block
    long long streamBytesFirst_ = 0;          // the sample streamBytes_ starts with
    std::deque<ReceivedBlock> ready_;
    long long nextIndex_ = 0;
    long long samplesAtEnd_ = 0;
};
