// The instrument as the command line names it (--demo starts the stand-in,
// --device a path, --port COMn, COMn=PATH or a path through the profile's COM
// database), and the tool's own words and exit status for each outcome.
#pragma once

#include <memory>
#include <ostream>
#include <string>

#include "cli/args.h"
#include "instrument/instrument.h"
#include "measurement/instrument_route.h"
#include "measurement/outcome.h"

class CIniProfile;

// Applies --signal (the first component given for a channel replaces its demo
// signal) and --fault to io. false with a message naming the value otherwise.
bool DemoOptions(const CliOptions& o, instrument::Options* io, std::string* error);

// The handshakes a tool makes at most (see ConnectSettings::attempts).
inline constexpr int kCliConnectAttempts = 3;

// What the run opens. Stops the stand-in and forgets the device map on the way out.
class CCliInstrument {
  public:
    CCliInstrument();
    ~CCliInstrument();
    CCliInstrument(const CCliInstrument&) = delete;
    CCliInstrument& operator=(const CCliInstrument&) = delete;

    // Starts the stand-in for --demo and makes the route. Returns kExitMeasured,
    // or the exit status with *error (a bad --signal or --fault, a stand-in that
    // did not start).
    int Prepare(const CliOptions& o, std::string* error);
    // Connects through the route with the tool's retries. COM database problems
    // go to err as warnings.
    Connection Connect(MeasurementState& state, MeasurementUi& ui, std::ostream& err);

    const std::string& Kind() const { return kind_; }  // "demo", "device" or "port"
    const std::string& Name() const { return name_; }  // the path, or "COMn"

  private:
    InstrumentRoute route_;
    std::unique_ptr<instrument::PtyHost> host_;
    std::unique_ptr<CIniProfile> profile_;
    std::string profilePath_;
    std::string kind_, name_;
};

// The exit status of an outcome: 0 measured, 1 output failed, 2 refused settings
// or a port that cannot be mapped, 3 no instrument (port, line settings,
// handshake), 4 acquisition (timeout, lost device, keeps sending, settings
// changed, samples lost, invalid result), 130 interrupted.
int ExitStatusOf(Outcome outcome);

// "acquisition timeout on /dev/pts/3", "lost device /dev/pts/3", ...: how a
// cycle or a stream ended on path, in the tool's words, the same for both;
// detail (a text with figures) and the system's reason follow.
std::string AcquisitionFailureText(Outcome outcome, const std::string& path,
                                   const std::string& detail, const std::string& reason);
