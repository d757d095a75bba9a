// The stream analyser with its worker thread against the same analyser on one
// thread: every block's state to the bit, with averaging Off, On and "10", and
// the listener's bytes in the same order, each block's before it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "analysis/analysis.h"
#include "analysis/chain.h"
#include "measurement/stream.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Everything a block leaves for its listener, as raw bits.
struct BlockState {
    long long index = 0;
    long long first = 0;
    long long bytesBefore = 0;  // stream bytes the listener had when the block came
    Bytes samples, spectrum, search, power;
    int powerSize = 0;
    int fundamentalBin = 0;
    Bytes figures;  // fundamentalLevel, harmonic bins and levels, thdLevels
    std::string texts;
    bool operator==(const BlockState&) const = default;
};

template <typename T>
Bytes BitsOf(const T* values, size_t count) {
    Bytes out(sizeof(T) * count);
    std::memcpy(out.data(), values, out.size());
    return out;
}

struct Recorder : StreamListener {
    explicit Recorder(const MeasurementState& s) : state(s) {}
    void OnStreamBytes(const unsigned char* bytes, int count) override {
        received.insert(received.end(), bytes, bytes + count);
    }
    void OnStreamBlock(long long index, long long first) override {
        BlockState b;
        b.index = index;
        b.first = first;
        b.bytesBefore = static_cast<long long>(received.size());
        // The whole buffers: entries past the block must be as the one thread leaves them.
        b.samples = BitsOf(state.samples, kBufferSize);
        b.spectrum = BitsOf(state.spectrum, kBufferSize);
        b.search = BitsOf(state.searchSpectrum, kBufferSize);
        // The stream's own chain: the dialog's is not touched by a stream.
        b.powerSize = chain->LastPowerSpectrumSize();
        b.power = BitsOf(chain->LastPowerSpectrum(), static_cast<size_t>(b.powerSize));
        b.fundamentalBin = state.fundamentalBin;
        Bytes figures = BitsOf(&state.fundamentalLevel, 1);
        for (const Bytes& part : {BitsOf(state.harmonicBins, 5), BitsOf(state.harmonicLevels, 5),
                                  BitsOf(state.thdLevels, 6)})
            figures.insert(figures.end(), part.begin(), part.end());
        b.figures = figures;
        b.texts = state.fundamentalText + "|" + state.amplitudeText + "|" + state.thdText;
        blocks.push_back(std::move(b));
    }
    const MeasurementState& state;
    const CAnalysisChain* chain = nullptr;  // the analyser's, once it exists
    Bytes received;
    std::vector<BlockState> blocks;
};

// A sine with harmonics whose amplitude and frequency drift, a few samples at
// the rails, and a stretch of silence, so the levels, peaks and averages move.
Bytes Signal(long long samples, int resolution) {
    const int top = resolution == 1 ? 1023 : 255;
    Bytes bytes;
    for (long long j = 0; j < samples; ++j) {
        const double t = static_cast<double>(j) / 6000.0;
        const double f = 400.0 + 30.0 * std::sin(0.7 * t);
        const double a = 0.35 + 0.1 * std::sin(1.3 * t);
        double v = a * std::sin(2 * M_PI * f * t) + 0.05 * std::sin(2 * M_PI * 3 * f * t) +
                   0.01 * std::sin(2 * M_PI * 1234.5 * t);
        if (j % 997 == 0) v = 1.0;
        int c = static_cast<int>(std::lround((v + 0.5) * top));
        c = c < 0 ? 0 : c > top ? top : c;
        if (j > samples / 2 && j < samples / 2 + 9000) c = top / 2;
        if (resolution == 1) bytes.push_back(static_cast<unsigned char>(c >> 8));
        bytes.push_back(static_cast<unsigned char>(c & 0xFF));
    }
    return bytes;
}

struct Case {
    int n;
    int resolution;
    int overlap;
    int windowMode;
    int averagingMode;
    long long blocks;       // at least this many complete blocks in the stream
    bool anyBytes = false;  // every byte value, so 10-bit samples beyond 1023 (unmasked) too
};

struct Replay {
    std::vector<BlockState> blocks;
    Bytes received;
    long long samples = 0;
    long long analysed = 0;
    bool threaded = false;
};

// The stream fed in pieces of changing sizes, odd byte counts among them (a
// 10-bit sample split across two calls), ending with a half sample.
Replay Analyse(const Case& c, const Bytes& stream, bool worker) {
    auto state = std::make_unique<MeasurementState>();
    ResetAnalysisState();
    state->thdEnabled = 1;
    state->windowMode = c.windowMode;
    state->averagingMode = c.averagingMode;
    Recorder recorder(*state);
    StreamFormat f;
    f.rateSelection = 12;
    f.sampleRate = 6000;
    f.sampleCount = c.n;
    f.resolution = c.resolution;
    f.channel = 1;
    f.overlap = c.overlap;
    f.hop = StreamHop(c.n, c.overlap);
    Replay run;
    {
        CStreamAnalyser analyser(*state, &recorder);
        recorder.chain = &analyser.Chain();
        analyser.UseWorker(worker);
        analyser.Begin(f);
        run.threaded = analyser.Threaded();
        size_t at = 0;
        for (size_t piece = 1; at < stream.size(); piece = piece * 7 % 40009 + 3) {
            const size_t count = std::min(piece, stream.size() - at);
            analyser.Consume(stream.data() + at, static_cast<int>(count));
            at += count;
        }
        analyser.Flush();
        run.samples = analyser.Samples();
        run.analysed = analyser.Blocks();
    }
    run.blocks = std::move(recorder.blocks);
    run.received = std::move(recorder.received);
    return run;
}

std::string CaseName(const Case& c) {
    const char* const modes[] = {"Off", "On", "Ten"};
    return "N" + std::to_string(c.n) + "Bits" + (c.resolution == 1 ? "10" : "8") + "Overlap" +
           std::to_string(c.overlap) + (c.windowMode == 0 ? "Window" : "NoWindow") + "Average" +
           modes[c.averagingMode] + (c.anyBytes ? "AnyBytes" : "");
}

class StreamWorkerCases : public ::testing::TestWithParam<Case> {};

TEST_P(StreamWorkerCases, ThreadedBlocksAreTheOneThreadsBitForBit) {
    const Case c = GetParam();
    const int hop = StreamHop(c.n, c.overlap);
    const int bps = c.resolution + 1;
    // Blocks and a partial one after them, and half a sample at 10 bits.
    const long long samples = c.n + (c.blocks - 1) * hop + hop / 3;
    Bytes stream = Signal(samples, c.resolution);
    if (c.anyBytes) {
        unsigned state = 12345;
        for (unsigned char& b : stream)
            b = static_cast<unsigned char>((state = state * 1103515245u + 12345u) >> 23);
    }
    if (c.resolution == 1) stream.push_back(0x02);

    const Replay one = Analyse(c, stream, false);
    const Replay two = Analyse(c, stream, true);
    ASSERT_FALSE(one.threaded);
    ASSERT_TRUE(two.threaded) << "the worker did not start";
    ASSERT_EQ(one.analysed, StreamBlocksIn(samples, c.n, hop));
    EXPECT_EQ(two.analysed, one.analysed);
    EXPECT_EQ(two.samples, samples);
    ASSERT_EQ(two.blocks.size(), one.blocks.size());
    for (size_t b = 0; b < one.blocks.size(); ++b) {
        const BlockState& x = one.blocks[b];
        const BlockState& y = two.blocks[b];
        // The one-thread listener has each block's samples exactly when the block comes.
        ASSERT_EQ(x.bytesBefore, (x.first + c.n) * bps) << "block " << b;
        ASSERT_EQ(y.index, x.index) << "block " << b;
        ASSERT_EQ(y.first, x.first) << "block " << b;
        ASSERT_EQ(y.bytesBefore, x.bytesBefore) << "block " << b;
        ASSERT_EQ(y.texts, x.texts) << "block " << b;
        ASSERT_EQ(y.fundamentalBin, x.fundamentalBin) << "block " << b;
        ASSERT_TRUE(y.figures == x.figures) << "peaks of block " << b;
        ASSERT_EQ(x.powerSize, c.n / 2 + 1) << "block " << b;
        ASSERT_EQ(y.powerSize, x.powerSize) << "block " << b;
        ASSERT_TRUE(y.power == x.power) << "power spectrum of block " << b;
        ASSERT_TRUE(y.samples == x.samples) << "samples of block " << b;
        ASSERT_TRUE(y.spectrum == x.spectrum) << "spectrum of block " << b;
        ASSERT_TRUE(y.search == x.search) << "search spectrum of block " << b;
    }
    // Every whole sample reached the listener once, in order; the half one did not.
    EXPECT_EQ(one.received.size(), static_cast<size_t>(samples * bps));
    EXPECT_TRUE(two.received == one.received);
}

// "10" over many turns of its ring; On over a long run; each size and format.
INSTANTIATE_TEST_SUITE_P(Streams, StreamWorkerCases,
                         ::testing::Values(Case{1024, 1, 75, 0, 2, 150},
                                           Case{1024, 0, 75, 0, 1, 150},
                                           Case{1024, 1, 50, 0, 0, 60}, Case{512, 0, 0, 1, 2, 70},
                                           Case{8192, 1, 75, 0, 2, 45}, Case{8192, 0, 75, 1, 1, 30},
                                           Case{128, 1, 50, 0, 2, 90},
                                           Case{2048, 1, 75, 0, 2, 50, true},
                                           Case{256, 0, 50, 1, 0, 40, true}),
                         [](const auto& info) { return CaseName(info.param); });

// Flush mid-stream hands over the samples after the last block; the next block
// then brings only its own new ones. Leaving blocks in flight (an error or Ctrl-C
// ending the replay) stops the worker without them.
TEST(StreamWorker, FlushMidStreamAndEndingWithBlocksInFlight) {
    const Case c{1024, 1, 75, 0, 2, 40};
    const Bytes stream = Signal(1024 + 39 * 256, 1);
    const Replay one = Analyse(c, stream, false);

    auto state = std::make_unique<MeasurementState>();
    ResetAnalysisState();
    state->thdEnabled = 1;
    state->averagingMode = 2;
    Recorder recorder(*state);
    StreamFormat f;
    f.sampleRate = 6000;
    f.sampleCount = 1024;
    f.resolution = 1;
    f.overlap = 75;
    f.hop = 256;
    {
        CStreamAnalyser analyser(*state, &recorder);
        recorder.chain = &analyser.Chain();
        analyser.UseWorker(true);
        analyser.Begin(f);
        ASSERT_TRUE(analyser.Threaded());
        const size_t cut = 2 * (1024 + 10 * 256 + 100) + 1;  // mid-block, mid-sample
        analyser.Consume(stream.data(), static_cast<int>(cut));
        analyser.Flush();
        EXPECT_EQ(analyser.Blocks(), 11);
        EXPECT_EQ(recorder.received.size(), cut - 1);
        analyser.Consume(stream.data() + cut, static_cast<int>(stream.size() - cut));
        analyser.Flush();
        EXPECT_EQ(analyser.Blocks(), 40);
        EXPECT_TRUE(recorder.received == stream);
        ASSERT_EQ(recorder.blocks.size(), one.blocks.size());
        for (size_t b = 0; b < one.blocks.size(); ++b)
            ASSERT_TRUE(recorder.blocks[b] == one.blocks[b]) << "block " << b;

        // Begin starts afresh; the blocks still in flight at the end are dropped.
        analyser.Begin(f);
        analyser.Consume(stream.data(), static_cast<int>(stream.size()));
        EXPECT_LE(analyser.Blocks(), 40);
        EXPECT_GE(analyser.Blocks(), 40 - CStreamWorker::kSlots);
    }
    EXPECT_LE(recorder.blocks.size(), 80u);
    EXPECT_GE(recorder.blocks.size(), 80u - CStreamWorker::kSlots);
}

}  // namespace
