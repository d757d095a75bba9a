// The instrument connection: open COMn, switch the instrument to 128000 baud,
// check its reply; and the release of the connection objects at exit.
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <string>

#include "comlink/clock.h"
#include "comlink/device_map.h"
#include "comlink/factory.h"
#include "comlink/link.h"
#include "comlink/port.h"
#include "measurement/drain.h"
#include "measurement/instrument_route.h"
#include "measurement/measurement.h"

namespace {

constexpr int kOpenRxQueue = 4096;
constexpr int kOpenTxQueue = 2048;
constexpr int kConnectedRxQueue = 48000;
constexpr int kConnectedXoffLimit = 128;
constexpr int kInitialBaud = 38400;
constexpr int kFastBaud = 128000;
constexpr int kDrainTimeoutMs = 100;
constexpr int kReplyWaitMs = 50;
constexpr int kReplyTimeoutMs = 100;

void ShowStatus(MeasurementState& state, MeasurementUi& ui, const std::string& text) {
    state.portStatusText = text;
    ui.ShowValues();
}

// "COM%d:" followed by suffix, for port number n.
std::string PortText(int n, const char* suffix) {
    char text[32];
    std::snprintf(text, sizeof text, "COM%d:", n);
    return std::string(text) + suffix;
}

void WriteByte(CComLink& link, char c) {
    const unsigned char byte = static_cast<unsigned char>(c);
    link.Write(&byte, 1);
}

// Discards received bytes until 100 ms pass without one. A line that never
// goes quiet fails the attempt, naming the reason beside the status.
bool Drain(MeasurementState& state) {
    DrainSettings settings;
    settings.readTimeoutMs = kDrainTimeoutMs;
    // A lost device shows in the next step's result, as it always has.
    if (DrainLink(state, settings).end != DrainEnd::KeepsSending) return true;
    state.portProblemText = kKeepsSendingText;
    return false;
}

}  // namespace

Outcome ConnectInstrument(MeasurementState& state, MeasurementUi& ui, int comPort) {
    state.connected = 0;
    state.portProblemText.clear();
    ui.RefreshSettings();
    ShowStatus(state, ui, PortText(comPort, ""));

    ReleaseConnection(state);

    // Only COM1..COM16 exist; an edited profile may name another.
    if (comPort < kMinComPort || comPort > kMaxComPort) {
        ShowStatus(state, ui, PortText(comPort, "Error"));
        return Outcome::NoInstrument;
    }
    state.port = CreateComPort(comPort - 1, kOpenRxQueue, kOpenTxQueue);
    if (state.port == nullptr) {
        ShowStatus(state, ui, PortText(comPort, "Error"));
        return Outcome::NoInstrument;
    }
    state.link = new CComLink(state.port);
    CComLink& link = *state.link;

    std::uint16_t flags = 0;
    if (link.CheckStatus(flags) != 0) {
        ShowStatus(state, ui, PortText(comPort, "Error"));
        return Outcome::NoInstrument;
    }

    state.lineSettings = new CLineSettings(state.link);
    if (state.lineSettings->Set(kInitialBaud, 'N', 8, 1) != 0) {
        ShowStatus(state, ui, "BR error.");
        return Outcome::LineSettingsFailed;
    }
    WriteByte(link, kSpeedChangeByte);
    // At once: the instrument changes speed right after the byte.
    if (state.lineSettings->Set(kFastBaud, 'N', 8, 1) != 0) {
        ShowStatus(state, ui, "Error setting 128000 Baud.");
        return Outcome::LineSettingsFailed;
    }
    if (!Drain(state)) {
        ShowStatus(state, ui, PortText(comPort, "Error"));
        return Outcome::KeepsSending;
    }

    WriteByte(link, kHandshakeRequest);
    ClockSleepMs(kReplyWaitMs);
    // Exactly one byte must be waiting: a second one means something else answered.
    unsigned char reply[2] = {0, 0};
    if (link.RxCount() == 1 && link.Read(reply, 1, kReplyTimeoutMs) != 1) reply[0] = 0;

    if (reply[0] != static_cast<unsigned char>(kHandshakeReply)) {
        ShowStatus(state, ui, PortText(comPort, "Error"));
        return Outcome::HandshakeFailed;
    }
    link.SetQueueSizes(kConnectedRxQueue, kConnectedXoffLimit);
    ShowStatus(state, ui, PortText(comPort, "Ready"));
    if (state.profile != nullptr) state.profile->WriteInt(kProfileSection, kKeyComPort, comPort);
    state.connected = 1;
    if (!Drain(state)) {
        state.connected = 0;
        ShowStatus(state, ui, PortText(comPort, "Error"));
        return Outcome::KeepsSending;
    }
    return Outcome::Connected;
}

namespace {

// Discards what a failed attempt left until the line has been quiet for
// quietMs (within the drain's bounds). False when it keeps sending.
bool QuietBeforeRetry(MeasurementState& state, int quietMs) {
    DrainSettings settings;
    settings.readTimeoutMs = quietMs;
    if (DrainLink(state, settings).end != DrainEnd::KeepsSending) return true;
    state.portProblemText = kKeepsSendingText;
    return false;
}

// Only a handshake that found the port working but got no single 'Q' in time is
// worth another try: a port that failed, or a line that keeps sending, stays so.
bool WorthRetrying(const MeasurementState& state, Outcome outcome) {
    if (outcome != Outcome::HandshakeFailed) return false;
    const CComPort* port = state.port;
    return port != nullptr && port->GetError() == 0 && port->osError == 0;
}

}  // namespace

Connection ConnectRoute(MeasurementState& state, MeasurementUi& ui, const InstrumentRoute& route,
                        const ConnectSettings& settings) {
    Connection c;
    int comPort = route.comPort;
    if (route.comDatabase != nullptr) {
        comPort = SetUpRoutePorts(*route.comDatabase, route.comPort, route.devicePath, &c.warnings);
    }
    if (comPort == 0) comPort = route.devicePath.empty() ? 0 : kRouteDeviceComPort;
    std::string error;
    // A bare path the database does not know opens as COM1. The path goes on
    // top of what the database mapped (the same override for COMn=PATH), and a
    // system that maps nothing (Windows) refuses it here with its reason.
    if (!route.devicePath.empty() && !SetComDevice(comPort, route.devicePath, &error)) {
        ReleaseConnection(state);
        c.outcome = Outcome::BadPort;
        c.reason = error;
        return c;
    }
    c.comPort = comPort;
    c.path = ComDevicePath(comPort);
    state.comPort = comPort;  // a lost device reads "COMn:Error"
    const int attempts = settings.attempts < 1 ? 1 : settings.attempts;
    for (int attempt = 0; attempt < attempts; ++attempt) {
        if (attempt > 0 && !QuietBeforeRetry(state, settings.quietBeforeRetryMs)) {
            c.outcome = Outcome::KeepsSending;
            break;
        }
        ++c.attempts;
        c.outcome = ConnectInstrument(state, ui, comPort);
        if (!WorthRetrying(state, c.outcome)) break;
    }
    if (c.outcome == Outcome::KeepsSending) {
        c.reason = state.portProblemText;
    } else if (c.outcome != Outcome::Connected && state.port != nullptr) {
        c.reason = state.port->osErrorText;
    }
    return c;
}

std::string ConnectionFailureText(const MeasurementState& state, const Connection& c,
                                  const std::string& path) {
    if (c.outcome == Outcome::BadPort) return c.reason;
    std::string reason = c.reason;
    if (reason.empty()) {
        switch (c.outcome) {
            case Outcome::HandshakeFailed:
                reason = "the instrument did not answer the handshake";
                break;
            case Outcome::LineSettingsFailed:
                reason = "the port refused the line settings";
                break;
            case Outcome::KeepsSending:
                reason = kKeepsSendingText;
                break;
            default:
                reason = "the port did not open";
                break;
        }
    }
    return state.portStatusText + " (" + path + "): " + reason;
}

std::string DefaultProfilePath() {
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    std::string config = xdg != nullptr ? xdg : "";
    // Relative values are to be ignored, as for every XDG variable.
    if (config.empty() || config.front() != '/') {
        const char* home = std::getenv("HOME");
        config = std::string(home != nullptr ? home : "") + "/.config";
    }
    return config + "/pelkor/pelkor.INI";
}
