// The measurement code against the stand-in instrument on a pseudo-terminal,
// reached as COMn through the device map and the platform's port.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "comlink/device_map.h"
#include "instrument/instrument.h"
#include "measurement/measurement.h"
#include "tests/measurement/fakes.h"
#include "tests/measurement/stall_log.h"

namespace ptytest {

constexpr int kCom = 5;       // the instrument under test
constexpr int kOtherCom = 6;  // a second one, for port changes

// Quiet channels everywhere, so a test states the signal it relies on.
inline instrument::Options QuietOptions(bool paced = false) {
    instrument::Options options;
    for (instrument::ChannelSignal& c : options.channels) c = instrument::ChannelSignal{};
    options.paced = paced;
    return options;
}

inline std::string Text(const std::vector<unsigned char>& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

class PtyTest : public ::testing::Test {
  protected:
    PtyTest() { state->profile = &profile; }
    ~PtyTest() override {
        ReleaseConnection(*state);
        ClearComDevices();
        hosts.clear();
        for (const auto& [com, log] : logs) std::remove(log->Path().c_str());
    }

    // Starts an instrument, logging its bytes, and maps COMn to its pseudo-terminal.
    instrument::PtyHost& StartInstrument(int com, const instrument::Options& options) {
        instrument::Options logged = options;
        if (logged.logPath.empty()) {
            char name[] = "/tmp/pelkor-pty-log-XXXXXX";
            const int fd = mkstemp(name);
            if (fd >= 0) close(fd);
            logged.logPath = name;
        }
        logs.insert_or_assign(com, std::make_unique<CStallLog>(logged.logPath));
        auto host = std::make_unique<instrument::PtyHost>(logged);
        std::string error;
        logs.at(com)->Starting();
        EXPECT_TRUE(host->Start(&error)) << error;
        EXPECT_TRUE(SetComDevice(com, host->SlavePath(), &error)) << error;
        instrument::PtyHost& ref = *host;
        hosts[com] = std::move(host);
        return ref;
    }

    // Connects to COMn as a test checks it: the reply must come within 50 ms. On a
    // loaded machine the instrument's thread may miss that; only then, as its own
    // log shows (the reply left after the attempt ended), is another attempt made,
    // at most kStalledAttempts in all. Every failed attempt must still have sent
    // "9P" and shown "COMn:" then "COMn:Error". The statuses shown and the bytes
    // received are those of the last attempt; a failed attempt writes nothing to
    // the profile.
    static constexpr int kStalledAttempts = 3;
    bool TryConnect(int com = kCom) {
        const std::string n = "COM" + std::to_string(com);
        for (int attempt = 1;; ++attempt) {
            ui.shownStatus.clear();
            hosts.at(com)->ClearReceived();
            ConnectInstrument(*state, ui, com);
            const auto ended = CStallLog::Clock::now();
            if (state->connected == 1) return true;
            EXPECT_EQ(ui.shownStatus, (std::vector<std::string>{n + ":", n + ":Error"}));
            EXPECT_EQ(ReceivedSoon("9P", com), "9P");
            std::string why;
            const bool stalled = logs.at(com)->ReplyLeftAfter(ended, &why);
            std::printf("%s: handshake %d failed: %s\n", n.c_str(), attempt, why.c_str());
            if (!stalled || attempt == kStalledAttempts) return false;
        }
    }

    // Connects to COMn, which must answer, and forgets the handshake's bytes.
    void Connect(int com = kCom) {
        ASSERT_TRUE(TryConnect(com)) << state->portStatusText;
        ASSERT_EQ(state->portStatusText, "COM" + std::to_string(com) + ":Ready");
        hosts.at(com)->ClearReceived();
        ui.calls.clear();
        ui.shownStatus.clear();
    }

    std::string Received(int com = kCom) const { return Text(hosts.at(com)->ReceivedBytes()); }

    // What COMn's instrument received, once it equals `expected` or 2 s have
    // passed: the host reads on its own thread, a little after the write.
    std::string ReceivedSoon(const std::string& expected, int com = kCom) const {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        std::string got = Received(com);
        while (got != expected && std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            got = Received(com);
        }
        return got;
    }

    std::unique_ptr<MeasurementState> state = std::make_unique<MeasurementState>();
    fakes::RecordingUi ui{*state};
    fakes::MemoryProfile profile;
    std::map<int, std::unique_ptr<instrument::PtyHost>> hosts;
    std::map<int, std::unique_ptr<CStallLog>> logs;
};

}  // namespace ptytest
