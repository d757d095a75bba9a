// Evidence from the stand-in's own byte log that it stalled: a test may try a
// handshake again only when the instrument's reply to the attempt's 'P' left
// after the attempt had already ended, which no fault of the program explains
// (the stand-in answers at once). Every other failure is the test's verdict.
#pragma once

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace ptytest {

class CStallLog {
  public:
    using Clock = std::chrono::steady_clock;

    // The log file the host is to write (Options::logPath); call Starting()
    // just before PtyHost::Start, whose clock begins after this moment.
    explicit CStallLog(std::string path) : path_(std::move(path)) {}
    const std::string& Path() const { return path_; }
    void Starting() { before_ = Clock::now(); }

    // True when the stand-in wrote its reply 'Q' to the latest 'P' only after
    // attemptEnd: the log's time is on the host's clock, which began after
    // Starting(), so the reply left no earlier than Starting() + its log time.
    // Waits up to 2 s for a reply the host has not logged yet. *why tells what
    // the log shows.
    bool ReplyLeftAfter(Clock::time_point attemptEnd, std::string* why) const {
        const auto until = Clock::now() + std::chrono::seconds(2);
        for (;;) {
            double p = -1, q = -1;
            Scan(&p, &q);
            if (q >= 0) {
                const auto left = before_ + std::chrono::duration_cast<Clock::duration>(
                                                std::chrono::duration<double>(q));
                const double lateMs =
                    std::chrono::duration<double, std::milli>(left - attemptEnd).count();
                std::ostringstream s;
                s << "'P' read at " << p << " s, 'Q' written at " << q << " s on the stand-in's "
                  << "clock, " << lateMs << " ms after the attempt ended";
                *why = s.str();
                return lateMs > 0;
            }
            if (Clock::now() > until) {
                *why = p < 0 ? "the stand-in never read 'P'" : "the stand-in never answered 'P'";
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

    // Where the log ends now, for LongestOutputGapMs.
    std::streamoff Mark() const {
        std::ifstream log(path_, std::ios::ate);
        return log ? static_cast<std::streamoff>(log.tellg()) : 0;
    }

    // The longest time, in ms, between two bytes the stand-in wrote after mark.
    // A stand-in that sends all the time (chatter, a stream that never stops)
    // and shows a gap longer than a drain's read timeout was held back: the
    // drain rightly found the line quiet.
    double LongestOutputGapMs(std::streamoff mark) const {
        std::ifstream log(path_);
        log.seekg(mark);
        double last = -1, longest = 0;
        for (std::string line; std::getline(log, line);) {
            std::istringstream in(line);
            double time = 0;
            std::string direction;
            if (!(in >> time >> direction) || direction != "out") continue;
            if (last >= 0 && (time - last) * 1000.0 > longest) longest = (time - last) * 1000.0;
            last = time;
        }
        return longest;
    }

  private:
    // The time of the last 'P' read and of the first 'Q' written after it, -1
    // where there is none. A line: "<time> in|out <speed> 0x<hex> <char> ...".
    void Scan(double* p, double* q) const {
        std::ifstream log(path_);
        for (std::string line; std::getline(log, line);) {
            if (line.empty() || line[0] == '#') continue;
            std::istringstream in(line);
            double time = 0;
            std::string direction, hex;
            int speed = 0;
            if (!(in >> time >> direction >> speed >> hex)) continue;
            if (direction == "in" && hex == "0x50") {
                *p = time;
                *q = -1;
            } else if (direction == "out" && hex == "0x51" && *p >= 0 && *q < 0) {
                *q = time;
            }
        }
    }

    std::string path_;
    Clock::time_point before_ = Clock::now();
};

}  // namespace ptytest
