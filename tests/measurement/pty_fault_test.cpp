// Lines that never go quiet, against the stand-in instrument over a
// pseudo-terminal: noise on the line and an instrument that ignores the stop
// byte end the connection or the cycle with a clear text, within a few seconds.
// A guard hangs the instrument up should the code hang, so a fault fails the
// test rather than blocking the run.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "comlink/link.h"
#include "measurement/drain.h"
#include "measurement/instrument_route.h"
#include "measurement/measurement.h"
#include "tests/measurement/hang_guard.h"
#include "tests/measurement/pty_fixture.h"

namespace {

using ptytest::CHangGuard;
using ptytest::kCom;
using ptytest::PtyTest;
using ptytest::QuietOptions;

constexpr std::chrono::seconds kHangLimit{30};
// The bound is 2 s; a loaded machine may add some.
constexpr double kEndsWithinSeconds = 10.0;
constexpr int kAttempts = 3;
constexpr int kCycleDrainReadMs = 20;  // the read timeout of the cycle's drains

// Makes attempts until the fault shows, at most kAttempts. A loaded machine may
// hold the instrument's thread back for longer than a drain's read waits
// (quietMs), which any program must take for a quiet line; the next drain meets
// the noise all the same. So an attempt that did not show the fault is made
// again only when the stand-in's log shows such a gap in what it sent; any other
// such attempt fails the test. Every attempt must end within the bound, and
// checked(made, stalled) runs after each; stalled tells that the log shows such
// a gap in that attempt, so a later drain than the first may have met the fault.
// Returns the attempts made.
template <class Attempt, class Shown, class Checked>
int UntilItShows(instrument::PtyHost& host, const ptytest::CStallLog& log, int quietMs,
                 const char* name, Attempt attempt, Shown shown, Checked checked) {
    int made = 0;
    while (made < kAttempts) {
        ++made;
        host.ClearReceived();
        const std::streamoff mark = log.Mark();
        CHangGuard guard(host, kHangLimit);
        attempt();
        const double seconds = guard.Finish();
        std::printf("%s: attempt %d ended after %.2f s\n", name, made, seconds);
        EXPECT_FALSE(guard.Fired()) << "still draining after " << kHangLimit.count() << " s";
        EXPECT_LT(seconds, kEndsWithinSeconds);
        if (guard.Fired()) break;
        if (shown()) {
            const double gap = log.LongestOutputGapMs(mark);
            checked(made, gap > quietMs);
            if (gap > quietMs) {
                std::printf("%s: the stand-in's longest silence %.0f ms\n", name, gap);
            }
            break;
        }
        const double gap = log.LongestOutputGapMs(mark);
        std::printf("%s: the fault did not show; the stand-in's longest silence %.0f ms\n", name,
                    gap);
        EXPECT_GT(gap, quietMs) << "a drain took a sending line for quiet, with no stall to "
                                   "explain it";
        if (gap <= quietMs) break;
    }
    return made;
}

enum class ChatterFrom { Connection, BeforeConfiguration, AfterConfiguration };

struct ChatterCase {
    const char* name;
    ChatterFrom from;
    const char* received;  // what the instrument got before the noise won
    // The same, when an earlier attempt was held back: its noise (or what it
    // started) still runs, so the first drain wins.
    const char* receivedOnRetry;
    int quietMs;  // the read timeout of the drain that must see the noise
};

void PrintTo(const ChatterCase& c, std::ostream* os) {
    *os << c.name;
}

class PtyChatterTest : public PtyTest, public ::testing::WithParamInterface<ChatterCase> {};

TEST_P(PtyChatterTest, EndsWithAClearTextAndKeepsTheResults) {
    const ChatterCase& c = GetParam();
    instrument::Options options = QuietOptions();
    if (c.from == ChatterFrom::Connection) options.fault = instrument::Fault::Chatter;
    instrument::PtyHost& host = StartInstrument(kCom, options);
    state->comPort = kCom;  // the status names the port the dialog shows
    state->fundamentalText = "previous";
    if (c.from != ChatterFrom::Connection) {
        Connect();
        // The noise starts with the next byte the instrument reads.
        host.SetFault(instrument::Fault::Chatter);
        if (c.from == ChatterFrom::BeforeConfiguration) {
            const unsigned char nudge = 'x';
            state->link->Write(&nudge, 1);
            ReceivedSoon("x");
            host.ClearReceived();
        }
    }

    int repaints = 0;
    UntilItShows(
        host, *logs.at(kCom), c.quietMs, c.name,
        [&] {
            state->fundamentalText = "previous";
            repaints = ui.repaintCount;
            ui.shownStatus.clear();
            if (c.from == ChatterFrom::Connection) {
                ConnectInstrument(*state, ui, kCom);
            } else {
                SingleConvert(*state, ui);
            }
        },
        [&] { return !state->portProblemText.empty() || !ui.messages.empty(); },
        [&](int made, bool stalled) {
            const std::string expected = made == 1 ? c.received : c.receivedOnRetry;
            const std::string got = ReceivedSoon(expected);
            // Held back past a drain's quiet time, the stand-in lets that drain
            // end and a later one meets the noise: more of the cycle goes out.
            if (!stalled) {
                EXPECT_EQ(got, expected) << "attempt " << made;
            }
            EXPECT_EQ(got.substr(0, std::min(got.size(), expected.size())), expected)
                << "attempt " << made;
        });
    if (c.from == ChatterFrom::Connection) {
        EXPECT_EQ(ui.shownStatus, (std::vector<std::string>{"COM5:", "COM5:Error"}));
        EXPECT_EQ(state->portProblemText, kKeepsSendingText);
        EXPECT_EQ(state->connected, 0);
        EXPECT_TRUE(profile.writes.empty());
    } else {
        EXPECT_EQ(ui.messages, std::vector<std::string>{kKeepsSendingText});
        EXPECT_EQ(ui.repaintCount, repaints);
        EXPECT_EQ(state->fundamentalText, "previous");
        // The status tells why every further cycle would stop.
        EXPECT_EQ(state->portStatusText, "COM5:Error");
        EXPECT_EQ(state->connected, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Drains, PtyChatterTest,
    ::testing::Values(
        // The drain after the speed change: the handshake is never tried.
        ChatterCase{"Connection", ChatterFrom::Connection, "9", "9", 100},
        // The cycle's first drain: nothing of the cycle goes out.
        ChatterCase{"BeforeConfiguration", ChatterFrom::BeforeConfiguration, "", "", 20},
        // The drain after 'S': the start byte never goes out.
        ChatterCase{"AfterConfiguration", ChatterFrom::AfterConfiguration, "i1GQS", "", 20}),
    [](const auto& info) { return std::string(info.param.name); });

struct NeverStopsCase {
    const char* name;
    bool paced;
    int rateSelection;
    int countSelection;
    int resolution;
};

void PrintTo(const NeverStopsCase& c, std::ostream* os) {
    *os << c.name;
}

class PtyNeverStopsTest : public PtyTest, public ::testing::WithParamInterface<NeverStopsCase> {};

TEST_P(PtyNeverStopsTest, DrainAfterTheStopByteEndsAndAReconnectRecovers) {
    const NeverStopsCase& c = GetParam();
    instrument::Options options = QuietOptions(c.paced);
    options.fault = instrument::Fault::NeverStops;
    instrument::PtyHost& host = StartInstrument(kCom, options);
    state->comPort = kCom;
    Connect();
    state->fundamentalText = "previous";
    ui.Select(c.rateSelection, c.countSelection);
    ui.controls.resolution = c.resolution;

    int repaints = 0;
    UntilItShows(
        host, *logs.at(kCom), kCycleDrainReadMs, c.name,
        [&] {
            state->fundamentalText = "previous";
            repaints = ui.repaintCount;
            ui.messages.clear();
            SingleConvert(*state, ui);
        },
        // A stand-in stalled past the drain's quiet time by a loaded machine lets
        // the drain after the stop byte end, and only the cycle's last drain sees
        // the stream: that attempt shows the box after new results.
        [&] { return !ui.messages.empty() && state->fundamentalText == "previous"; },
        [&](int made, bool stalled) {
            const std::string bytes = Received();
            if (made == 1) {
                EXPECT_EQ(bytes.size(), 7u) << bytes;
                EXPECT_EQ(bytes.substr(bytes.size() < 2 ? 0 : bytes.size() - 2), "88")
                    << "the stop byte went out";
            } else if (!stalled) {
                // The held-back attempt's stream still runs: the first drain meets it.
                EXPECT_EQ(bytes, "") << "attempt " << made;
            } else {
                // Held back again, the stand-in lets that drain end: a later one of
                // this one cycle meets the stream.
                EXPECT_LE(bytes.size(), 7u) << bytes;
            }
        });

    EXPECT_EQ(ui.messages, std::vector<std::string>{kKeepsSendingText});
    EXPECT_EQ(ui.repaintCount, repaints);
    EXPECT_EQ(state->fundamentalText, "previous");
    EXPECT_EQ(state->portStatusText, "COM5:Error");

    // The reset at the speed change ends the stream: the next connection works.
    host.SetFault(instrument::Fault::None);
    ui.messages.clear();
    ASSERT_TRUE(TryConnect()) << state->portStatusText;
    repaints = ui.repaintCount;
    SingleConvert(*state, ui);
    EXPECT_TRUE(ui.messages.empty()) << ui.messages[0];
    EXPECT_EQ(ui.repaintCount, repaints + 1);
}

INSTANTIATE_TEST_SUITE_P(Streams, PtyNeverStopsTest,
                         ::testing::Values(
                             // 1800 bytes/s never fill the byte bound: 2 s end it.
                             NeverStopsCase{"Paced1800Bits8", true, 6, 0, 0},
                             // The line's 12800 bytes/s, from its leftovers on, for 2 s.
                             NeverStopsCase{"LineSpeedBits10Largest", false, 12, 6, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

namespace {

// The one route to the instrument, as the tools take it: three handshakes with a
// quiet line before each retry; a port that failed or a line that keeps sending
// is not tried again, and a reply that missed its window never passes for the
// next attempt's.
struct RouteCase {
    const char* name;
    instrument::Fault fault;
    Outcome outcome;
    int attempts;
    const char* received;
};

void PrintTo(const RouteCase& c, std::ostream* os) {
    *os << c.name;
}

class PtyRouteTest : public PtyTest, public ::testing::WithParamInterface<RouteCase> {};

TEST_P(PtyRouteTest, EndsWithItsOutcomeAfterItsAttempts) {
    const RouteCase& c = GetParam();
    instrument::Options options = QuietOptions();
    options.fault = c.fault;
    instrument::PtyHost& host = StartInstrument(kCom, options);
    ClearComDevices();  // the route maps the path itself
    InstrumentRoute route;
    route.devicePath = host.SlavePath();
    ConnectSettings settings;
    settings.attempts = 3;

    const std::streamoff mark = logs.at(kCom)->Mark();
    const Connection got = ConnectRoute(*state, ui, route, settings);

    EXPECT_EQ(got.outcome, c.outcome) << OutcomeName(got.outcome);
    EXPECT_EQ(got.comPort, kRouteDeviceComPort);
    EXPECT_EQ(got.path, host.SlavePath());
    EXPECT_EQ(state->comPort, kRouteDeviceComPort);
    std::string received = c.received;
    const std::string sent = ReceivedSoon(received);
    if (c.fault == instrument::Fault::Chatter && sent != received) {
        // Chatter held back by a loaded machine past the drain's 100 ms lets 'P'
        // out: the noise then spoils the reply (and the retry's quiet wait meets
        // it) or the drain after "Ready" does. Only the stand-in's log may say so.
        const double gap = logs.at(kCom)->LongestOutputGapMs(mark);
        std::printf("Chatter: sent \"%s\"; the stand-in's longest silence %.0f ms\n",
                    sent.c_str(), gap);
        EXPECT_GT(gap, 100.0);
        received = got.attempts == 2 ? "9P9" : "9P";
        EXPECT_EQ(ReceivedSoon(received), received);
    } else {
        EXPECT_EQ(got.attempts, c.attempts);
        EXPECT_EQ(sent, received);
    }
    if (c.outcome == Outcome::KeepsSending) {
        EXPECT_EQ(got.reason, kKeepsSendingText);
    }
    EXPECT_EQ(state->connected, c.outcome == Outcome::Connected ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, PtyRouteTest,
    ::testing::Values(
        RouteCase{"NoReply", instrument::Fault::NoReply, Outcome::HandshakeFailed, 3, "9P9P9P"},
        RouteCase{"WrongReply", instrument::Fault::WrongReply, Outcome::HandshakeFailed, 3,
                  "9P9P9P"},
        RouteCase{"DoubleReply", instrument::Fault::DoubleReply, Outcome::HandshakeFailed, 3,
                  "9P9P9P"},
        RouteCase{"LateReply", instrument::Fault::LateReply, Outcome::HandshakeFailed, 3,
                  "9P9P9P"},
        // The drain after the speed change never ends quietly: no 'P', no retry.
        RouteCase{"Chatter", instrument::Fault::Chatter, Outcome::KeepsSending, 1, "9"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PtyTest, RouteToAMissingDeviceIsNoInstrumentAfterOneAttempt) {
    InstrumentRoute route;
    route.comPort = kCom;
    route.devicePath = "/nonexistent/pelkor-test-tty";
    ConnectSettings settings;
    settings.attempts = 3;

    const Connection got = ConnectRoute(*state, ui, route, settings);

    EXPECT_EQ(got.outcome, Outcome::NoInstrument) << OutcomeName(got.outcome);
    EXPECT_EQ(got.attempts, 1);
    EXPECT_EQ(got.comPort, kCom);
    EXPECT_EQ(got.path, route.devicePath);
    EXPECT_NE(got.reason.find(route.devicePath), std::string::npos) << got.reason;
    EXPECT_EQ(state->portStatusText, "COM5:Error");
}

TEST_F(PtyTest, RouteThatCannotBeMappedSendsNothing) {
    InstrumentRoute route;
    route.comPort = 17;
    route.devicePath = "/dev/null";

    const Connection got = ConnectRoute(*state, ui, route);

    EXPECT_EQ(got.outcome, Outcome::BadPort);
    EXPECT_EQ(got.attempts, 0);
    EXPECT_NE(got.reason.find("17"), std::string::npos) << got.reason;
    EXPECT_EQ(state->port, nullptr);
}

}  // namespace
