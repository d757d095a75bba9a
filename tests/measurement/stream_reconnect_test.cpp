// The gaps of a run that goes on through dropouts: one attempt a second, the
// gap timed from its last sample, and the run's totals.
#include <gtest/gtest.h>

#include "measurement/stream_reconnect.h"

namespace {

using Clock = CReconnect::Clock;
using std::chrono::milliseconds;

TEST(StreamReconnect, TriesOnceASecondAndTimesTheGapFromItsLastSample) {
    int answerOn = 3;  // the third attempt finds the instrument
    int attempts = 0;
    CReconnect r([&] { return ++attempts == answerOn; });
    const Clock::time_point t0 = Clock::now();
    r.Start(t0);
    // Silence since 10.0 s, seen 2.5 s later (the stream's deadline).
    const StreamGap& g = r.Begin(18000, t0 + milliseconds(10000), "timeout", t0 + milliseconds(12500));
    EXPECT_EQ(g.number, 1);
    EXPECT_EQ(g.lastSample, 17999);
    EXPECT_DOUBLE_EQ(g.startSeconds, 10.0);
    EXPECT_FALSE(g.time.empty());
    EXPECT_TRUE(r.Away());
    EXPECT_EQ(r.SecondsAway(t0 + milliseconds(13400)), 3);

    // Polled every 20 ms: an attempt at 13.5, 14.5 and 15.5 s, none between.
    std::vector<int> triedAt;
    for (int ms = 12500; ms <= 17000 && r.Away(); ms += 20) {
        const int before = attempts;
        const bool back = r.Poll(t0 + milliseconds(ms));
        if (attempts > before) triedAt.push_back(ms);
        EXPECT_EQ(back, attempts == answerOn);
    }
    EXPECT_EQ(triedAt, (std::vector<int>{13500, 14500, 15500}));
    EXPECT_FALSE(r.Away());
    EXPECT_TRUE(r.Last().over);
    EXPECT_TRUE(r.Last().reconnected);
    EXPECT_NEAR(r.Last().seconds, 5.5, 0.05);
    EXPECT_EQ(r.Attempts(), 3);
    EXPECT_FALSE(r.Poll(t0 + milliseconds(30000)));  // nothing is due while the run goes on

    // A second gap the run's end closes unanswered; the totals count both.
    answerOn = -1;
    r.Begin(30000, t0 + milliseconds(20000), "lost", t0 + milliseconds(20010));
    EXPECT_FALSE(r.Poll(t0 + milliseconds(21010)));
    r.GiveUp(t0 + milliseconds(22000));
    EXPECT_FALSE(r.Away());
    EXPECT_FALSE(r.Last().reconnected);
    EXPECT_EQ(r.Last().number, 2);
    EXPECT_DOUBLE_EQ(r.Last().seconds, 2.0);
    EXPECT_EQ(r.Gaps(), 2);
    EXPECT_NEAR(r.GapSeconds(), 7.5, 0.05);

    r.Start(t0);
    EXPECT_EQ(r.Gaps(), 0);
    EXPECT_EQ(r.GapSeconds(), 0.0);
}

TEST(StreamReconnect, DropoutsAreSilenceLossAndLostSamplesOnly) {
    EXPECT_TRUE(IsDropout(StreamEnd::Timeout));
    EXPECT_TRUE(IsDropout(StreamEnd::Lost));
    EXPECT_TRUE(IsDropout(StreamEnd::SamplesLost));
    for (StreamEnd e : {StreamEnd::None, StreamEnd::Stopped, StreamEnd::Refused,
                        StreamEnd::KeepsSending, StreamEnd::SettingsChanged}) {
        EXPECT_FALSE(IsDropout(e));
    }
    EXPECT_TRUE(IsDropoutOutcome(Outcome::LostDevice));
    EXPECT_FALSE(IsDropoutOutcome(Outcome::KeepsSending));
}

}  // namespace
