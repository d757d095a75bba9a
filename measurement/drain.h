// Discarding what the instrument sends, with a bound.
//
// A drain reads what is waiting, in blocks, and ends when a one-byte read
// brings nothing within its timeout: the line is quiet, and a quiet line is
// drained exactly so. A line that never goes quiet (noise more often than the
// read timeout, or an instrument that ignores the stop byte) would hold such a
// loop for ever, so every drain also ends once the line has not gone quiet
// kDrainLimitMs after the backlog, or kDrainLimitBytes have come after it,
// whichever is first, and says so; the caller then tells the operator
// kKeepsSendingText. The backlog (what waits when the drain begins) is not
// chatter: it was sent before, and it goes in a few reads whatever its size.
// Nor are leftovers that follow it at once; only bytes that go on arriving are.
//
// Used by the cycle (before the configuration, before the start byte, after the
// stop byte), by the connection, and wherever else a stream of the instrument
// has to be ended.
#pragma once

#include "measurement/measurement.h"

// Nothing the instrument is asked for takes longer to discard than this.
constexpr int kDrainLimitMs = 2000;
// An instrument that has stopped may still have a whole receive queue (48000
// bytes) on its way, and such leftovers come faster than the line itself
// (from a buffer, not from the wire); a line that keeps sending brings at most
// 12800 bytes a second. Beyond both together the line is not draining.
constexpr int kDrainLimitBytes = 48000 + kDrainLimitMs / 1000 * 12800;
// The largest discard read.
constexpr int kDrainChunk = 4096;

inline constexpr const char* kKeepsSendingText = "The instrument keeps sending; check the line.";

enum class DrainEnd {
    Quiet,         // a read timed out: nothing more is waiting
    KeepsSending,  // the time or byte bound came first
    Lost,          // the link reported an error, or there is no link
};

struct DrainSettings {
    int readTimeoutMs = 20;         // of each read; a read that brings nothing ends it
    int pauseMs = 0;                // a pause before each read
    MeasurementUi* pump = nullptr;  // when set, PumpMessages() before each read
    int limitMs = kDrainLimitMs;    // on the library's clock, from the end of the backlog
    int limitBytes = kDrainLimitBytes;  // after the backlog
    // How long reads must bring nothing, in a row, before the line counts as
    // quiet; 0: the first empty read. A stream's end asks for more than one
    // read's worth, so a sender stalled for a moment (a loaded machine) is not
    // taken for one that stopped.
    int quietMs = 0;
};

struct DrainResult {
    DrainEnd end = DrainEnd::Quiet;
    int bytes = 0;  // discarded
};

// Reads and discards through state.link as it stands at each read (a handler
// dispatched by the pump may replace or remove the connection). At least one
// read is made. Never returns a byte count from an error: an error or a missing
// link ends it as DrainEnd::Lost.
DrainResult DrainLink(MeasurementState& state, const DrainSettings& settings);
