// Streaming acquisition: configure and start as the cycle does, then read the
// instrument's stream continuously and analyse overlapping blocks of it.
#include "measurement/stream.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "analysis/analysis.h"
#include "analysis/fast_spectrum.h"
#include "analysis/fft.h"
#include "analysis/spectrum_levels.h"
#include "comlink/clock.h"
#include "comlink/link.h"
#include "measurement/drain.h"

namespace {

constexpr int kLargestRead = 9000;
constexpr int kReceiveTimeoutMs = 10;
constexpr int kDiscardTimeoutMs = 20;
constexpr int kDrainPauseMs = 10;
// After the stop byte the line must stay quiet this long: an instrument that
// ignores it, delayed for a moment, must not pass for one that obeyed.
constexpr int kStopQuietMs = 250;
constexpr int kCommandPauseMs = 1;
constexpr std::int64_t kSilenceSeconds = 2;
// One poll reads at most this much, so a fast line cannot hold it for long.
constexpr int kPollBytes = 4 * kLargestRead;
// Lost samples are seen as a shortfall against the rate, once it passes both
// bounds: a few seconds of samples, and a share that no clock error explains.
constexpr double kLagSeconds = 3.0;
constexpr double kLagShare = 0.10;

constexpr const char* kBitsErrorText = "Bits error";

void WriteByte(MeasurementState& state, char c) {
    if (state.link != nullptr) {
        const unsigned char byte = static_cast<unsigned char>(c);
        state.link->Write(&byte, 1);
    }
}

void Command(MeasurementState& state, char c) {
    WriteByte(state, c);
    ClockSleepMs(kCommandPauseMs);
}

int WaitingBytes(MeasurementState& state) {
    if (state.link == nullptr) return CL_ERR_DEVICE;
    const int waiting = state.link->RxCount();
    if (waiting == 0 && state.link->port != nullptr &&
        state.link->port->GetError() == CL_ERR_DEVICE) {
        return CL_ERR_DEVICE;
    }
    return waiting;
}

int ReadLink(MeasurementState& state, unsigned char* buffer, int count, int timeoutMs) {
    return state.link != nullptr ? state.link->Read(buffer, count, timeoutMs) : CL_ERR_DEVICE;
}

// The cycle's drains: discard until a read times out, within the shared bounds.
DrainResult Drain(MeasurementState& state, MeasurementUi* pump, int pauseMs, int quietMs = 0) {
    DrainSettings settings;
    settings.readTimeoutMs = kDiscardTimeoutMs;
    settings.pauseMs = pauseMs;
    settings.quietMs = quietMs;
    settings.pump = pump;
    return DrainLink(state, settings);
}

bool SampleCountValid(int count) {
    return std::any_of(std::begin(SampleCountTable), std::end(SampleCountTable),
                       [count](const SampleCountEntry& e) { return e.count == count; });
}

}  // namespace

long long StreamBlocksIn(long long samples, int n, int hop) {
    if (hop <= 0 || samples < n) return 0;
    return (samples - n) / hop + 1;
}

CStream::CStream(MeasurementState& state, MeasurementUi& ui, StreamListener* listener,
                 CAnalysisChain* chain)
    : state_(state), ui_(ui), analyser_(state, listener, chain) {}

CStream::~CStream() {
    if (running_) StopAndDrain();
}

bool CStream::Start(int overlapPercent) {
    if (running_) return true;
    end_ = StreamEnd::None;
    drained_ = 0;
    stopWanted_ = false;

    ui_.RefreshSettings();
    StreamFormat f;
    f.rateSelection = ui_.RateSelection();
    f.sampleCount = state_.sampleCount;
    f.resolution = state_.resolution;
    f.channel = state_.channel;
    f.overlap = overlapPercent;
    f.hop = StreamHop(f.sampleCount, overlapPercent);
    char text[128];
    if (f.rateSelection < 0 || f.rateSelection >= kSampleRateCount) {
        std::snprintf(text, sizeof text,
                      "Invalid sample rate selection %d: choose a rate from the list.",
                      f.rateSelection);
    } else if (!SampleCountValid(f.sampleCount)) {
        std::snprintf(text, sizeof text,
                      "Invalid number of samples %d: choose a count from the list.", f.sampleCount);
    } else if (f.channel < kMinChannel || f.channel > kMaxChannel) {
        std::snprintf(text, sizeof text, "Invalid A/D channel %d: expected %d to %d.", f.channel,
                      kMinChannel, kMaxChannel);
    } else if (f.resolution != 0 && f.resolution != 1) {
        std::snprintf(text, sizeof text, "%s", kBitsErrorText);
    } else if (!StreamOverlapValid(overlapPercent)) {
        std::snprintf(text, sizeof text, "Invalid overlap %d %%: expected 0, 50 or 75.",
                      overlapPercent);
    } else {
        text[0] = '\0';
    }
    if (text[0] != '\0') {
        end_ = StreamEnd::Refused;
        ui_.ShowOutcome(Outcome::RefusedSettings, text);
        return false;
    }
    f.sampleRate = SampleRateTable[f.rateSelection].rate;
    format_ = f;
    analyser_.Begin(f);

    // As the cycle: discard leftovers, configure one byte at a time, discard
    // whatever the configuration brought, then start.
    ui_.PumpMessages();
    ClockSleepMs(1);
    if (!StartDrain()) return false;
    Command(state_, ChannelPrefixByte(f.channel));
    Command(state_, ChannelByte(f.channel));
    Command(state_, SampleRateTable[f.rateSelection].command);
    Command(state_, kResolutionBytes[f.resolution]);
    Command(state_, kConfigEndByte);
    if (!StartDrain()) return false;
    ui_.ResetProgress();
    ui_.ShowValues();
    WriteByte(state_, kStartStopByte);
    running_ = true;
    deadline_ = ClockSeconds() + kSilenceSeconds;
    startTick_ = ClockTickMs();
    return true;
}

bool CStream::Poll() {
    if (!running_) return false;
    if (polling_) return true;
    polling_ = true;
    const long long blocksBefore = analyser_.Blocks();

    ui_.RefreshSettings();
    const StreamFormat& f = format_;
    const bool changed = state_.sampleCount != f.sampleCount || state_.resolution != f.resolution ||
                         state_.channel != f.channel || ui_.RateSelection() != f.rateSelection;
    int taken = 0;
    while (!changed && running_ && taken < kPollBytes) {
        const int waiting = WaitingBytes(state_);
        if (waiting < 0) {
            Finish(StreamEnd::Lost, Outcome::LostDevice, OutcomeBoxText(Outcome::LostDevice));
            break;
        }
        if (waiting == 0) break;
        const int r = ReadLink(state_, chunk_, std::min(waiting, kLargestRead), kReceiveTimeoutMs);
        if (r < 0) {
            Finish(StreamEnd::Lost, Outcome::LostDevice, OutcomeBoxText(Outcome::LostDevice));
            break;
        }
        deadline_ = ClockSeconds() + kSilenceSeconds;
        if (r == 0) break;
        taken += r;
        analyser_.Consume(chunk_, r);
    }
    if (analyser_.Blocks() > blocksBefore) {
        ui_.ShowValues();
        ui_.RepaintPlot();
    }
    if (running_) {
        if (changed) {
            StopAndDrain();
            end_ = StreamEnd::SettingsChanged;
            ui_.ShowOutcome(Outcome::SettingsChanged, OutcomeBoxText(Outcome::SettingsChanged));
        } else if (stopWanted_) {
            StopAndDrain();
        } else if (ClockSeconds() > deadline_) {
            Finish(StreamEnd::Timeout, Outcome::Timeout, OutcomeBoxText(Outcome::Timeout));
        } else {
            const double elapsed = TicksSince(startTick_) / 1000.0;
            const double expected = elapsed * f.sampleRate;
            const long long samples = analyser_.Samples();
            const double lag = expected - static_cast<double>(samples);
            if (lag > kLagSeconds * f.sampleRate && lag > kLagShare * expected) {
                char text[160];
                std::snprintf(text, sizeof text,
                              "Samples were lost: %lld arrived in %.1f s, %.0f expected at %d s/s.",
                              samples, elapsed, expected, f.sampleRate);
                Finish(StreamEnd::SamplesLost, Outcome::SamplesLost, text);
            }
        }
    }
    polling_ = false;
    return running_;
}

void CStream::Stop() {
    if (!running_) return;
    if (polling_) {
        stopWanted_ = true;  // Poll stops once its reads are done
        return;
    }
    StopAndDrain();
}

void CStream::StopAndDrain() {
    running_ = false;
    end_ = StreamEnd::Stopped;
    WriteByte(state_, kStartStopByte);
    // Half a sample left from the last read is discarded with the rest.
    const DrainResult d = Drain(state_, &ui_, 0, kStopQuietMs);
    drained_ = d.bytes + (analyser_.HalfSample() ? 1 : 0);
    if (d.end == DrainEnd::Lost) {
        end_ = StreamEnd::Lost;
        ui_.ShowOutcome(Outcome::LostDevice, OutcomeBoxText(Outcome::LostDevice));
    } else if (d.end == DrainEnd::KeepsSending) {
        end_ = StreamEnd::KeepsSending;
        ui_.ShowOutcome(Outcome::KeepsSending, kKeepsSendingText);
    }
}

bool CStream::StartDrain() {
    const DrainResult d = Drain(state_, nullptr, kDrainPauseMs);
    if (d.end == DrainEnd::Quiet) return true;
    end_ = d.end == DrainEnd::Lost ? StreamEnd::Lost : StreamEnd::KeepsSending;
    const Outcome o = d.end == DrainEnd::Lost ? Outcome::LostDevice : Outcome::KeepsSending;
    ui_.ShowOutcome(o, OutcomeBoxText(o));
    return false;
}

void CStream::Finish(StreamEnd end, Outcome outcome, const char* text) {
    running_ = false;
    end_ = end;
    WriteByte(state_, kStartStopByte);
    ui_.ShowOutcome(outcome, text);
}

Outcome CStream::Result() const {
    switch (end_) {
        case StreamEnd::None:
        case StreamEnd::Stopped:
            // Stopped before its first block was complete: nothing was measured
            // in the stream's time, which is what a timeout says.
            return analyser_.Blocks() > 0 ? Outcome::Measured : Outcome::Timeout;
        case StreamEnd::Refused:
            return Outcome::RefusedSettings;
        case StreamEnd::Timeout:
            return Outcome::Timeout;
        case StreamEnd::Lost:
            return Outcome::LostDevice;
        case StreamEnd::KeepsSending:
            return Outcome::KeepsSending;
        case StreamEnd::SettingsChanged:
            return Outcome::SettingsChanged;
        case StreamEnd::SamplesLost:
            return Outcome::SamplesLost;
    }
    return Outcome::Timeout;
}

void AnalyseStreamBlock(MeasurementState& state, const StreamFormat& f,
                        const unsigned char* block, CAnalysisChain& chain) {
    const int n = f.sampleCount;
    // Fixed by the stream; the state must agree for the peaks and the texts.
    state.sampleCount = n;
    state.resolution = f.resolution;
    state.sampleRate = f.sampleRate;
    std::fill(std::begin(state.spectrum), std::end(state.spectrum), 0.0);
    std::fill(std::begin(state.samples), std::end(state.samples), 0.0);
    DecodeBlock(state, block, n);
    for (int j = 0; j < n; ++j) state.samples[j] = ScaleToInput(state.samples[j]);
    if (state.windowMode == 0) chain.ApplyHarrisWindow(state.samples, n);
    // Every block of the stream comes through here; the faster levels are the
    // exact ones to within 1e-11 dB, from the same power.
    chain.ComputeSpectrumFast(state.samples, state.spectrum, n, state.averagingMode, false);
    FindPeaks(state);
    FormatResultTexts(state);
}

CStreamAnalyser::CStreamAnalyser(MeasurementState& state, StreamListener* listener,
                                 CAnalysisChain* chain)
    : state_(state),
      listener_(listener),
      ownChain_(chain == nullptr ? std::make_unique<CAnalysisChain>() : nullptr),
      chain_(chain == nullptr ? ownChain_.get() : chain) {}

CStreamAnalyser::~CStreamAnalyser() = default;

void CStreamAnalyser::Begin(const StreamFormat& f) {
    if (ownChain_ != nullptr) ownChain_->Clear();
    format_ = f;
    samples_ = 0;
    blocks_ = 0;
    pendingHigh_ = -1;
    filled_ = 0;
    reported_ = 0;
    worker_.reset();
    // Only the fast chain runs on the worker; other sizes take the exact one here.
    if (useWorker_ && sink_ == nullptr && IsTransformLength(f.sampleCount) && f.sampleCount >= 4) {
        worker_ = std::make_unique<CStreamWorker>();
        if (!worker_->Start(f)) worker_.reset();
    }
}

void CStreamAnalyser::Consume(const unsigned char* bytes, int count) {
    const int n = format_.sampleCount;
    const int bps = format_.BytesPerSample();
    int at = 0;
    if (pendingHigh_ >= 0 && count > 0) {
        // Complete the sample split across two reads.
        const unsigned char pair[2] = {static_cast<unsigned char>(pendingHigh_), bytes[0]};
        pendingHigh_ = -1;
        at = 1;
        // With a worker, each block's bytes reach the listener with the block.
        if (listener_ != nullptr && worker_ == nullptr) listener_->OnStreamBytes(pair, 2);
        std::memcpy(block_ + 2 * filled_, pair, 2);
        ++filled_;
        ++samples_;
        if (filled_ == n) AnalyseBlock();
    }
    while (at < count) {
        const int whole = (count - at) / bps;
        if (whole == 0) {
            pendingHigh_ = bytes[at];
            break;
        }
        const int take = std::min(whole, n - filled_);
        const int size = take * bps;
        if (listener_ != nullptr && worker_ == nullptr) listener_->OnStreamBytes(bytes + at, size);
        std::memcpy(block_ + bps * filled_, bytes + at, static_cast<size_t>(size));
        filled_ += take;
        samples_ += take;
        at += size;
        if (filled_ == n) AnalyseBlock();
    }
}

void CStreamAnalyser::AnalyseBlock() {
    const StreamFormat& f = format_;
    const int n = f.sampleCount;
    const int bps = f.BytesPerSample();
    if (sink_ != nullptr) {
        const long long index = blocks_++;
        sink_->OnBlockBytes(index, index * f.hop, block_);
    } else if (worker_ != nullptr) {
        HandOverBlock();
    } else {
        AnalyseStreamBlock(state_, f, block_, *chain_);
        const long long index = blocks_++;
        if (listener_ != nullptr) listener_->OnStreamBlock(index, index * f.hop);
    }
    // The overlap stays for the next block.
    const int keep = n - f.hop;
    std::memmove(block_, block_ + bps * f.hop, static_cast<size_t>(bps * keep));
    filled_ = keep;
}

void CStreamAnalyser::HandOverBlock() {
    const int n = format_.sampleCount;
    // A full queue waits for a batch, then reports what is done.
    if (worker_->Full()) worker_->WaitDone(CStreamWorker::kBatch);
    for (int done = worker_->Done(); done > 0; --done) CompleteOldest();
    StreamWorkerBlock& b = worker_->Free();
    std::memcpy(b.bytes.data(), block_, static_cast<size_t>(n * format_.BytesPerSample()));
    b.window = state_.windowMode == 0;
    worker_->HandOver();
}

// The rest of AnalyseBlock's chain for the oldest block in flight (done), from
// the worker's samples, power and levels.
void CStreamAnalyser::CompleteOldest() {
    const StreamWorkerBlock& b = worker_->Oldest();
    const StreamFormat& f = format_;
    const int n = f.sampleCount;
    const int size = n / 2 + 1;
    state_.sampleCount = n;
    state_.resolution = f.resolution;
    state_.sampleRate = f.sampleRate;
    // What the zeroed buffers and the one-thread chain leave, entry for entry.
    worker_->Input(b, state_.samples);
    std::fill(state_.samples + n, std::end(state_.samples), 0.0);
    std::fill(state_.spectrum + size, std::end(state_.spectrum), 0.0);
    std::memcpy(chain_->PowerBuffer(n), b.power.data(), sizeof(double) * size);
    chain_->AverageLevelsRunningFrom(b.levels.data(), state_.spectrum, n, state_.averagingMode);
    FindPeaks(state_);
    FormatResultTexts(state_);

    const long long index = blocks_++;
    const long long first = index * f.hop;
    Report(b.bytes.data(), first, first + n);
    if (listener_ != nullptr) listener_->OnStreamBlock(index, first);
    worker_->TakeOldest();
}

// Gives the listener the samples of bytes (samples firstSample .. endSample - 1
// of the stream) that it has not had yet.
void CStreamAnalyser::Report(const unsigned char* bytes, long long firstSample,
                             long long endSample) {
    const long long from = std::max(reported_, firstSample);
    if (listener_ != nullptr && endSample > from) {
        const int bps = format_.BytesPerSample();
        listener_->OnStreamBytes(bytes + bps * (from - firstSample),
                                 static_cast<int>(bps * (endSample - from)));
    }
    reported_ = std::max(reported_, endSample);
}

void CStreamAnalyser::Flush() {
    if (worker_ == nullptr) return;
    while (worker_->InFlight() > 0) {
        worker_->WaitDone(1);
        CompleteOldest();
    }
    // The samples since the last block: the newest in block_.
    Report(block_, samples_ - filled_, samples_);
}
