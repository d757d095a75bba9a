/*
 * Sorts stream ends and outcomes into dropouts and keeps one run's gaps. Start resets the run,
 * Begin opens a gap timed from the last bytes, and Poll calls tryRoute_ once per retry interval
 * until it succeeds. GiveUp closes the gap unanswered, and Close adds each finished gap to the
 * total.
 */
#include "measurement/stream_reconnect.h"

#include <algorithm>

#include "files/iso_time.h"

// Only Timeout, Lost and SamplesLost count; Stopped, Refused, KeepsSending and SettingsChanged end
// the run.
bool IsDropout(StreamEnd end) {
    return end == StreamEnd::Timeout || end == StreamEnd::Lost || end == StreamEnd::SamplesLost;
}

bool IsDropoutOutcome(Outcome outcome) {
    return outcome == Outcome::Timeout || outcome == Outcome::LostDevice ||
           outcome == Outcome::SamplesLost;
}

void CReconnect::Start(Clock::time_point runStart) {
    runStart_ = runStart;
    gap_ = StreamGap{};
    away_ = false;
    attempts_ = 0;
    gaps_ = 0;
    gapSeconds_ = 0.0;
}

double CReconnect::RunSeconds(Clock::time_point t) const {
    return std::chrono::duration<double>(t - runStart_).count();
}

const StreamGap& CReconnect::Begin(long long runSamples, Clock::time_point lastBytes,
                                   const std::string& reason, Clock::time_point now) {
    // The gap began when its last sample came: a stall is seen only 2 to 3 s later.
    lastBytes_ = std::min(lastBytes, now);
    gap_ = StreamGap{};
    gap_.number = ++gaps_;
    // With runSamples 0 this is -1, meaning no sample came.
    gap_.lastSample = runSamples - 1;
    gap_.startSeconds = RunSeconds(lastBytes_);
    gap_.time = IsoTimeBefore(std::chrono::duration<double>(now - lastBytes_).count());
    gap_.reason = reason;
    away_ = true;
    attempts_ = 0;
    nextTry_ = now + kRetryEvery;
    return gap_;
}

bool CReconnect::Poll(Clock::time_point now) {
    if (!away_ || now < nextTry_) return false;
    ++attempts_;
    // The attempt is timed by the real clock, so its length is measured apart from the caller's
    // now.
    const Clock::time_point tried = Clock::now();
    const bool back = tryRoute_();
    const Clock::duration took = Clock::now() - tried;
    // A second from this attempt's start, however long the attempt took.
    nextTry_ = now + kRetryEvery;
    // For example, after 5 s of silence, an attempt that takes 0.4 s closes the gap at 5.4 s.
    if (back) Close(now + took, true);
    return back;
}

void CReconnect::GiveUp(Clock::time_point now) {
    if (away_) Close(now, false);
}

void CReconnect::Close(Clock::time_point now, bool reconnected) {
    away_ = false;
    gap_.over = true;
    gap_.reconnected = reconnected;
    // Clamped at 0 in case now is earlier than lastBytes_.
    gap_.seconds = std::max(0.0, std::chrono::duration<double>(now - lastBytes_).count());
    gapSeconds_ += gap_.seconds;
}

int CReconnect::SecondsAway(Clock::time_point now) const {
    return static_cast<int>(std::max(0.0, std::chrono::duration<double>(now - lastBytes_).count()));
}
