// The one way to the instrument: the port as the operator named it, opened and
// connected with the handshake's retries. The dialog, the command line's cycles
// and its streams all connect through ConnectRoute.
#pragma once

#include <string>

#include "measurement/measurement.h"
#include "measurement/outcome.h"

// The COM number a bare device path is opened as when nothing else numbers it.
inline constexpr int kRouteDeviceComPort = 1;

// How the operator named the port. COMn alone (comPort, no path) opens what the
// device map holds for it; COMn=PATH (both) maps COMn to PATH first; a bare
// path (comPort 0) opens PATH, as its number in the COM database when it has
// one, else as COM1. The stand-in instrument is a bare path too.
struct InstrumentRoute {
    int comPort = 0;
    std::string devicePath;  // absolute
    // When set, the COM database in this profile's section "Ports" is loaded
    // first (new serial devices numbered and saved, as the dialog does at start),
    // so COMn opens the profile's device. Null: the device map as it stands.
    Profile* comDatabase = nullptr;
};

struct ConnectSettings {
    // Handshakes at most. The reply must be waiting 50 ms after 'P'; on a loaded
    // machine an answering instrument can miss that, so a tool may try again. A
    // port that did not open, or a line that keeps sending, is not tried again.
    int attempts = 1;
    // Before another attempt the line must be quiet this long, so that a reply
    // that missed its window cannot land in the next attempt's.
    int quietBeforeRetryMs = 500;
};

// The route's end, and where it led.
struct Connection {
    // Connected, NoInstrument, LineSettingsFailed, HandshakeFailed, KeepsSending
    // or BadPort.
    Outcome outcome = Outcome::NoInstrument;
    int comPort = 0;       // the number connected as (state.comPort), 0 when none
    std::string path;      // the device COMn opened
    std::string reason;    // the system's or the drain's reason; empty when none
    std::string warnings;  // COM database problems; the route went on without them
    int attempts = 0;      // handshakes made
};

// Sets up the route and connects (tearing down the current connection) as
// ConnectInstrument does, up to settings.attempts times with a quiet line before
// each retry. The statuses shown are ConnectInstrument's; state.comPort holds the
// number used. Does not clear the device map: the caller owns it.
Connection ConnectRoute(MeasurementState& state, MeasurementUi& ui, const InstrumentRoute& route,
                        const ConnectSettings& settings = {});

// Loads the COM database of `profile` into the device map (new devices numbered
// and saved), with comPort = devicePath on top when both are given. Returns the
// number of the route: comPort, else the database's number for devicePath, 0
// when it has none. Problems go to *warnings. Windows numbers its own ports: it
// only returns comPort. (Platform code: route_ports_*.cpp.)
int SetUpRoutePorts(Profile& profile, int comPort, const std::string& devicePath,
                    std::string* warnings);

// "COM1:Error (/dev/pts/3): the instrument did not answer the handshake": why a
// connection to path failed, in the words of the console tool and of Python.
std::string ConnectionFailureText(const MeasurementState& state, const Connection& c,
                                  const std::string& path);

// The profile that keeps the COM numbers when none is given, for the console
// tool and Python: $XDG_CONFIG_HOME/pelkor/pelkor.INI, ~/.config when that is
// unset or relative.
std::string DefaultProfilePath();
