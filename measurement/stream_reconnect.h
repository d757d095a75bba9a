// A stream that goes on through its dropouts: when the instrument falls silent
// or the device is lost, the gap is noted (the last sample before it, when,
// why), the same route is tried again every second, and the run goes on in a
// new segment once the instrument answers. The command line's streams and the
// spectrogram window both keep their gaps with it.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "measurement/outcome.h"
#include "measurement/stream.h"

// Ends a run may go on through: silence, a lost device, samples that stopped coming.
bool IsDropout(StreamEnd end);
bool IsDropoutOutcome(Outcome outcome);

// One gap of a run.
struct StreamGap {
    int number = 0;             // from 1
    long long lastSample = -1;  // the run's last sample before it; -1 when none came
    double startSeconds = 0.0;  // run time at which that sample came
    std::string time;           // the same moment as ISO 8601 UTC
    std::string reason;
    double seconds = 0.0;       // its length, once it is over
    bool over = false;
    bool reconnected = false;   // over because the instrument answered
};

class CReconnect {
  public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::seconds kRetryEvery{1};

    // tryRoute makes one attempt at the route with its handshake and
    // configuration; true when the instrument answered (a failed attempt
    // leaves nothing open).
    explicit CReconnect(std::function<bool()> tryRoute) : tryRoute_(std::move(tryRoute)) {}

    // The run starts (its time counts from here); forgets earlier gaps.
    void Start(Clock::time_point runStart);
    // A dropout after runSamples samples of the run, the last of them at
    // lastBytes: a gap opens; the first attempt is due a second from now.
    const StreamGap& Begin(long long runSamples, Clock::time_point lastBytes,
                           const std::string& reason, Clock::time_point now);
    // Makes the attempt that is due, if one is; true once the instrument
    // answered, which closes the gap.
    bool Poll(Clock::time_point now);
    // The run ends (its time, or the operator) while the instrument is away:
    // the gap closes unanswered.
    void GiveUp(Clock::time_point now);

    bool Away() const { return away_; }
    Clock::time_point NextTry() const { return nextTry_; }
    int Attempts() const { return attempts_; }  // during the current or last gap
    // Whole seconds since the current gap's last sample.
    int SecondsAway(Clock::time_point now) const;
    const StreamGap& Last() const { return gap_; }
    int Gaps() const { return gaps_; }
    double GapSeconds() const { return gapSeconds_; }  // of the gaps that are over
    double RunSeconds(Clock::time_point t) const;

  private:
    void Close(Clock::time_point now, bool reconnected);

    std::function<bool()> tryRoute_;
    Clock::time_point runStart_{};
    Clock::time_point lastBytes_{};
    Clock::time_point nextTry_{};
    StreamGap gap_;
    bool away_ = false;
    int attempts_ = 0;
    int gaps_ = 0;
    double gapSeconds_ = 0.0;
};
