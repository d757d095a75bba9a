/*
 * Runs the decode-to-levels chain of stream blocks on a worker thread, a few blocks ahead of the
 * caller. Start sizes kSlots ring slots and starts Work. The caller fills Free(), calls HandOver,
 * then polls Done or waits with WaitDone, reads Oldest and calls TakeOldest. Three counters under
 * the mutex index the ring modulo kSlots: handed_ counts filled blocks, finished_ counts the ones
 * the worker has run, and taken_ counts the ones the caller is done with. Each side sleeps on its
 * own condition variable and sets a wake count, so the other side notifies it only when that count
 * is reached.
 */
#include "measurement/stream_worker.h"

#include <system_error>

#include "analysis/fast_spectrum.h"
#include "analysis/spectrum_levels.h"
#include "analysis/windows.h"

void CStreamBlockChain::Plan(int n) {
    // The weights ApplyHarrisWindow multiplies by, bit for bit, in a table of our own.
    if (static_cast<int>(weights_.size()) == n) return;
    weights_.resize(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) weights_[i] = WindowWeight(WindowKind::BlackmanHarris, i, n);
}

void CStreamBlockChain::Input(const StreamFormat& f, const StreamWorkerBlock& b,
                              double* out) const {
    // As DecodeBlock, ScaleToInput and the window, in one pass.
    CountsToInput(b.bytes.data(), f.resolution, f.sampleCount, b.window ? weights_.data() : nullptr,
                  out);
}

void CStreamBlockChain::Run(const StreamFormat& f, StreamWorkerBlock& b) {
    const int n = f.sampleCount;
    Input(f, b, b.samples.data());
    // Power and levels cover entries 0..n/2, which is n/2+1 values (5 for n = 8), matching the
    // sizes Start gives those vectors.
    transform_(b.samples.data(), n, PowerScale(n), b.power.data());
    PowerLevels(b.power.data(), b.levels.data(), n / 2 + 1);
}

CStreamWorker::~CStreamWorker() {
    StopThread();
}

void CStreamWorker::StopThread() {
    if (!thread_.joinable()) return;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    handedOver_.notify_all();
    thread_.join();
}

bool CStreamWorker::Start(const StreamFormat& f) {
    // The old thread is joined before the slots are reassigned, so no worker is still running on a
    // slot being resized.
    StopThread();
    format_ = f;
    const size_t n = static_cast<size_t>(f.sampleCount);
    slots_.resize(kSlots);
    for (StreamWorkerBlock& b : slots_) {
        b.bytes.assign(n * static_cast<size_t>(f.BytesPerSample()), 0);
        b.samples.assign(n, 0.0);
        b.power.assign(n / 2 + 1, 0.0);
        b.levels.assign(n / 2 + 1, 0.0);
    }
    if (chain_ == nullptr) chain_ = std::make_unique<CStreamBlockChain>();
    chain_->Plan(f.sampleCount);
    // The counters are reset only after the join and before the new thread starts, so no other
    // thread reads them while they change.
    stop_ = workerWaits_ = callerWaits_ = false;
    handed_ = finished_ = taken_ = 0;
    try {
        thread_ = std::thread([this] { Work(); });
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

StreamWorkerBlock& CStreamWorker::Free() {
    // The slot is the hand-over count modulo kSlots; handed_ = 10 gives slot 2.
    return slots_[static_cast<size_t>(handed_ % kSlots)];
}

void CStreamWorker::HandOver() {
    bool wake = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ++handed_;
        // Wakes the worker only once handed_ reaches its wake count: a worker sleeping at
        // finished_ = 4 waits for handed_ = 8, so hand-overs 5 to 7 notify nobody.
        wake = workerWaits_ && handed_ >= workerWake_;
    }
    if (wake) handedOver_.notify_one();
}

int CStreamWorker::Done() {
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<int>(finished_ - taken_);
}

void CStreamWorker::WaitDone(int count) {
    std::unique_lock<std::mutex> lock(mutex_);
    const long long target = taken_ + count;
    if (finished_ >= target) return;
    // The worker must not wait for a batch the caller will not hand over.
    if (workerWaits_) {
        // A target of at most handed_ means finished_ < handed_ here, so finished_ + 1 is already
        // reached and the worker starts at once on what it holds.
        workerWake_ = finished_ + 1;
        handedOver_.notify_one();
    }
    callerWaits_ = true;
    callerWake_ = target;
    done_.wait(lock, [this, target] { return finished_ >= target; });
    callerWaits_ = false;
}

StreamWorkerBlock& CStreamWorker::Oldest() {
    return slots_[static_cast<size_t>(taken_ % kSlots)];
}

void CStreamWorker::TakeOldest() {
    std::lock_guard<std::mutex> lock(mutex_);
    ++taken_;
}

void CStreamWorker::Work() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        // The worker sleeps only once it has caught up, and asks to be woken kBatch blocks later.
        // stop_ is tested after the wait, so a stop ends the loop even when blocks are pending.
        if (!stop_ && finished_ == handed_) {
            workerWaits_ = true;
            workerWake_ = finished_ + kBatch;
            handedOver_.wait(lock, [this] { return stop_ || handed_ >= workerWake_; });
            workerWaits_ = false;
        }
        if (stop_) return;
        StreamWorkerBlock& b = slots_[static_cast<size_t>(finished_ % kSlots)];
        // The lock is dropped for the transform. The caller fills only slot handed_ % kSlots while
        // the queue is not full, and that is a different slot from finished_ % kSlots while
        // handed_ > finished_.
        lock.unlock();
        chain_->Run(format_, b);
        lock.lock();
        ++finished_;
        // The caller is woken only when the count it waits for is reached, not after each block.
        if (callerWaits_ && finished_ >= callerWake_) done_.notify_one();
    }
}
