#include "python/instrument_session.h"

#include <algorithm>
#include <cctype>
#include <mutex>
#include <set>

#include "comlink/clock.h"
#include "comlink/device_map.h"
#include "comlink/link.h"
#include "measurement/drain.h"
#include "measurement/ini_profile.h"
#include "measurement/stream.h"
#include "python/block_analysis.h"
#include "python/ports.h"

namespace {

// A tool may try the handshake again (see ConnectSettings::attempts); as pelkor-measure.
constexpr int kConnectAttempts = 3;
// How often a waiting stream looks at the line and at the caller.
constexpr int kStreamPollMs = 10;

// COM numbers are the process's own, one connection each (as on Windows). The
// instruments of this module keep theirs here, under DeviceMapLock, so a second
// stand-in takes another number instead of finding its COM1 in use.
std::set<int>& NumbersInUse() {
    // Callers must hold DeviceMapLock, as Open and Close do.
    static std::set<int> numbers;
    return numbers;
}

// The stand-in's number: the highest free one, away from the low numbers that
// name real ports.
int FreeStandInNumber() {
    for (int n = kMaxComPort; n >= kMinComPort; --n)
        if (NumbersInUse().count(n) == 0) return n;
    // 0 means no number is free, and Open reports that as NoInstrument.
    return 0;
}

// The index is the position in the dialog's list order, or -1 for a rate the table lacks, such as
// 700.
int RateIndex(int rate) {
    for (int i = 0; i < kSampleRateCount; ++i)
        if (SampleRateTable[i].rate == rate) return i;
    return -1;
}

bool ParsePortText(const std::string& text, InstrumentRoute* route, std::string* error) {
    // Text containing '=' is the COMn=PATH form, which sets both the number and the path.
    if (text.find('=') != std::string::npos) {
        return ParsePortOverride(text, &route->comPort, &route->devicePath, error);
    }
    // An absolute path is used as the device and gets no COM number here.
    if (!text.empty() && text.front() == '/') {
        route->devicePath = text;
        return true;
    }
    // Accepts COM in any case followed by one or two digits: "com3" and "COM16" pass, while "COM"
    // and "COM123" do not.
    const bool com = text.size() > 3 && std::toupper(static_cast<unsigned char>(text[0])) == 'C' &&
                     std::toupper(static_cast<unsigned char>(text[1])) == 'O' &&
                     std::toupper(static_cast<unsigned char>(text[2])) == 'M' && text.size() <= 5 &&
                     std::all_of(text.begin() + 3, text.end(),
                                 [](unsigned char c) { return std::isdigit(c) != 0; });
    // stoi only sees one or two checked digits, and text that is not a COM name gets 0, which the
    // range check refuses.
    const int number = com ? std::stoi(text.substr(3)) : 0;
    // "COM0" and "COM17" fail here as well.
    if (number < kMinComPort || number > kMaxComPort) {
        *error =
            "port '" + text + "': expected COM1 to COM16, COMn=PATH or an absolute device path";
        return false;
    }
    route->comPort = number;
    return true;
}

}  // namespace

// Checks the rate, block size, channel and bits in that order and names only the first bad one;
// for example, rate 700 fails with the list of allowed rates.
bool CheckAcquisitionSettings(const AcquisitionSettings& s, std::string* error) {
    if (RateIndex(s.rate) < 0) {
        *error = "rate " + std::to_string(s.rate) +
                 ": not a sample rate of the instrument; allowed: " + AllowedRates();
        return false;
    }
    bool count = false;
    for (const SampleCountEntry& e : SampleCountTable) count = count || e.count == s.samples;
    if (!count) {
        *error = "samples " + std::to_string(s.samples) +
                 ": not a block size of the instrument; allowed: " + AllowedCounts();
        return false;
    }
    if (s.channel < kMinChannel || s.channel > kMaxChannel) {
        *error = "channel " + std::to_string(s.channel) + ": expected a whole number from " +
                 std::to_string(kMinChannel) + " to " + std::to_string(kMaxChannel);
        return false;
    }
    if (s.bits != kResolutionBits[0] && s.bits != kResolutionBits[1]) {
        *error = "bits " + std::to_string(s.bits) + ": allowed: " + AllowedBits();
        return false;
    }
    return true;
}

CPythonInstrument::CPythonInstrument() = default;

CPythonInstrument::~CPythonInstrument() {
    Close();
}

Outcome CPythonInstrument::Open(const InstrumentSetup& setup, std::string* message) {
    // Reopening first releases whatever this object held.
    Close();
    warnings_.clear();
    InstrumentRoute route;
    if (setup.demo) {
        instrument::Options io;
        io.paced = setup.paced;
        if (!instrument::ApplyDemoSetup(setup.signals, setup.fault, &io, message))
            return Outcome::RefusedSettings;
        host_ = std::make_unique<instrument::PtyHost>(io);
        std::string error;
        if (!host_->Start(&error)) {
            host_.reset();
            *message = "the stand-in instrument did not start: " + error;
            return Outcome::NoInstrument;
        }
        route.devicePath = host_->SlavePath();
    } else {
        std::string error;
        if (!ParsePortText(setup.port, &route, &error)) {
            *message = error;
            return Outcome::RefusedSettings;
        }
        // A profile gives the connection a place to keep COM numbers; a failure to load it is only
        // a warning.
        if (!setup.profilePath.empty()) {
            profile_ = std::make_unique<CIniProfile>(setup.profilePath);
            if (!profile_->LoadError().empty()) {
                warnings_ = setup.profilePath + ": " + profile_->LoadError() +
                            " (COM numbers are not kept)";
            }
            route.comDatabase = profile_.get();
        }
    }
    // Each connection gets a fresh state, with THD enabled before ConnectRoute runs.
    state_ = std::make_unique<MeasurementState>();
    state_->thdEnabled = 1;
    ConnectSettings settings;
    settings.attempts = kConnectAttempts;
    Connection c;
    bool noNumber = false;
    {
        // Choosing the number, connecting and recording the number all happen under one lock, so
        // two threads cannot take the same number.
        std::lock_guard<std::mutex> hold(DeviceMapLock());
        if (setup.demo) {
            route.comPort = FreeStandInNumber();
            noNumber = route.comPort == 0;
        }
        if (!noNumber) c = ConnectRoute(*state_, *this, route, settings);
        if (!noNumber && c.outcome == Outcome::Connected) {
            comPort_ = c.comPort;
            NumbersInUse().insert(comPort_);
        }
    }
    // Close takes the map's lock itself: never called while holding it.
    if (noNumber) {
        *message = "every COM number from 1 to 16 is in use by this process";
        Close();
        return Outcome::NoInstrument;
    }
    path_ = c.path.empty() ? route.devicePath : c.path;
    if (!c.warnings.empty()) {
        warnings_ += (warnings_.empty() ? "" : "\n") + setup.profilePath + ": " + c.warnings;
    }
    if (c.outcome != Outcome::Connected) {
        *message = ConnectionFailureText(*state_, c, path_);
        const Outcome o = c.outcome;
        Close();
        return o;
    }
    return Outcome::Connected;
}

void CPythonInstrument::Close() {
    // The stream is stopped first because it was built on *state_ and this object.
    StopStream();
    if (state_) {
        ReleaseConnection(*state_);
        state_.reset();
    }
    {
        std::lock_guard<std::mutex> hold(DeviceMapLock());
        if (comPort_ != 0) NumbersInUse().erase(comPort_);
        comPort_ = 0;
        // Each connection maps its number when it opens; an open port keeps its device.
        ClearComDevices();
    }
    if (host_) {
        host_->Stop();
        host_.reset();
    }
    profile_.reset();
}

// Averaging off and windowMode 0 keep each block on its own; resolution is 1 for 10 bits and 0 for
// any other value.
void CPythonInstrument::Apply(const AcquisitionSettings& s) {
    state_->sampleRate = s.rate;
    state_->sampleCount = s.samples;
    state_->channel = s.channel;
    state_->resolution = s.bits == 10 ? 1 : 0;
    state_->averagingMode = 0;
    state_->windowMode = 0;
    state_->thdEnabled = 1;
}

int CPythonInstrument::RateSelection() {
    return state_ ? RateIndex(state_->sampleRate) : -1;
}

void CPythonInstrument::PumpMessages() {
    // The acquisition calls this while it waits. In Measure the throw unwinds SingleConvert to
    // Measure's catch; in a stream, NextStreamBlock reads the flag after Poll.
    if (interrupted_ != nullptr && (*interrupted_)()) {
        interruptSeen_ = true;
        if (throwOnInterrupt_) throw InterruptedByCaller{};
    }
}

void CPythonInstrument::BlockReceived(const unsigned char* block, int count) {
    // Measure checks the length of this copy before decoding it.
    received_.assign(block, block + count);
}

void CPythonInstrument::ShowOutcome(Outcome outcome, const std::string& text) {
    // The last outcome the acquisition showed; callers use it in place of a plain Measured result.
    shown_ = outcome;
    lastText_ = text;
}

void CPythonInstrument::Decode(const unsigned char* bytes, int n, ReceivedBlock* block) {
    block->counts.resize(n);
    block->volts.resize(n);
    // Bytes per sample: 1 for 8 bits and 2 for 10 bits.
    const int bps = state_->resolution + 1;
    for (int j = 0; j < n; ++j) {
        // Ten-bit samples come high byte first, so the bytes 0x03, 0xFF give 1023.
        block->counts[j] = bps == 2 ? bytes[2 * j] * 256 + bytes[2 * j + 1] : bytes[j];
    }
    // The volts as the cycle decodes and scales them.
    if (!scratch_) scratch_ = std::make_unique<MeasurementState>();
    scratch_->resolution = state_->resolution;
    DecodeBlock(*scratch_, bytes, n);
    // ScaleToInput doubles the distance from 2.5 V: 0 V gives -5 V and 3.75 V gives 2.5 V.
    for (int j = 0; j < n; ++j) block->volts[j] = ScaleToInput(scratch_->samples[j]);
}

std::string CPythonInstrument::Words(Outcome outcome) const {
    const std::string text = AcquisitionFailureWords(outcome, path_);
    // These outcomes are explained fully by the text; a refusal adds what was last shown, and any
    // other outcome adds its name.
    switch (outcome) {
        case Outcome::Timeout:
        case Outcome::LostDevice:
        case Outcome::KeepsSending:
        case Outcome::SettingsChanged:
        case Outcome::SamplesLost:
            return text;
        case Outcome::RefusedSettings:
            return text + ": " + lastText_;
        default:
            return text + " (" + OutcomeName(outcome) + ")";
    }
}

Outcome CPythonInstrument::Measure(const AcquisitionSettings& s,
                                   const std::function<bool()>& interrupted, ReceivedBlock* block,
                                   std::string* message) {
    if (!IsOpen()) {
        *message = "the instrument is not connected";
        return Outcome::NoInstrument;
    }
    // A stream shares state_ with this acquisition, so it ends before Apply changes the settings.
    StopStream();
    Apply(s);
    // These flags and buffers are reset on every call, so nothing from an earlier measurement
    // carries over.
    started_ = complete_ = interruptSeen_ = false;
    received_.clear();
    shown_ = Outcome::Measured;
    lastText_.clear();
    interrupted_ = &interrupted;
    // Throwing is how PumpMessages ends SingleConvert in the middle of a wait.
    throwOnInterrupt_ = true;
    Outcome o = Outcome::Measured;
    try {
        o = SingleConvert(*state_, *this, chain_);
    } catch (const InterruptedByCaller&) {
        o = Outcome::Interrupted;
    }
    interrupted_ = nullptr;
    if (o == Outcome::Interrupted) {
        // Stopped between two reads: end an acquisition that is running, then
        // discard what is still on its way.
        if (started_ && !complete_ && state_->link != nullptr) {
            const unsigned char stop = static_cast<unsigned char>(kStartStopByte);
            state_->link->Write(&stop, 1);
        }
        // Whatever is still arriving is read off and discarded, so the next command starts on a
        // quiet line.
        DrainLink(*state_, DrainSettings{});
        return Outcome::Interrupted;
    }
    if (o != Outcome::Measured) {
        *message = Words(o);
        return o;
    }
    const int n = s.samples;
    // A short block counts as a timeout; for example, 1024 ten-bit samples need exactly 2048
    // bytes.
    if (static_cast<int>(received_.size()) != (state_->resolution + 1) * n) {
        *message = Words(Outcome::Timeout);
        return Outcome::Timeout;
    }
    Decode(received_.data(), n, block);
    // A single measurement is always block 0, starting at sample 0.
    block->index = 0;
    block->firstSample = 0;
    return Outcome::Measured;
}

Outcome CPythonInstrument::StartStream(const AcquisitionSettings& s, int overlapPercent,
                                       double seconds, std::string* message) {
    if (!IsOpen()) {
        *message = "the instrument is not connected";
        return Outcome::NoInstrument;
    }
    StopStream();
    Apply(s);
    shown_ = Outcome::Measured;
    lastText_.clear();
    streamBytes_.clear();
    streamBytesFirst_ = 0;
    ready_.clear();
    nextIndex_ = 0;
    samplesAtEnd_ = 0;
    interrupted_ = nullptr;
    // In a stream, PumpMessages only sets interruptSeen_ and never throws; NextStreamBlock checks
    // that flag.
    throwOnInterrupt_ = false;
    // This object serves as both the stream's host and its listener.
    stream_ = std::make_unique<CStream>(*state_, *this, static_cast<StreamListener*>(this));
    if (!stream_->Start(overlapPercent)) {
        // An outcome that was shown to the host takes precedence over the stream's own result.
        const Outcome o = shown_ != Outcome::Measured ? shown_ : stream_->Result();
        stream_.reset();
        *message = Words(o);
        return o;
    }
    streamSeconds_ = seconds;
    // The time limit counts from a successful start, and a value of 0 or less means no limit.
    streamStart_ = ClockTickMs();
    return Outcome::Measured;
}

Outcome CPythonInstrument::NextStreamBlock(const std::function<bool()>& interrupted,
                                           ReceivedBlock* block, std::string* message) {
    if (!stream_) {
        *message = "no stream is running";
        // Connected is also what a stream that ended cleanly returns, so the caller reads it as
        // meaning no more blocks.
        return Outcome::Connected;
    }
    interrupted_ = &interrupted;
    throwOnInterrupt_ = false;
    interruptSeen_ = false;
    // Polls every kStreamPollMs until a block is queued, or the stream ends, runs out of time, or
    // is interrupted.
    while (ready_.empty()) {
        // For example, seconds = 2.5 ends the stream once 2500 ms have passed since StartStream.
        if (streamSeconds_ > 0.0 && (ClockTickMs() - streamStart_) >= streamSeconds_ * 1000.0) {
            // Time is up: a stream that delivered no block, or whose stop did not
            // leave a quiet line, still ends on its fault.
            interrupted_ = nullptr;
            stream_->Stop();
            Outcome o = stream_->Result();
            if (shown_ != Outcome::Measured) o = shown_;
            samplesAtEnd_ = stream_->SamplesReceived();
            stream_.reset();
            ready_.clear();
            if (o == Outcome::Measured) return Outcome::Connected;
            *message = Words(o);
            return o;
        }
        // Poll can queue blocks through OnStreamBlock before it returns, so the queue is checked
        // before the interruption.
        const bool running = stream_->Poll();
        if (!ready_.empty()) break;
        if (interruptSeen_ || interrupted()) {
            interrupted_ = nullptr;
            StopStream();
            return Outcome::Interrupted;
        }
        if (!running) {
            interrupted_ = nullptr;
            const Outcome o = stream_->Result();
            const long long blocks = stream_->BlocksAnalysed();
            samplesAtEnd_ = stream_->SamplesReceived();
            stream_.reset();
            // A stream that delivered blocks and then ended still ended on a fault.
            const Outcome end =
                (o == Outcome::Measured && shown_ != Outcome::Measured) ? shown_ : o;
            // A stream that ended without delivering any block is reported as a timeout.
            if (end == Outcome::Measured && blocks > 0) return Outcome::Connected;
            *message = Words(end == Outcome::Measured ? Outcome::Timeout : end);
            return end == Outcome::Measured ? Outcome::Timeout : end;
        }
        ClockSleepMs(kStreamPollMs);
    }
    interrupted_ = nullptr;
    *block = std::move(ready_.front());
    ready_.pop_front();
    return Outcome::Measured;
}

void CPythonInstrument::StopStream() {
    // Does nothing when no stream is running, so Close, Measure and StartStream can all call it.
    if (!stream_) return;
    interrupted_ = nullptr;
    stream_->Stop();
    stream_.reset();
    ready_.clear();
    streamBytes_.clear();
}

void CPythonInstrument::OnStreamBytes(const unsigned char* bytes, int count) {
    // Bytes accumulate here until OnStreamBlock cuts away the ones before the block it decodes.
    streamBytes_.insert(streamBytes_.end(), bytes, bytes + count);
}

void CPythonInstrument::OnStreamBlock(long long /*index*/, long long firstSample) {
    const int n = state_->sampleCount;
    const int bps = state_->resolution + 1;
    // The byte offset of the block in the buffer; for example, with streamBytesFirst_ 0,
    // firstSample 512 and 10 bits, it is 1024.
    const long long offset = (firstSample - streamBytesFirst_) * bps;
    if (offset < 0 ||
        offset + static_cast<long long>(n) * bps > static_cast<long long>(streamBytes_.size())) {
        return;  // cannot happen: every sample comes before its block
    }
    ReceivedBlock block;
    Decode(streamBytes_.data() + offset, n, &block);
    block.firstSample = firstSample;
    block.index = nextIndex_++;
    ready_.push_back(std::move(block));
    // The next block starts after this one's first sample.
    streamBytes_.erase(streamBytes_.begin(), streamBytes_.begin() + offset);
    // streamBytes_[0] now holds the first byte of this sample.
    streamBytesFirst_ = firstSample;
}
