// pelkor-instrument: the stand-in instrument as a process of its own.
#include <signal.h>

#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "instrument/command_line.h"
#include "instrument/instrument.h"
#include "pelkor_version.h"

int main(int argc, char** argv) {
    using namespace instrument;
    CommandLine cmd;
    std::string error;
    // Everything after the program name goes to the parser; a bad argument ends the run with
    // status 2, before any pseudo-terminal exists.
    if (!ParseCommandLine(std::vector<std::string>(argv + 1, argv + argc), &cmd, &error)) {
        std::fprintf(stderr,
                     "pelkor-instrument: %s\n(pelkor-instrument --help lists the options)\n",
                     error.c_str());
        return 2;
    }
    if (cmd.help) {
        std::fputs(UsageText().c_str(), stdout);
        return 0;
    }
    if (cmd.version) {
        std::printf("pelkor-instrument %s\n", kPelkorVersion);
        return 0;
    }

    // Blocked before the host's thread exists, so only sigtimedwait sees them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGHUP);  // its terminal closed
    // The host's thread inherits this mask, so a stop signal stays pending in both threads until
    // the sigtimedwait below takes it.
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    PtyHost host(cmd.options);
    if (!host.Start(&error)) {
        std::fprintf(stderr, "pelkor-instrument: %s\n", error.c_str());
        return 1;
    }
    if (!cmd.linkPath.empty() && !host.Link(cmd.linkPath, &error)) {
        std::fprintf(stderr, "pelkor-instrument: %s\n", error.c_str());
        return 1;
    }
    // Only the path goes to stdout, flushed at once, so a process reading that one line can open
    // the device; the status line goes to stderr.
    const std::string published = cmd.linkPath.empty() ? host.SlavePath() : cmd.linkPath;
    std::printf("%s\n", published.c_str());
    std::fflush(stdout);
    std::fprintf(stderr, "pelkor-instrument: on %s%s%s, fault %s, %s; Ctrl-C stops it\n",
                 host.SlavePath().c_str(), cmd.linkPath.empty() ? "" : " as ", cmd.linkPath.c_str(),
                 FaultName(cmd.options.fault), cmd.options.paced ? "paced" : "fast");

    // A stop signal ends the wait at once; the 200 ms tick only bounds how late an unplug, a
    // return or a hang-up is reported.
    const timespec tick{0, 200 * 1000 * 1000};
    bool away = false;
    for (;;) {
        // A non-negative result is a caught stop signal; -1 is the timeout or an interruption, and
        // the loop goes on.
        if (sigtimedwait(&stopSignals, nullptr, &tick) >= 0) break;
        // away holds the state last reported, so each change is printed once.
        if (host.Unplugged() != away) {
            away = !away;
            if (away) {
                std::fprintf(stderr, "pelkor-instrument: unplugged, back in %g s\n",
                             cmd.options.unplugSeconds);
            } else {
                std::fprintf(stderr, "pelkor-instrument: back on %s\n", host.SlavePath().c_str());
            }
        }
        if (host.HungUp()) {
            std::fprintf(stderr, "pelkor-instrument: hung up, the device is gone\n");
            break;
        }
    }
    host.Stop();
    return 0;
}
