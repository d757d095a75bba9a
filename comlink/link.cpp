// CComLink, CLineSettings and CHandshakeSettings: timed I/O and settings
// snapshots over any CComPort.
#include "comlink/link.h"

#include <algorithm>
#include <cstdint>

#include "comlink/clock.h"

namespace {

// Compares as a signed 64-bit value, so a zero or negative timeoutMs counts as passed at the first
// look.
bool TimedOut(std::uint32_t start, int timeoutMs) {
    return static_cast<std::int64_t>(TicksSince(start)) >= timeoutMs;
}

}  // namespace

// These are placeholders until Attach: the saved values are replaced by the port's real settings
// in Snapshot.
CLineSettings::CLineSettings(CComLink* link)
    : baud(1200),
      parity('N'),
      dataBits(8),
      stopBits(1),
      savedBaud(1200),
      savedParity('N'),
      savedDataBits(8),
      savedStopBits(1) {
    if (link != nullptr) Attach(link);
}

// With a null link, port becomes null, and both Snapshot and Apply return CL_ERR_FAILED.
int CLineSettings::Attach(CComLink* link) {
    port = link != nullptr ? link->port : nullptr;
    Snapshot();
    return Apply();
}

int CLineSettings::Snapshot() {
    if (port == nullptr) return CL_ERR_FAILED;
    port->GetLineParams(savedBaud, savedParity, savedDataBits, savedStopBits);
    return 0;
}

int CLineSettings::Apply() {
    if (port == nullptr) return CL_ERR_FAILED;
    return port->SetLineParams(baud, parity, dataBits, stopBits) < 0 ? CL_ERR_FAILED : 0;
}

int CLineSettings::Set(int newBaud, char newParity, int newDataBits, int newStopBits) {
    baud = newBaud;
    parity = newParity;
    dataBits = newDataBits;
    stopBits = newStopBits;
    return Apply();
}

// With no port, restoring succeeds and does nothing, so a destructor can call it freely.
int CLineSettings::Restore() {
    if (port == nullptr) return 0;
    baud = savedBaud;
    parity = savedParity;
    dataBits = savedDataBits;
    stopBits = savedStopBits;
    return Apply();
}

// The port's current handshake becomes both the saved and the current value; a null port leaves
// them at their defaults.
CHandshakeSettings::CHandshakeSettings(CComLink* link)
    : port(link != nullptr ? link->port : nullptr) {
    if (port == nullptr) return;
    RefreshStatus();
    port->GetHandshake(savedType, savedKind);
    type = savedType;
    kind = savedKind;
}

int CHandshakeSettings::Set(int newType, int newKind) {
    type = newType;
    kind = newKind;
    if (port == nullptr) return CL_ERR_FAILED;
    return port->SetHandshake(type, kind);
}

int CHandshakeSettings::Restore() {
    return Set(savedType, savedKind);
}

void CHandshakeSettings::RefreshStatus() {
    if (port != nullptr) port->GetLineStatus(lineStatus);
}

// The settings objects record the port's own settings before any change, so the destructor can put
// them back. Attach first applies 1200 8N1, and Set then moves to 9600 8N1.
CComLink::CComLink(CComPort* p) : port(p) {
    // A port that failed keeps its error for CheckStatus; touch nothing else.
    if (port == nullptr || port->GetError() != 0) return;
    lineSettings = std::make_unique<CLineSettings>(this);
    lineSettings->Set(9600, 'N', 8, 1);
    handshake = std::make_unique<CHandshakeSettings>(this);
    port->SetHandshake(LINE_NONE, LINE_NONE);
}

// The handshake is restored before the line settings, which is the reverse of the construction
// order.
CComLink::~CComLink() {
    if (handshake) {
        handshake->Restore();
        handshake.reset();
    }
    if (lineSettings) {
        lineSettings->Restore();
        lineSettings.reset();
    }
}

// A terminating zero is written at bytes[total], so the buffer needs count + 1 bytes; a count of
// zero or less reads nothing.
int CComLink::Read(void* buffer, int count, int timeoutMs) {
    if (buffer == nullptr || port == nullptr) return 0;
    auto* bytes = static_cast<unsigned char*>(buffer);
    unsigned want = count > 0 ? static_cast<unsigned>(count) : 0;
    std::uint32_t start = ClockTickMs();
    bool lookedLate = TimedOut(start, timeoutMs);
    // A port that hands back more than asked would overrun the caller's buffer.
    unsigned total = std::min(port->Read(bytes, want), want);
    while (total < want) {
        // The deadline is judged by a look taken after it: a caller held up by
        // a loaded machine past it looks once more, without waiting, so bytes
        // that came within the timeout are never reported as none.
        const bool late = TimedOut(start, timeoutMs);
        // The loop stops only when the deadline has passed and the previous read was also taken
        // after it. Example: with a 100 ms timeout and a caller stalled until 150 ms, one more
        // read is taken before the loop gives up.
        if (late && lookedLate) break;
        if (!late) {
            // A negative result from Idle, such as a lost device, ends the wait with that code.
            int r = port->Idle();
            if (r < 0) return r;
        }
        lookedLate = TimedOut(start, timeoutMs);
        total += std::min(port->Read(bytes + total, want - total), want - total);
    }
    bytes[total] = 0;
    return static_cast<int>(total);
}

int CComLink::Write(const void* buffer, int count) {
    if (buffer == nullptr || count <= 0 || port == nullptr) return 0;
    return static_cast<int>(port->Write(buffer, static_cast<unsigned>(count)));
}

int CComLink::RxCount() {
    if (port == nullptr) return 0;
    PortQueueStatus status = {};
    // The mask of 1 is passed to the port as it stands.
    port->GetQueueStatus(status, 1);
    return status.rxCount;
}

int CComLink::SetQueueSizes(int rxSize, int xoffLimit) {
    if (port == nullptr) return CL_ERR_DEVICE;
    return port->SetQueues(rxSize, xoffLimit, 0);
}

int CComLink::CheckStatus(std::uint16_t& flagsOut) {
    flagsOut = 0;
    if (port == nullptr) return CL_ERR_DEVICE;
    // A pending port error is returned before the line flags are built.
    int e = port->TakeError();
    if (e != 0) return e;
    // A link over a port that had failed keeps no line-status copy to refresh.
    if (!handshake) return 0;
    handshake->RefreshStatus();
    std::uint16_t flags = 0;
    if (handshake->ParityError() != 0) flags |= ST_PARITY;
    if (handshake->FramingError() != 0) flags |= ST_FRAMING;
    if (handshake->RxOverflow() != 0) flags |= ST_RXOVERFLOW;
    if (handshake->Overrun() != 0) flags |= ST_OVERRUN;
    if (handshake->BreakDetected() != 0) flags |= ST_BREAK;
    flagsOut = flags;
    return 0;
}

int CComLink::ReadCharTimed(int timeoutMs) {
    if (port == nullptr) return CL_ERR_DEVICE;
    std::uint32_t start = ClockTickMs();
    bool lookedLate = TimedOut(start, timeoutMs);
    int r = port->ReadChar();
    if (r >= 0) return r;
    for (;;) {
        // As in Read: the timeout is told by a look taken after it.
        const bool late = TimedOut(start, timeoutMs);
        if (late && lookedLate) return CL_ERR_NODATA;
        if (!late) {
            r = port->Idle();
            if (r < 0) return r;
        }
        lookedLate = TimedOut(start, timeoutMs);
        r = port->ReadChar();
        if (r >= 0) return r;
    }
}

// After each character the link idles for charDelayMs; the write's result is returned unless Idle
// fails first.
int CComLink::WriteCharDelayed(unsigned char c) {
    if (port == nullptr) return CL_ERR_DEVICE;
    int result = port->WriteChar(c);
    if (charDelayMs == 0) return result;
    std::uint32_t start = ClockTickMs();
    while (!TimedOut(start, charDelayMs)) {
        int r = port->Idle();
        if (r < 0) return r;
    }
    return result;
}

int CComLink::Spare() {
    return CL_ERR_UNSUPPORTED;
}
