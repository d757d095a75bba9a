// The bounded drain.
#include "measurement/drain.h"

#include <algorithm>
#include <cstdint>

#include "comlink/clock.h"
#include "comlink/link.h"

namespace {

int WaitingNow(MeasurementState& state) {
    const int waiting = state.link != nullptr ? state.link->RxCount() : 0;
    return std::max(waiting, 0);
}

}  // namespace

DrainResult DrainLink(MeasurementState& state, const DrainSettings& settings) {
    DrainResult result;
    // What waits when the drain begins was sent before it (a block the cycle
    // stopped taking, say): discarded in blocks and not held against the line.
    // Only what keeps arriving once it is gone counts towards the bounds.
    const int backlog = WaitingNow(state);
    std::uint32_t start = ClockTickMs();
    bool backlogGone = backlog == 0;
    unsigned char scratch[kDrainChunk + 1];  // a read stores a 0 after its bytes
    bool quietSoFar = false;
    std::uint32_t quietSince = 0;
    for (;;) {
        if (!backlogGone && result.bytes >= backlog) {
            backlogGone = true;
            start = ClockTickMs();
        }
        const int afterBacklog = backlogGone ? result.bytes - backlog : 0;
        if (afterBacklog >= settings.limitBytes ||
            (backlogGone && TicksSince(start) >= static_cast<std::uint32_t>(settings.limitMs))) {
            result.end = DrainEnd::KeepsSending;
            return result;
        }
        if (settings.pauseMs > 0) ClockSleepMs(static_cast<std::uint32_t>(settings.pauseMs));
        if (settings.pump != nullptr) settings.pump->PumpMessages();
        if (state.link == nullptr) {
            result.end = DrainEnd::Lost;
            return result;
        }
        // Bytes that are there already come in one read; with none waiting, a
        // one-byte read that times out is what tells a quiet line.
        const int count = std::clamp(WaitingNow(state), 1, kDrainChunk);
        const std::uint32_t readStart = ClockTickMs();
        const int r = state.link->Read(scratch, count, settings.readTimeoutMs);
        if (r == 0) {
            if (!quietSoFar) quietSince = readStart;
            quietSoFar = true;
            if (TicksSince(quietSince) >= static_cast<std::uint32_t>(settings.quietMs)) {
                result.end = DrainEnd::Quiet;
                return result;
            }
            continue;
        }
        quietSoFar = false;
        if (r < 0) {
            result.end = DrainEnd::Lost;
            return result;
        }
        result.bytes += r;
    }
}
