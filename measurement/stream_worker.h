// The first half of a stream block's analysis on a thread of its own: decode,
// scale, window, power spectrum and levels, a few blocks ahead of the thread
// that averages them and reports them in order. The averages stay on that one
// thread, so every number is the one-thread chain's.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "analysis/real_fft.h"
#include "files/stream_file.h"

// One block handed to the worker and back.
struct StreamWorkerBlock {
    std::vector<unsigned char> bytes;  // the block as received, N samples
    bool window = false;               // windowMode 0 when it was handed over
    // Filled by the worker: the decoded, scaled and (maybe) windowed samples
    // (its own), the power spectrum and its levels before averaging (entries 0..N/2).
    std::vector<double> samples;
    std::vector<double> power;
    std::vector<double> levels;
};

// The decode-to-levels chain of CStreamAnalyser with tables of its own, for
// blocks of f.sampleCount samples (a power of two from 4 to 8192).
class CStreamBlockChain {
  public:
    // Before any Input or Run: the window's weights for blocks of n.
    void Plan(int n);
    // The block's decoded, scaled and (with b.window) windowed samples into
    // out[0..N-1]. Reads the weights only: safe from any thread.
    void Input(const StreamFormat& f, const StreamWorkerBlock& b, double* out) const;
    // Input into b.samples, then b.power and b.levels; one thread at a time.
    void Run(const StreamFormat& f, StreamWorkerBlock& b);

  private:
    CRealDftPower transform_;
    std::vector<double> weights_;
};

// A bounded queue of kSlots blocks and the thread that runs the chain on them in
// order. One caller thread fills, hands over, waits for and takes the blocks;
// the worker never waits on anything but this queue, so a wait for handed-over
// blocks ends within their transforms. Either side that waits sleeps until the
// other is a batch of blocks ahead or asks for it, not for every block.
class CStreamWorker {
  public:
    static constexpr int kSlots = 8;
    static constexpr int kBatch = kSlots / 2;

    CStreamWorker() = default;
    ~CStreamWorker();  // stops and joins the thread, dropping blocks in flight
    CStreamWorker(const CStreamWorker&) = delete;
    CStreamWorker& operator=(const CStreamWorker&) = delete;

    // For blocks of format f; drops blocks in flight. False when no thread can
    // be started (the caller then analyses on its own thread).
    bool Start(const StreamFormat& f);
    bool Running() const { return thread_.joinable(); }

    int InFlight() const { return static_cast<int>(handed_ - taken_); }
    bool Full() const { return InFlight() == kSlots; }
    // The slot to fill next; only while !Full().
    StreamWorkerBlock& Free();
    void HandOver();  // the free slot is filled: the worker may take it
    int Done();       // blocks in flight that are done, without waiting
    // Waits until at least `count` (1 .. InFlight()) of the blocks in flight are done.
    void WaitDone(int count);
    StreamWorkerBlock& Oldest();  // the oldest block in flight, once Done() > 0
    // Its samples as the worker made them, made again on the caller's thread:
    // cheaper than fetching them from the other core.
    void Input(const StreamWorkerBlock& b, double* out) const { chain_->Input(format_, b, out); }
    void TakeOldest();  // it is used: its slot is free again

  private:
    void Work();
    void StopThread();

    StreamFormat format_;
    std::vector<StreamWorkerBlock> slots_;
    std::unique_ptr<CStreamBlockChain> chain_;
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable handedOver_;  // to the worker: a block or the stop
    std::condition_variable done_;        // to the caller: a block is done
    bool stop_ = false;
    // Who sleeps, and from which count on the other side wakes it.
    bool workerWaits_ = false;
    long long workerWake_ = 0;  // handed_ that wakes the worker
    bool callerWaits_ = false;
    long long callerWake_ = 0;  // finished_ that wakes the caller
    // Counted since Start, block numbers: handed_ >= finished_ >= taken_.
    // All change under the mutex: handed_ and taken_ on the caller's thread only
    // (which may read them without it), finished_ on the worker's.
    long long handed_ = 0;
    long long finished_ = 0;
    long long taken_ = 0;
};
