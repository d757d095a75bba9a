// Streaming acquisition: the cycle's configuration and start byte, then the
// instrument's sample stream read for as long as it runs, cut into blocks of N
// with an overlap, each block analysed by the cycle's chain.
#pragma once

#include <cstdint>
#include <memory>

#include "analysis/chain.h"
#include "files/stream_file.h"
#include "measurement/measurement.h"
#include "measurement/stream_worker.h"

// Blocks that samples samples of a stream complete: 0 before the first N, then
// one more every hop samples.
long long StreamBlocksIn(long long samples, int n, int hop);

// Why a stream is no longer running.
enum class StreamEnd {
    None,             // still running, or never started
    Stopped,          // on request: stop byte sent, the rest drained
    Refused,          // a setting has no command byte or block size; nothing was sent
    Timeout,          // no byte for 2 to 3 s ("Acquisition timeout. ...")
    Lost,             // the device is gone ("Instrument connection lost.")
    KeepsSending,     // a drain never went quiet (kKeepsSendingText)
    SettingsChanged,  // N, rate, resolution or channel changed under the stream
    SamplesLost,      // far fewer samples arrived than the rate gives in the time
};

// Told about a running stream, from inside CStream::Poll.
class StreamListener {
  public:
    virtual ~StreamListener() = default;
    // Whole samples as they arrived, (resolution + 1) bytes each, every sample
    // of the stream exactly once and in order.
    virtual void OnStreamBytes(const unsigned char* /*bytes*/, int /*count*/) {}
    // Block `index` (from 0), samples firstSample .. firstSample + N - 1 of the
    // stream, has been analysed: the state holds its samples, spectrum, peaks
    // and result texts.
    virtual void OnStreamBlock(long long /*index*/, long long /*firstSample*/) {}
};

// Takes a stream's whole blocks as they are cut, in order, instead of their
// analysis (a replay that analyses each block alone on several threads).
class StreamBlockSink {
  public:
    virtual ~StreamBlockSink() = default;
    // Block `index` (from 0), samples firstSample .. firstSample + N - 1, as
    // received: N x BytesPerSample bytes, valid during the call.
    virtual void OnBlockBytes(long long index, long long firstSample,
                              const unsigned char* bytes) = 0;
};

// One block of a stream analysed as CStreamAnalyser does without a worker, on
// chain: decode, scale, window (state.windowMode 0), spectrum with
// state.averagingMode, peaks, result texts. The state's sampleCount,
// resolution and sampleRate become f's. block holds N x f.BytesPerSample() bytes.
void AnalyseStreamBlock(MeasurementState& state, const StreamFormat& f,
                        const unsigned char* block, CAnalysisChain& chain);

// Cuts a stream of sample bytes (any split across calls) into blocks of N every
// hop samples and analyses each with the cycle's chain: decode, scale, window
// (windowMode 0), spectrum with averaging, peaks, result texts. The state's
// sampleCount, resolution and sampleRate are set to the format's. Used by
// CStream and by the replay of a recorded stream. The averages are those of a
// chain of its own, restarted by Begin, unless it is given one to share.
//
// With a worker (UseWorker, for a replay), the decode, window and transform of
// the next few blocks run on a second thread while the caller's thread averages,
// searches and reports the blocks in order: the same numbers and the same calls
// to the listener, with its bytes and blocks in the same order, each block's
// bytes given just before it. Consume then returns with up to
// CStreamWorker::kSlots blocks in flight; Flush completes them.
class CStreamAnalyser {
  public:
    // With chain null, a chain of its own; otherwise chain, which Begin leaves
    // as it is and which must outlive this analyser.
    CStreamAnalyser(MeasurementState& state, StreamListener* listener,
                    CAnalysisChain* chain = nullptr);
    ~CStreamAnalyser();  // drops blocks still in flight
    CStreamAnalyser(const CStreamAnalyser&) = delete;
    CStreamAnalyser& operator=(const CStreamAnalyser&) = delete;

    // Before Begin: a worker thread for every block whose size the fast
    // transform takes (a power of two from 4 to 8192). Without one (or when no
    // thread can start) each block is analysed inside Consume.
    void UseWorker(bool use) { useWorker_ = use; }
    // Before Begin: every block goes to sink as it is cut, and none is analysed
    // here (no worker, the state and the chain left alone); the listener still
    // gets the bytes. Null analyses them again.
    void CutInto(StreamBlockSink* sink) { sink_ = sink; }
    // Starts afresh with format f (whose hop must be StreamHop of it).
    void Begin(const StreamFormat& f);
    void Consume(const unsigned char* bytes, int count);
    // Completes the blocks in flight and gives the listener every whole sample
    // taken so far. Does nothing without a worker.
    void Flush();
    long long Samples() const { return samples_; }         // whole samples taken
    long long Blocks() const { return blocks_; }           // blocks analysed (complete)
    bool HalfSample() const { return pendingHigh_ >= 0; }  // a 10-bit sample's first byte waits
    bool Threaded() const { return worker_ != nullptr; }   // a worker runs for this stream
    // The chain the blocks are averaged on: its LastPowerSpectrum is the newest
    // complete block's.
    const CAnalysisChain& Chain() const { return *chain_; }

  private:
    void AnalyseBlock();
    void HandOverBlock();
    void CompleteOldest();
    void Report(const unsigned char* bytes, long long firstSample, long long endSample);

    MeasurementState& state_;
    StreamListener* listener_;
    std::unique_ptr<CAnalysisChain> ownChain_;
    CAnalysisChain* chain_;
    StreamFormat format_;
    long long samples_ = 0;
    long long blocks_ = 0;
    int pendingHigh_ = -1;
    int filled_ = 0;  // samples in block_
    bool useWorker_ = false;
    StreamBlockSink* sink_ = nullptr;
    std::unique_ptr<CStreamWorker> worker_;  // while a stream uses one
    long long reported_ = 0;                 // samples given to the listener (with a worker)
    // The block being filled, as received; the next block's first N - hop
    // samples stay in it after each analysis.
    unsigned char block_[2 * kMaxSamples];
};

// One stream on state.link. Start sends the configuration and '8'; Poll (called
// often, every 10 to 50 ms) reads what is waiting and analyses each block it
// completes; Stop sends the stop byte and drains. Messages go through
// ui.ShowOutcome with the cycle's texts. Memory is fixed however long it runs.
class CStream {
  public:
    // chain as CStreamAnalyser's: null for a chain of its own.
    CStream(MeasurementState& state, MeasurementUi& ui, StreamListener* listener = nullptr,
            CAnalysisChain* chain = nullptr);
    ~CStream();  // stops a stream still running
    CStream(const CStream&) = delete;
    CStream& operator=(const CStream&) = delete;

    // Takes the settings (RefreshSettings, RateSelection), drains, configures
    // the instrument and sends '8'. False, with a message and End() Refused or
    // Lost, when it cannot start.
    bool Start(int overlapPercent);
    // Reads everything waiting, analyses the blocks it completes (ShowValues and
    // RepaintPlot once after them). False once the stream has ended. Safe to call
    // again from a handler that a pump inside it dispatches (it then does nothing).
    bool Poll();
    // Stop byte, then the drain (pumping messages). Does nothing when not running.
    void Stop();

    bool Running() const { return running_; }
    StreamEnd End() const { return end_; }
    // The stream's outcome: Measured once stopped (or still running) with at
    // least one block analysed; Timeout when stopped before its first block;
    // otherwise the outcome of how it ended.
    Outcome Result() const;
    const StreamFormat& Format() const { return format_; }
    long long SamplesReceived() const { return analyser_.Samples(); }
    long long BlocksAnalysed() const { return analyser_.Blocks(); }
    const CAnalysisChain& Chain() const { return analyser_.Chain(); }
    int DrainedBytes() const { return drained_; }  // discarded after the stop byte

  private:
    bool StartDrain();
    void Finish(StreamEnd end, Outcome outcome, const char* text);
    void StopAndDrain();

    MeasurementState& state_;
    MeasurementUi& ui_;
    CStreamAnalyser analyser_;
    StreamFormat format_;
    bool running_ = false;
    bool polling_ = false;
    bool stopWanted_ = false;
    StreamEnd end_ = StreamEnd::None;
    std::int64_t deadline_ = 0;
    std::uint32_t startTick_ = 0;
    int drained_ = 0;
    unsigned char chunk_[9000 + 1];
};
