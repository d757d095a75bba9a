// The link and the snapshots over a scripted port: call order, timed reads,
// status checks and the line-settings snapshot.
#include "comlink/link.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/comlink/fake_clock.h"
#include "tests/comlink/script_port.h"

namespace {

using Calls = std::vector<std::string>;

// The expected sequence places the line-settings snapshot first: it reads the port's parameters
// and applies its own 1200 8N1 default at once. The link then sets 9600, reads the line status,
// saves the handshake and clears flow control with SetHandshake(0,0).
TEST(ComLinkLifecycle, HealthyPortIsSavedSetTo9600WithoutFlowControlAndRestored) {
    CScriptPort port;
    port.handshakeType = LINE_XONXOFF;  // what the port had before the link
    port.handshakeKind = LINE_CTS;
    {
        CComLink link(&port);
        EXPECT_EQ(port.calls, (Calls{"GetLineParams()", "SetLineParams(1200,N,8,1)",
                                     "SetLineParams(9600,N,8,1)", "GetLineStatus()",
                                     "GetHandshake()", "SetHandshake(0,0)"}));
        EXPECT_EQ(port.baud, 9600);
        ASSERT_NE(link.handshake, nullptr);
        // The direct SetHandshake leaves the snapshot's requested values as saved.
        EXPECT_EQ(link.handshake->type, LINE_XONXOFF);
        EXPECT_EQ(link.handshake->kind, LINE_CTS);
        // Clearing here leaves only the destructor's calls for the check after the scope. The
        // handshake is restored before the line parameters, the reverse of the order they were
        // saved in.
        port.calls.clear();
    }
    // The restore passes back the saved type and kind, and the line parameters the port had before
    // the link, which the script port reports as 19200.
    EXPECT_EQ(port.calls, (Calls{"SetHandshake(1,12)", "SetLineParams(19200,N,8,1)"}));
    EXPECT_EQ(port.baud, 19200);
}

// A port constructed with a pending error gets no port calls at all: no snapshot is taken, so both
// snapshot pointers stay null.
TEST(ComLinkLifecycle, PortWithErrorIsNotTouchedAndCheckStatusTakesTheError) {
    CScriptPort port(CL_ERR_INUSE);
    {
        CComLink link(&port);
        EXPECT_EQ(link.handshake, nullptr);
        EXPECT_EQ(link.lineSettings, nullptr);
        // Seeding 0xffff shows that CheckStatus zeroes the flags even when it returns an error.
        std::uint16_t flags = 0xffff;
        EXPECT_EQ(link.CheckStatus(flags), CL_ERR_INUSE);
        EXPECT_EQ(flags, 0);
        // CheckStatus consumes the stored error, so the port reports 0 afterwards.
        EXPECT_EQ(port.GetError(), 0);
        // No snapshot to refresh: a clean 0, and still nothing touched.
        flags = 0xffff;
        EXPECT_EQ(link.CheckStatus(flags), 0);
        EXPECT_EQ(flags, 0);
    }
    EXPECT_TRUE(port.calls.empty());
}

// Members are constructed in declaration order, so the port exists before the link's constructor
// uses it. SetUp then wipes the calls and counters that constructor made, so each test counts only
// its own.
class ComLinkRead : public ::testing::Test {
  protected:
    void SetUp() override {
        port.calls.clear();
        port.readCalls = 0;
        port.idleCalls = 0;
    }
    CScriptPort port;
    CComLink link{&port};
    CFakeClock clock;
    // This is one byte more than the largest block read here, because Read writes a zero byte
    // after the last byte it received.
    unsigned char buf[9001] = {};
};

TEST_F(ComLinkRead, NullBufferReturnsZeroWithoutTouchingThePort) {
    EXPECT_EQ(link.Read(nullptr, 10, 100), 0);
    EXPECT_TRUE(port.calls.empty());
}

// With a zero timeout there is one read and no idle. The zero written to buf[0] shows that the
// terminator goes in even when nothing arrived.
TEST_F(ComLinkRead, ZeroTimeoutMakesExactlyOneAttemptAndTerminates) {
    buf[0] = 0xAA;
    EXPECT_EQ(link.Read(buf, 1, 0), 0);
    EXPECT_EQ(port.readCalls, 1);
    EXPECT_EQ(port.idleCalls, 0);
    EXPECT_EQ(buf[0], 0);
}

// Read returns as soon as count bytes are in, without idling. The terminator lands at buf[3] and
// the two surplus bytes stay queued on the port.
TEST_F(ComLinkRead, TakesAtMostCountAndLeavesSurplusQueued) {
    port.Deliver("abcde");
    buf[3] = 0xAA;
    EXPECT_EQ(link.Read(buf, 3, 100), 3);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf)), "abc");
    EXPECT_EQ(buf[3], 0);
    EXPECT_EQ(port.rx.size(), 2u);
    EXPECT_EQ(port.idleCalls, 0);
}

// Each idle step moves the fake clock 7 ms. Fourteen steps leave 98 ms, under the deadline; the
// fifteenth reaches 105 ms, which is inside the allowed window of 100 to 106 ms.
TEST_F(ComLinkRead, NothingArrivingWaitsTheTimeoutThenReturnsZero) {
    port.onIdle = [&] {
        clock.Advance(7);
        return 0;
    };
    std::uint32_t start = clock.nowMs;
    EXPECT_EQ(link.Read(buf, 1, 100), 0);
    EXPECT_GE(clock.nowMs - start, 100u);
    EXPECT_LT(clock.nowMs - start, 100u + 7u);  // no more than one idle step past it
    // There is one more read than idles: every idle is followed by a read, including the last look
    // after the deadline has passed.
    EXPECT_EQ(port.readCalls, port.idleCalls + 1);
}

// A caller held up (by a loaded machine) past its deadline between two looks
// has not seen what came meanwhile: it looks once more before saying "none".
TEST_F(ComLinkRead, ACallerHeldPastTheDeadlineLooksOnceMore) {
    // The second condition catches the first look of ReadCharTimed, because readCalls is not reset
    // before it but calls is cleared.
    port.onRead = [&] {
        if (port.readCalls == 1 || port.calls.size() == 1) {
            clock.Advance(30);  // held between the first look and the next
        } else {
            port.Deliver("x");  // came while it was held
        }
    };
    // The first read pushes the clock 30 ms past the 20 ms deadline, and the second finds 'x'.
    // Read must take that second look without idling.
    EXPECT_EQ(link.Read(buf, 1, 20), 1);
    EXPECT_EQ(buf[0], 'x');
    EXPECT_EQ(port.readCalls, 2);
    EXPECT_EQ(port.idleCalls, 0);

    port.calls.clear();
    EXPECT_EQ(link.ReadCharTimed(20), 'x');
    EXPECT_EQ(port.idleCalls, 0);

    // Nothing came: one look after the deadline, then "none".
    port.onRead = [&] {
        // This time nothing is delivered, so both Read and ReadCharTimed give up after exactly two
        // looks.
        if (port.calls.size() == 1) clock.Advance(30);
    };
    port.calls.clear();
    port.readCalls = 0;
    EXPECT_EQ(link.Read(buf, 1, 20), 0);
    EXPECT_EQ(port.readCalls, 2);
    port.calls.clear();
    EXPECT_EQ(link.ReadCharTimed(20), CL_ERR_NODATA);
    EXPECT_EQ(port.calls.size(), 2u);
    EXPECT_EQ(port.idleCalls, 0);
}

// Each idle delivers one digit. Four idles fill a count of 4, which shows that Read keeps
// collecting across waits instead of returning on the first byte.
TEST_F(ComLinkRead, BytesArrivingWhileWaitingAreCollected) {
    int n = 0;
    port.onIdle = [&] {
        clock.Advance(1);
        port.Deliver(std::string(1, static_cast<char>('0' + n++)));
        return 0;
    };
    EXPECT_EQ(link.Read(buf, 4, 1000), 4);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf)), "0123");
    EXPECT_EQ(port.idleCalls, 4);
}

// A negative idle result is returned unchanged by Read. On this path no terminator is written,
// unlike the timeout path where buf[0] becomes 0.
TEST_F(ComLinkRead, NegativeIdleEndsTheReadAtOnceWithoutTerminator) {
    port.onIdle = [] { return -5; };
    buf[0] = 0xAA;
    EXPECT_EQ(link.Read(buf, 2, 1000), -5);
    EXPECT_EQ(port.idleCalls, 1);
    EXPECT_EQ(buf[0], 0xAA);
}

// All 9000 bytes are taken within a 10 ms timeout, and the terminator goes at index 9000.
TEST_F(ComLinkRead, FullBlockGetsItsZeroByteInTheLastPlace) {
    port.Deliver(std::string(9000, 'x'));
    buf[9000] = 0xAA;
    EXPECT_EQ(link.Read(buf, 9000, 10), 9000);
    EXPECT_EQ(buf[8999], 'x');
    EXPECT_EQ(buf[9000], 0);
}

TEST_F(ComLinkRead, ReadCharTimedTakesAWaitingCharOrTimesOut) {
    port.Deliver("\xff");
    // 0xff comes back as 255, not as a negative value that would collide with the error codes.
    EXPECT_EQ(link.ReadCharTimed(0), 0xff);
    port.onIdle = [&] {
        clock.Advance(10);
        return 0;
    };
    // With 10 ms idle steps, a 50 ms timeout takes five idles before CL_ERR_NODATA.
    EXPECT_EQ(link.ReadCharTimed(50), CL_ERR_NODATA);
    EXPECT_EQ(port.idleCalls, 5);
    port.onIdle = [] { return -7; };
    EXPECT_EQ(link.ReadCharTimed(50), -7);
}

// A null buffer returns 0 with no port call. With room for only 2 bytes, the write returns the 2
// it sent and the port records CL_ERR_TXSHORT.
TEST(ComLinkWrite, NullBufferTouchesNothingAndShortWriteRecordsTxShort) {
    CScriptPort port;
    CComLink link(&port);
    port.calls.clear();
    EXPECT_EQ(link.Write(nullptr, 1), 0);
    EXPECT_TRUE(port.calls.empty());
    port.txRoom = 2;
    EXPECT_EQ(link.Write("abc", 3), 2);
    EXPECT_EQ(port.Sent(), "ab");
    EXPECT_EQ(port.GetError(), CL_ERR_TXSHORT);
}

TEST(ComLinkWrite, DelayedCharIdlesForTheDelayOnlyWhenOneIsSet) {
    CFakeClock clock;
    CScriptPort port;
    CComLink link(&port);
    // With no charDelayMs set, the character is written and no idle happens.
    EXPECT_EQ(link.WriteCharDelayed('8'), 0);
    EXPECT_EQ(port.idleCalls, 0);
    link.charDelayMs = 20;
    port.onIdle = [&] {
        clock.Advance(5);
        return 0;
    };
    // A 20 ms delay over 5 ms idle steps takes four idles.
    EXPECT_EQ(link.WriteCharDelayed('9'), 0);
    EXPECT_EQ(port.idleCalls, 4);
    port.onIdle = [] { return -3; };
    // The -3 from idle is returned, yet 'P' still appears in Sent(): the character is written
    // before the delay.
    EXPECT_EQ(link.WriteCharDelayed('P'), -3);
    EXPECT_EQ(port.Sent(), "89P");
}

TEST(ComLinkQueues, RxCountLeavesBytesAndQueueSizesKeepTheTransmitSize) {
    CScriptPort port;
    CComLink link(&port);
    port.Deliver("ab");
    port.calls.clear();
    // RxCount queries GetQueueStatus(1) once and leaves both queued bytes in place.
    EXPECT_EQ(link.RxCount(), 2);
    EXPECT_EQ(port.rx.size(), 2u);
    EXPECT_EQ(port.calls, (Calls{"GetQueueStatus(1)"}));
    // The 128 is passed on to SetQueues, yet the script port's transmit size stays 2048.
    EXPECT_EQ(link.SetQueueSizes(48000, 128), 0);
    EXPECT_EQ(port.calls.back(), "SetQueues(48000,128,0)");
    EXPECT_EQ(port.rxSize, 48000);
    EXPECT_EQ(port.txSize, 2048);
    EXPECT_EQ(link.Spare(), CL_ERR_UNSUPPORTED);
}

// The third CheckStatus reports 0 although the test never cleared the port's flags. Each condition
// is reported only once.
TEST(ComLinkStatus, ParityAndBreakGiveFlags0x11OnceThenZero) {
    CScriptPort port;
    CComLink link(&port);
    std::uint16_t flags = 0xffff;
    EXPECT_EQ(link.CheckStatus(flags), 0);
    EXPECT_EQ(flags, 0);
    port.parityErr = true;
    port.breakDetect = true;
    EXPECT_EQ(link.CheckStatus(flags), 0);
    EXPECT_EQ(flags, 0x11);
    // The handshake snapshot keeps a count of each condition from the check that reported it.
    EXPECT_EQ(link.handshake->ParityError(), 1);
    EXPECT_EQ(link.handshake->BreakDetected(), 1);
    EXPECT_EQ(link.CheckStatus(flags), 0);
    EXPECT_EQ(flags, 0);
}

TEST(ComLinkStatus, EachLineErrorHasItsFlag) {
    CScriptPort port;
    CComLink link(&port);
    std::uint16_t flags = 0;
    port.frameErr = true;
    link.CheckStatus(flags);
    EXPECT_EQ(flags, ST_FRAMING);
    // frameErr is still set here, yet only the newly set flag shows, because each condition is
    // reported once.
    port.rxOverflow = true;
    link.CheckStatus(flags);
    EXPECT_EQ(flags, ST_RXOVERFLOW);
    port.overrun = true;
    link.CheckStatus(flags);
    EXPECT_EQ(flags, ST_OVERRUN);
}

// A stored port error is returned before any status is read: the flags are zeroed, no port call is
// made, and the parity error waits for the next check.
TEST(ComLinkStatus, StoredErrorWinsAndIsClearedWithoutRefreshingStatus) {
    CScriptPort port;
    CComLink link(&port);
    port.parityErr = true;
    port.errorCode = CL_ERR_TXSHORT;
    port.calls.clear();
    std::uint16_t flags = 0xffff;
    EXPECT_EQ(link.CheckStatus(flags), CL_ERR_TXSHORT);
    EXPECT_EQ(flags, 0);
    EXPECT_TRUE(port.calls.empty());
    EXPECT_TRUE(port.parityErr);  // still recorded for the next check
}

// With no link, Set and Snapshot fail, while Restore has nothing to put back and returns 0.
TEST(LineSettings, WithoutALinkSetFailsAndRestoreDoesNothing) {
    CLineSettings settings(nullptr);
    EXPECT_EQ(settings.Set(38400, 'N', 8, 1), CL_ERR_FAILED);
    EXPECT_EQ(settings.Snapshot(), CL_ERR_FAILED);
    EXPECT_EQ(settings.Restore(), 0);
}

// Constructing the snapshot reads the port and then applies 1200 8N1 at once. Restore puts back
// what was read, 9600 N81, not its own default.
TEST(LineSettings, AppliesItsDefaultsAtOnceAndRestoresWhatThePortHad) {
    CScriptPort port;
    CComLink link(&port);  // leaves the port at 9600
    port.calls.clear();
    CLineSettings settings(&link);
    EXPECT_EQ(port.calls, (Calls{"GetLineParams()", "SetLineParams(1200,N,8,1)"}));
    EXPECT_EQ(settings.Set(128000, 'E', 7, 2), 0);
    EXPECT_EQ(port.baud, 128000);
    EXPECT_EQ(settings.Restore(), 0);
    EXPECT_EQ(port.baud, 9600);
    EXPECT_EQ(port.parity, 'N');
    EXPECT_EQ(port.dataBits, 8);
    EXPECT_EQ(port.stopBits, 1);
}

TEST(LineSettings, RefusalsBecomeFailedWhileThePortKeepsItsOwnCode) {
    CScriptPort port;
    CComLink link(&port);
    CLineSettings settings(&link);
    // This clears the pending error so that the later GetError checks see only what each Set
    // leaves behind.
    port.TakeError();
    // An unknown parity makes Set return CL_ERR_FAILED, while the port keeps its own, more
    // specific CL_ERR_PARITY.
    EXPECT_EQ(settings.Set(9600, 'X', 8, 1), CL_ERR_FAILED);
    EXPECT_EQ(port.GetError(), CL_ERR_PARITY);
    port.refusedBauds = {128000};
    EXPECT_EQ(settings.Set(128000, 'N', 8, 1), CL_ERR_FAILED);
    EXPECT_EQ(port.GetError(), CL_ERR_FAILED);
}

// The link's constructor saves LINE_RTS with kind 0. Restore writes exactly those values back
// after Set changed them.
TEST(HandshakeSettings, SetStoresAndRestorePutsBackTheSavedValues) {
    CScriptPort port;
    port.handshakeType = LINE_RTS;
    CComLink link(&port);
    CHandshakeSettings& hs = *link.handshake;
    EXPECT_EQ(hs.Set(LINE_XONXOFF, LINE_XONXOFF), 0);
    EXPECT_EQ(port.handshakeType, LINE_XONXOFF);
    EXPECT_EQ(hs.Restore(), 0);
    EXPECT_EQ(port.handshakeType, LINE_RTS);
    EXPECT_EQ(port.handshakeKind, 0);
}

// Without a port, status-style calls return CL_ERR_DEVICE, count-style calls return 0 and leave
// the buffer alone, and snapshots built on the link fail with CL_ERR_FAILED.
TEST(ComLinkWithoutPort, EveryOperationFailsCleanly) {
    CComLink link(nullptr);
    unsigned char buf[2] = {7, 7};
    std::uint16_t flags = 0xffff;
    EXPECT_EQ(link.CheckStatus(flags), CL_ERR_DEVICE);
    EXPECT_EQ(flags, 0);
    EXPECT_EQ(link.Read(buf, 1, 10), 0);
    EXPECT_EQ(buf[0], 7);
    EXPECT_EQ(link.Write(buf, 1), 0);
    EXPECT_EQ(link.RxCount(), 0);
    EXPECT_EQ(link.SetQueueSizes(48000, 128), CL_ERR_DEVICE);
    EXPECT_EQ(link.ReadCharTimed(10), CL_ERR_DEVICE);
    EXPECT_EQ(link.WriteCharDelayed('8'), CL_ERR_DEVICE);
    CLineSettings settings(&link);
    EXPECT_EQ(settings.Set(9600, 'N', 8, 1), CL_ERR_FAILED);
    CHandshakeSettings handshake(&link);
    EXPECT_EQ(handshake.Set(0, 0), CL_ERR_FAILED);
}

}  // namespace
