// The instrument's protocol model alone: handshake, block bytes, pacing, faults.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "instrument/instrument.h"

namespace instrument {
namespace {

// One byte's time on the 128000-baud line, 12800 bytes a second; the pacing tests use it as the
// least gap between two emitted bytes and as the delay of a sample's low byte.
constexpr double kByteTime = 1.0 / 12800.0;

// Keeps only the byte values, in order, and drops their times, so a test can compare a block with
// a literal string.
std::string Bytes(const std::vector<Emission>& out) {
    std::string s;
    for (const Emission& e : out) s += static_cast<char>(e.byte);
    return s;
}

// A DC level of 1 V plus 2 V at a quarter of the rate: 1, 3, 1, -1 V, none
// of them near a rounding boundary.
Options QuarterRateSignal() {
    Options options;
    // Every channel is reset first so that only channel 3 carries a signal, whatever the defaults
    // hold.
    for (ChannelSignal& c : options.channels) c = ChannelSignal{};
    options.channels[3].dc = 1.0;
    // 450 Hz is a quarter of the 1800 samples/s that Connect selects, so the samples repeat every
    // four: 1, 3, 1, -1 V.
    options.channels[3].tones = {{450.0, 2.0, 0.0}};
    return options;
}

// Fixture holding one Model at a time; out_ keeps the emissions of the latest TakeUntil, with
// their times, for tests that check timing.
class ModelTest : public ::testing::Test {
  protected:
    // Replaces any earlier model, so a test may rebuild with new options and start again from the
    // power-on state.
    void Make(const Options& options) { model_ = std::make_unique<Model>(options); }
    // Sends bytes at 128000 baud at time t.
    void Send(const std::string& bytes, double t = 0.0) {
        // Every byte gets the same time t; the ByteUse each returns is dropped, so tests that
        // check it call Receive directly.
        for (char c : bytes) model_->Receive(static_cast<unsigned char>(c), 128000, t);
    }
    std::string TakeUntil(double t, std::size_t limit = 1000000) {
        // Cleared first, so out_ and the returned string hold only what came due since the
        // previous take, never earlier bytes again.
        out_.clear();
        model_->Take(t, limit, &out_);
        return Bytes(out_);
    }
    // Connected and configured for channel 3 at 1800 samples/s.
    void Connect(const Options& options, char resolution = 'Q') {
        Make(options);
        // '9' is the speed change and is read at 38400; every later byte goes at 128000.
        model_->Receive('9', 38400, 0.0);
        // Prefix 'k', channel '3', rate 'G' (1800 samples/s, as in the pacing cases), the given
        // resolution, then 'S' to end the configuration. No 'P' is sent, so no handshake reply is
        // expected.
        Send(std::string("k3G") + resolution + "S");
        // Drains whatever is due at time 0, such as fault bytes, so the test's first take starts
        // empty.
        TakeUntil(0.0);
    }
    std::unique_ptr<Model> model_;
    std::vector<Emission> out_;
};

struct HandshakeCase {
    int nineSpeed;  // speed at which '9' is read
    int pSpeed;     // speed at which 'P' is read
    // Whether the 'P' is accepted as a handshake and answered with 'Q'.
    bool replies;
    // Sets Options::anySpeed, which lets 'P' be taken at any speed once '9' has come.
    bool anySpeed = false;
};

class HandshakeSpeedTest : public ModelTest, public ::testing::WithParamInterface<HandshakeCase> {};

TEST_P(HandshakeSpeedTest, NineSwitchesAtAnySpeedAndLaterBytesMustBeFast) {
    const HandshakeCase c = GetParam();
    Options options;
    options.anySpeed = c.anySpeed;
    Make(options);
    // '9' switches the line whatever speed it arrived at.
    EXPECT_EQ(model_->Receive('9', c.nineSpeed, 0.0), ByteUse::SpeedChange);
    EXPECT_EQ(model_->Receive('P', c.pSpeed, 0.001),
              c.replies ? ByteUse::Handshake : ByteUse::WrongSpeed);
    // The reply follows the 'P' at 0.001 s, well inside the second taken.
    EXPECT_EQ(TakeUntil(1.0), c.replies ? "Q" : "");
}

// 126000 baud is about 1.6 % slow and still accepted; 115200 is 10 % off and 38400 is the old
// speed, both refused unless anySpeed is set, when even 300 baud passes.
INSTANTIATE_TEST_SUITE_P(Speeds, HandshakeSpeedTest,
                         ::testing::Values(HandshakeCase{38400, 128000, true},
                                           HandshakeCase{128000, 128000, true},
                                           HandshakeCase{38400, 126000, true},  // within 2 %
                                           HandshakeCase{38400, 38400, false},
                                           HandshakeCase{38400, 115200, false},
                                           HandshakeCase{38400, 38400, true, true},
                                           HandshakeCase{9600, 300, true, true}));

TEST_F(ModelTest, OnlyTheSpeedChangeCountsBeforeIt) {
    Make(Options());
    // Before any '9', a 'P' or an '8' at either speed does nothing, not even a start.
    EXPECT_EQ(model_->Receive('P', 38400, 0.0), ByteUse::BeforeSpeedChange);
    EXPECT_EQ(model_->Receive('8', 128000, 0.0), ByteUse::BeforeSpeedChange);
    EXPECT_EQ(TakeUntil(1.0), "");
    EXPECT_FALSE(model_->AtFastSpeed());
    Options anySpeed;
    anySpeed.anySpeed = true;  // still only after the speed change
    Make(anySpeed);
    EXPECT_EQ(model_->Receive('P', 38400, 0.0), ByteUse::BeforeSpeedChange);
}

TEST_F(ModelTest, ConfigurationBytesSelectChannelRateAndResolution) {
    Make(Options());
    model_->Receive('9', 38400, 0.0);
    // Bytes after '9' are read in a fixed order: a free prefix, the channel digit, a rate letter,
    // a resolution letter and 'S'.
    EXPECT_EQ(model_->Receive('n', 128000, 0.0), ByteUse::Prefix);
    EXPECT_EQ(model_->Receive('6', 128000, 0.0), ByteUse::Channel);
    EXPECT_EQ(model_->Receive('M', 128000, 0.0), ByteUse::Rate);
    EXPECT_EQ(model_->Receive('R', 128000, 0.0), ByteUse::Resolution);
    EXPECT_EQ(model_->Receive('S', 128000, 0.0), ByteUse::ConfigEnd);
    EXPECT_EQ(model_->Channel(), 6);
    // 'M' selects 6000 samples/s; 'A' below selects 100.
    EXPECT_EQ(model_->Rate(), 6000);
    // 'R' is resolution index 1, the 10-bit one of the block tests.
    EXPECT_EQ(model_->ResolutionIndex(), 1);
    // Any byte may stand before the channel byte: channels 0 and 1 have none defined.
    EXPECT_EQ(model_->Receive('h', 128000, 0.0), ByteUse::Prefix);
    EXPECT_EQ(model_->Receive('0', 128000, 0.0), ByteUse::Channel);
    EXPECT_EQ(model_->Channel(), 0);
    EXPECT_EQ(model_->Receive('A', 128000, 0.0), ByteUse::Rate);
    EXPECT_EQ(model_->Rate(), 100);
    EXPECT_EQ(TakeUntil(1.0), "") << "configuration bytes get no answer";
}

TEST_F(ModelTest, EightBitBlockOfAKnownSignal) {
    Connect(QuarterRateSignal(), 'Q');
    EXPECT_EQ(model_->Receive('8', 128000, 0.0), ByteUse::Start);
    // The first sample is due one period after '8', so the eighth is due at exactly 8/1800 s and
    // is included.
    const std::string block = TakeUntil(8.0 / 1800.0);
    // counts = round((v/2 + 2.5) x 51): 1 V -> 153, 3 V -> 204, -1 V -> 102
    const std::string expected = {'\x99', '\xcc', '\x99', '\x66', '\x99', '\xcc', '\x99', '\x66'};
    EXPECT_EQ(block, expected);
}

TEST_F(ModelTest, TenBitBlockOfAKnownSignalIsHighByteFirst) {
    Connect(QuarterRateSignal(), 'R');
    model_->Receive('8', 128000, 0.0);
    // The fourth sample's high byte leaves at 4/1800 s and its low byte one byte time later, so
    // the take reaches two byte times past it.
    const std::string block = TakeUntil(4.0 / 1800.0 + 2 * kByteTime);
    // x 204.6: 1 V -> 614 = 0x266, 3 V -> 818 = 0x332, -1 V -> 409 = 0x199
    const std::string expected = {'\x02', '\x66', '\x03', '\x32', '\x02', '\x66', '\x01', '\x99'};
    EXPECT_EQ(block, expected);
}

TEST_F(ModelTest, CountingChannelNumbersItsSamplesInEveryAcquisition) {
    Options options = QuarterRateSignal();
    // A counting channel sends sample j as j modulo the count range, 256 or 1024, so a lost or
    // repeated sample shows at once.
    options.channels[3].counting = true;
    // Unpaced, samples go at the line speed, so one second holds far more than 1300.
    options.paced = false;
    for (char resolution : {'Q', 'R'}) {
        // Connect rebuilds the model, so the total below counts only the current resolution's two
        // acquisitions.
        Connect(options, resolution);
        const int range = resolution == 'Q' ? 256 : 1024;
        double t = 0.0;
        for (int acquisition = 0; acquisition < 2; ++acquisition, t += 3.0) {
            Send("8", t);
            // A second of the line holds 12800 bytes, more than either block.
            const std::string bytes = TakeUntil(t + 1.0, resolution == 'Q' ? 1300 : 2600);
            // The stop byte at t + 1 ends the stream; the take to t + 2 drains what follows it
            // before the next start at t + 3.
            Send("8", t + 1.0);
            TakeUntil(t + 2.0);
            // 1300 samples wrap the 8-bit count five times and the 10-bit count once; the check
            // holds in the second acquisition too, so numbering restarts at each '8'.
            for (int j = 0; j < 1300; ++j) {
                const int counts = resolution == 'Q'
                                       ? static_cast<unsigned char>(bytes[j])
                                       : static_cast<unsigned char>(bytes[2 * j]) * 256 +
                                             static_cast<unsigned char>(bytes[2 * j + 1]);
                ASSERT_EQ(counts, j % range) << resolution << " acquisition " << acquisition;
            }
        }
        // Only samples actually taken count: the limit held the rest back and the stop ended the
        // stream there, so each acquisition adds exactly 1300.
        EXPECT_EQ(model_->SamplesSentInTotal(), 2 * 1300);
    }
}

TEST_F(ModelTest, StreamRunsUntilTheSecondEightAndFinishesItsSample) {
    Connect(QuarterRateSignal(), 'R');
    model_->Receive('8', 128000, 0.0);
    // Stop between the high and the low byte of sample 3.
    EXPECT_EQ(TakeUntil(3.0 / 1800.0).size(), 5u);
    EXPECT_EQ(model_->Receive('8', 128000, 3.0 / 1800.0), ByteUse::Stop);
    EXPECT_EQ(TakeUntil(10.0).size(), 1u) << "the low byte of the sample on the wire";
    // With the stream over and nothing pending, the next emission time is infinite.
    EXPECT_EQ(model_->NextDue(), std::numeric_limits<double>::infinity());
    EXPECT_FALSE(model_->AcquisitionOpen());
}

struct PacingCase {
    char rateByte;
    char resolutionByte;
    int rate;
    int bytesPerSample;
};

class PacingTest : public ModelTest, public ::testing::WithParamInterface<PacingCase> {};

TEST_P(PacingTest, OneSampleEveryPeriodNeverFasterThanTheLine) {
    const PacingCase c = GetParam();
    Make(Options());
    model_->Receive('9', 38400, 10.0);
    // Channel 4 with the case's rate and resolution, then 'S' and the start '8', all at 10.0 s.
    Send(std::string("l4") + c.rateByte + c.resolutionByte + "S8", 10.0);
    // Samples come one period apart, starting one period after '8'.
    EXPECT_EQ(TakeUntil(10.0 + 0.99 / c.rate), "");
    const std::size_t taken = TakeUntil(11.0).size();
    // Sample `rate` is due at exactly 11.0: its high byte is out, a low byte one byte time later.
    EXPECT_EQ(taken, static_cast<std::size_t>(c.rate * c.bytesPerSample - (c.bytesPerSample - 1)));
    for (std::size_t i = 1; i < out_.size(); ++i) {
        // Consecutive bytes are at least one byte time apart, with a relative tolerance for
        // rounding.
        ASSERT_GE(out_[i].time - out_[i - 1].time, kByteTime * (1 - 1e-9)) << "byte " << i;
    }
    EXPECT_NEAR(out_.front().time, 10.0 + 1.0 / c.rate, 1e-9);
    EXPECT_GT(model_->NextDue(), 11.0);
}

INSTANTIATE_TEST_SUITE_P(Rates, PacingTest,
                         ::testing::Values(PacingCase{'A', 'Q', 100, 1},
                                           PacingCase{'G', 'Q', 1800, 1},
                                           PacingCase{'M', 'Q', 6000, 1},
                                           PacingCase{'M', 'R', 6000, 2}));

TEST_F(ModelTest, UnpacedStreamGoesAtTheLineSpeedUpToTheLimit) {
    Options options;
    options.paced = false;
    Make(options);
    model_->Receive('9', 38400, 0.0);
    // Channel 4 at 6000 samples/s in 10 bits, started at time 0.
    Send("l4MRS8");
    // Not at the sample rate, but never faster than the line: what can follow a
    // stop byte is bounded as on a real line.
    EXPECT_EQ(TakeUntil(0.0).size(), 1u);
    // One byte per byte time after that: 5000 in all by 4999 byte times.
    EXPECT_EQ(TakeUntil(4999 * kByteTime + 1e-9).size(), 4999u);
    EXPECT_LE(model_->NextDue(), 5000 * kByteTime + 1e-9);
    // By 1.0 s thousands more bytes are due, but the limit lets only 10 out, taking the total to
    // 5010.
    EXPECT_EQ(TakeUntil(1.0, 10).size(), 10u) << "the limit";
    Send("8", 1.0);
    EXPECT_EQ(TakeUntil(2.0).size(), 0u) << "5010 bytes end on a whole sample";
}

TEST_F(ModelTest, ReplyWhileStreamingIsNotLost) {
    Connect(Options());
    Send("8");
    TakeUntil(0.01);
    Send("P", 0.01);
    // The 'Q' is found among the sample bytes, interleaved rather than dropped.
    EXPECT_NE(TakeUntil(0.02).find('Q'), std::string::npos);
}

TEST_F(ModelTest, NoiseFollowsTheSeed) {
    auto block = [&](unsigned seed) {
        Options options;
        options.seed = seed;
        // Channel 3 gets a level of 0.3 V, no tones and 0.2 in the third field; only the seed
        // differs between calls.
        options.channels[3] = ChannelSignal{0.3, {}, 0.2};
        Connect(options, 'R');
        Send("8");
        return TakeUntil(1.0);
    };
    const std::string a = block(7);
    // One second of 1800 samples/s at 2 bytes is 3600 bytes, less the last low byte, which leaves
    // one byte time after 1.0 s.
    EXPECT_EQ(a.size(), 3599u);
    EXPECT_EQ(a, block(7));
    EXPECT_NE(a, block(8));
}

// Faults ------------------------------------------------------------------

struct ReplyCase {
    Fault fault;
    // Bytes expected by 50 ms after the 'P'.
    std::string within50ms;
    // Bytes expected between 50 ms and 1 s; TakeUntil clears its output, so those of the first
    // take are not counted again.
    std::string within1s;
};

class ReplyFaultTest : public ModelTest, public ::testing::WithParamInterface<ReplyCase> {};

TEST_P(ReplyFaultTest, HandshakeReply) {
    const ReplyCase c = GetParam();
    Options options;
    options.fault = c.fault;
    Make(options);
    model_->Receive('9', 38400, 0.0);
    Send("P", 0.0);
    EXPECT_EQ(TakeUntil(0.05), c.within50ms);
    EXPECT_EQ(TakeUntil(1.0), c.within1s);
}

// A late reply lands only in the second window, a double reply gives two 'Q's, and a wrong reply
// answers with 'R'.
INSTANTIATE_TEST_SUITE_P(Faults, ReplyFaultTest,
                         ::testing::Values(ReplyCase{Fault::None, "Q", ""},
                                           ReplyCase{Fault::NoReply, "", ""},
                                           ReplyCase{Fault::LateReply, "", "Q"},
                                           ReplyCase{Fault::DoubleReply, "QQ", ""},
                                           ReplyCase{Fault::WrongReply, "R", ""}));

TEST_F(ModelTest, SilentAfterStartSendsNothingAndTheSecondEightStillStops) {
    Options options;
    options.fault = Fault::SilentAfterStart;
    Connect(options);
    EXPECT_EQ(model_->Receive('8', 128000, 0.0), ByteUse::Start);
    // Started, but silent for five seconds of what would be a 1800 samples/s stream.
    EXPECT_EQ(TakeUntil(5.0), "");
    EXPECT_EQ(model_->Receive('8', 128000, 5.0), ByteUse::Stop);
    Send("P", 5.0);
    // After the stop, the handshake works as usual.
    EXPECT_EQ(TakeUntil(6.0), "Q");
}

struct LimitCase {
    Fault fault;
    bool answersAfterwards;
    bool hangsUp;
};

class StreamLimitTest : public ModelTest, public ::testing::WithParamInterface<LimitCase> {};

TEST_P(StreamLimitTest, StreamEndsAfterTheGivenSamples) {
    const LimitCase c = GetParam();
    Options options;
    options.fault = c.fault;
    // Each fault here acts after 10 samples.
    options.faultSamples = 10;
    Connect(options, 'R');
    Send("8");
    // 10 samples of 2 bytes each, and nothing more though five seconds pass.
    EXPECT_EQ(TakeUntil(5.0).size(), 20u);
    EXPECT_EQ(model_->HangUpDue(), c.hangsUp);
    // The program times out and sends its stop byte, which must not start a new stream.
    model_->Receive('8', 128000, 5.0);
    Send("P", 5.0);
    EXPECT_EQ(TakeUntil(10.0), c.answersAfterwards ? "Q" : "");
    // Where the instrument answers, the stop byte left no acquisition open.
    EXPECT_FALSE(model_->AcquisitionOpen() && c.answersAfterwards);
}

// Only a stall leaves the instrument deaf; a hang-up mid-block and an unplug are the cases
// HangUpDue reports.
INSTANTIATE_TEST_SUITE_P(Faults, StreamLimitTest,
                         ::testing::Values(LimitCase{Fault::ShortBlock, true, false},
                                           LimitCase{Fault::Stall, false, false},
                                           LimitCase{Fault::HangUpMidBlock, true, true},
                                           LimitCase{Fault::Unplug, true, true}));

// A pause delays every later sample by its length and loses none; it comes
// once an acquisition, after the given samples, paced or not.
TEST_F(ModelTest, PauseDelaysTheRestOfTheStreamAndLosesNothing) {
    for (bool paced : {true, false}) {
        Options options = QuarterRateSignal();
        options.channels[3].counting = true;
        options.fault = Fault::Pause;
        options.faultSamples = 100;
        // unplugSeconds sets the length of the pause; the checks below expect a 2.5 s gap.
        options.unplugSeconds = 2.5;
        options.paced = paced;
        for (int acquisition = 0; acquisition < 2; ++acquisition) {
            // Connected once, so the second acquisition checks that the pause comes again in each
            // acquisition on the same model.
            if (acquisition == 0) Connect(options);
            const double t0 = 10.0 * acquisition;
            Send("8", t0);
            TakeUntil(t0 + 5.0);
            const std::vector<Emission> sent = out_;
            Send("8", t0 + 5.0);
            TakeUntil(t0 + 9.0);
            // At 1800 samples/s, 5 s hold 9000 samples paced less the 2.5 s pause.
            ASSERT_GT(sent.size(), 200u) << paced;
            for (std::size_t j = 0; j < sent.size(); ++j) {
                // In 8 bits each byte is a whole sample, numbered from 0 in each acquisition, so
                // none is lost or repeated across the pause.
                ASSERT_EQ(sent[j].byte, j % 256) << "sample " << j << (paced ? " paced" : "");
            }
            // Silent for the pause, give or take the one sample's own time.
            const double step = sent[100].time - sent[99].time;
            const double usual = sent[99].time - sent[98].time;
            EXPECT_GE(step, 2.5 - 1e-9) << (paced ? "paced" : "fast");
            EXPECT_LE(step, 2.5 + usual + 1e-9) << (paced ? "paced" : "fast");
            // Every later gap is short: one pause per acquisition.
            for (std::size_t j = 101; j < sent.size(); ++j) {
                ASSERT_LT(sent[j].time - sent[j - 1].time, 0.01) << "one pause only, at " << j;
            }
            if (paced) {
                // 9000 samples less 2.5 s worth, i.e. 4500.
                EXPECT_EQ(sent.size(), static_cast<std::size_t>(1800 * 2.5)) << acquisition;
            }
        }
    }
}

TEST_F(ModelTest, StalledInstrumentRecoversOnlyThroughTheSpeedChange) {
    Options options;
    options.fault = Fault::Stall;
    // The stall begins after 3 samples.
    options.faultSamples = 3;
    Connect(options);
    Send("8");
    TakeUntil(1.0);
    EXPECT_TRUE(model_->StallActive());
    // While stalled, even a handshake request is refused.
    EXPECT_EQ(model_->Receive('P', 128000, 1.0), ByteUse::Stalled);
    // '9' is still taken as the speed change.
    EXPECT_EQ(model_->Receive('9', 38400, 1.0), ByteUse::SpeedChange);
    // The fault is cleared so the handshake after the speed change can be answered.
    model_->SetFault(Fault::None);
    Send("P", 1.0);
    EXPECT_EQ(TakeUntil(2.0), "Q");
}

TEST_F(ModelTest, ExtraBytesFollowTheStopByte) {
    // With 0, the stop must be followed by nothing at all.
    for (int extra : {5, 0}) {
        SCOPED_TRACE(extra);
        Options options;
        options.fault = Fault::ExtraBytes;
        options.faultSamples = extra;
        Connect(options);
        Send("8");
        // 100 samples at 1800 samples/s in 8 bits, one byte each.
        EXPECT_EQ(TakeUntil(100.0 / 1800.0).size(), 100u);
        model_->Receive('8', 128000, 100.0 / 1800.0);
        // After the stop byte, exactly `extra` bytes more, then silence.
        EXPECT_EQ(TakeUntil(10.0).size(), static_cast<std::size_t>(extra));
    }
}

TEST_F(ModelTest, GarbageAfterSpeedChangeAndConfigurationAndInPlaceOfSamples) {
    Options options;
    options.fault = Fault::Garbage;
    Make(options);
    model_->Receive('9', 38400, 0.0);
    // Three bytes of garbage follow the speed change, and three more follow the configuration.
    EXPECT_EQ(TakeUntil(0.1).size(), 3u);
    Send("k3GRS");
    EXPECT_EQ(TakeUntil(0.2).size(), 3u);
    Send("8", 0.2);
    const std::string block = TakeUntil(1.2);
    // Same length as a clean 10-bit second, so garbage replaces samples rather than adding to
    // them.
    ASSERT_EQ(block.size(), 3599u);
    // The instrument's own 10-bit samples never have a high byte above 3.
    int wild = 0;
    // Even positions hold the high bytes.
    for (std::size_t i = 0; i < block.size(); i += 2)
        wild += static_cast<unsigned char>(block[i]) > 3;
    // Well over half of the 1800 high bytes lie outside 0..3.
    EXPECT_GT(wild, 1000);
}

TEST_F(ModelTest, SetFaultActsFromTheNextCommand) {
    Connect(Options());
    // Set after the connection, the fault applies to the next 'P'.
    model_->SetFault(Fault::NoReply);
    Send("P", 0.0);
    EXPECT_EQ(TakeUntil(1.0), "");
    model_->SetFault(Fault::None);
    Send("P", 1.0);
    EXPECT_EQ(TakeUntil(2.0), "Q");
}

TEST_F(ModelTest, ReplyDelayHoldsBackTheAnswer) {
    for (int delayMs : {0, 180, 300}) {
        SCOPED_TRACE(delayMs);
        Options options;
        options.replyDelayMs = delayMs;
        Make(options);
        model_->Receive('9', 38400, 0.0);
        Send("P", 1.0);
        // One millisecond before the delay ends, nothing; one after, the 'Q'. With delay 0 the
        // first take ends before the 'P' at 1.0 s.
        EXPECT_EQ(TakeUntil(1.0 + delayMs / 1000.0 - 0.001), "");
        EXPECT_EQ(TakeUntil(1.0 + delayMs / 1000.0 + 0.001), "Q");
    }
}

TEST_F(ModelTest, ChatterNeverStopsAndKeepsItsPaceThroughAReset) {
    Options options;
    options.fault = Fault::Chatter;
    Make(options);
    model_->Receive('9', 38400, 0.0);
    // Every 10 ms for ever: no gap of 20 ms, whatever happens on the line.
    std::vector<Emission> all;
    // Taken in half-second steps, 21 takes up to 10 s.
    for (double t = 0.0; t <= 10.0; t += 0.5) {
        if (t == 5.0) model_->Receive('9', 38400, t);  // a reconnect does not quieten it
        model_->Take(t, 1000000, &all);
    }
    // 10 s at one byte every 10 ms is about 1000 bytes.
    ASSERT_GE(all.size(), 990u);
    for (std::size_t i = 1; i < all.size(); ++i) {
        ASSERT_LT(all[i].time - all[i - 1].time, 0.02) << "gap before byte " << i;
    }
    // Still chattering: another byte is due within one interval.
    EXPECT_LE(model_->NextDue(), 10.0 + kChatterInterval);
    model_->SetFault(Fault::None);
    Send("P", 10.0);
    const std::string after = TakeUntil(20.0);
    EXPECT_EQ(after.back(), 'Q');
    // At most one chatter byte already due may come before the 'Q'.
    EXPECT_LE(after.size(), 2u) << "the noise ends with the fault";
}

TEST_F(ModelTest, NeverStopsIgnoresTheStopByteUntilTheSpeedChange) {
    Options options;
    options.fault = Fault::NeverStops;
    Connect(options);
    EXPECT_EQ(model_->Receive('8', 128000, 0.0), ByteUse::Start);
    // 0.1 s at 1800 samples/s in 8 bits.
    EXPECT_EQ(TakeUntil(0.1).size(), 180u);
    EXPECT_EQ(model_->Receive('8', 128000, 0.1), ByteUse::StopIgnored);
    EXPECT_EQ(model_->Receive('8', 128000, 0.2), ByteUse::StopIgnored) << "nor a new start";
    // The remaining 9.9 s x 1800 = 17820 samples.
    EXPECT_EQ(TakeUntil(10.0).size(), 17820u) << "the stream went on at its rate";
    EXPECT_EQ(model_->Receive('9', 38400, 10.0), ByteUse::SpeedChange);
    // The speed change ends the stream.
    EXPECT_EQ(TakeUntil(20.0), "");
}

TEST_F(ModelTest, SpeedChangeResetsAnOpenAcquisition) {
    Connect(Options());
    Send("8");
    TakeUntil(0.1);
    // The '9' ends the running stream; nothing of it follows.
    EXPECT_EQ(model_->Receive('9', 38400, 0.1), ByteUse::SpeedChange);
    EXPECT_EQ(TakeUntil(1.0), "");
    EXPECT_EQ(model_->Receive('8', 128000, 1.0), ByteUse::Start) << "a fresh acquisition";
}

}  // namespace
}  // namespace instrument
