/*
 * Turns parsed options into a route to the instrument, and turns cycle outcomes into exit statuses
 * and messages. CCliInstrument::Prepare must run before Connect. It picks one of three routes: a
 * demo instrument hosted on a pseudo-terminal, a device path made absolute, or a COM number or
 * path resolved through an INI profile. It fills route_, kind_ and name_ for that route. Connect
 * reports profile problems, refreshes the demo path, connects with the command line's attempt
 * count and may rename the port to the COM number found. The destructor clears the COM devices and
 * stops the demo host.
 */
#include "cli/demo_options.h"

#include <filesystem>

#include "cli/list_ports.h"
#include "cli/measure.h"
#include "comlink/device_map.h"
#include "comlink/port.h"
#include "measurement/drain.h"
#include "measurement/ini_profile.h"

bool DemoOptions(const CliOptions& o, instrument::Options* io, std::string* error) {
    if (instrument::ApplyDemoSetup(o.signals, o.fault, io, error)) return true;
    *error = "--" + *error;  // the option's own name
    return false;
}

CCliInstrument::CCliInstrument() = default;

CCliInstrument::~CCliInstrument() {
    ClearComDevices();
    if (host_) host_->Stop();
}

int CCliInstrument::Prepare(const CliOptions& o, std::string* error) {
    if (o.source == CliSource::kDemo) {
        instrument::Options io;
        // A bad --signal or --fault is an argument error, reported before any host is created.
        if (!DemoOptions(o, &io, error)) return kExitBadArguments;
        host_ = std::make_unique<instrument::PtyHost>(io);
        if (!host_->Start(error)) {
            *error = "the demo instrument did not start: " + *error;
            return kExitNoInstrument;
        }
        route_.devicePath = host_->SlavePath();
        kind_ = "demo";
        name_ = route_.devicePath;
    } else if (o.source == CliSource::kDevice) {
        std::error_code ec;
        // The error_code overload does not throw; if it fails, the path is kept as given.
        const auto absolute = std::filesystem::absolute(o.devicePath, ec);
        route_.devicePath = ec ? o.devicePath : absolute.string();
        kind_ = "device";
        name_ = route_.devicePath;
    } else {
        // COMn as the dialog numbers it, through the profile's COM database; a
        // device path by its number there, if it has one.
        route_.comPort = o.comPort;
        route_.devicePath = o.devicePath;
        profilePath_ = CliProfilePath(o.profilePath);
        // profile_ owns the profile, and route_.comDatabase only borrows it, so the profile lives
        // as long as this object.
        profile_ = std::make_unique<CIniProfile>(profilePath_);
        route_.comDatabase = profile_.get();
        kind_ = "port";
        name_ = o.comPort != 0 ? "COM" + std::to_string(o.comPort) : o.devicePath;
    }
    return kExitMeasured;
}

Connection CCliInstrument::Connect(MeasurementState& state, MeasurementUi& ui, std::ostream& err) {
    // An unreadable profile is reported at each connect but does not stop the connection; only the
    // COM numbering is lost.
    if (profile_ && !profile_->LoadError().empty()) {
        err << "pelkor-measure: " << profilePath_ << ": " << profile_->LoadError()
            << " (COM numbers are not kept)\n";
    }
    // The stand-in may have come back on another pseudo-terminal after a dropout.
    if (host_) route_.devicePath = host_->SlavePath();
    ConnectSettings settings;
    settings.attempts = kCliConnectAttempts;
    Connection c = ConnectRoute(state, ui, route_, settings);
    if (!c.warnings.empty())
        err << "pelkor-measure: " << profilePath_ << ": " << c.warnings << "\n";
    // Only a port route that resolved to a COM number is renamed. For example, a path that the
    // database holds as 3 is then named "COM3".
    if (kind_ == "port" && c.comPort != 0) name_ = "COM" + std::to_string(c.comPort);
    return c;
}

int ExitStatusOf(Outcome outcome) {
    switch (outcome) {
        case Outcome::Measured:
        // A cycle that only connected still counts as success.
        case Outcome::Connected:
            return kExitMeasured;
        case Outcome::OutputFailed:
            return kExitOutputFailed;
        case Outcome::RefusedSettings:
        case Outcome::BadPort:
            return kExitBadArguments;
        case Outcome::NoInstrument:
        case Outcome::LineSettingsFailed:
        case Outcome::HandshakeFailed:
            return kExitNoInstrument;
        case Outcome::Timeout:
        case Outcome::LostDevice:
        case Outcome::KeepsSending:
        case Outcome::SettingsChanged:
        case Outcome::SamplesLost:
        case Outcome::InvalidResult:
            return kExitAcquisition;
        case Outcome::Interrupted:
            return kExitInterrupted;
    }
    // This covers values outside the listed enumerators.
    return kExitAcquisition;
}

std::string AcquisitionFailureText(Outcome outcome, const std::string& path,
                                   const std::string& detail, const std::string& reason) {
    std::string text = AcquisitionFailureWords(outcome, path);
    // Empty parts are skipped. With detail "d" and reason "r", the result is the outcome's words
    // followed by ": d: r".
    if (!detail.empty()) text += ": " + detail;
    if (!reason.empty()) text += ": " + reason;
    return text;
}
