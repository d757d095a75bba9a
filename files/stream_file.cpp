// The header of a recorded stream.
#include "files/stream_file.h"
#include "files/iso_time.h"

#include <algorithm>
#include <cstdio>
#include <iterator>

#include "files/header_fields.h"

namespace {

constexpr const char* kMagic = "pelkor-raw";

const char* AveragingName(int mode) {
    return mode == 0 ? "off" : mode == 1 ? "on" : "10";
}

// The end names a header may hold, "open" for a recording still running.
constexpr const char* kEndNames[] = {"open", "stopped", "refused", "timeout",
                                     "lost", "sending", "changed", "gap"};

bool SampleCountValid(int count) {
    return std::any_of(std::begin(SampleCountTable), std::end(SampleCountTable),
                       [count](const SampleCountEntry& e) { return e.count == count; });
}

}  // namespace

std::string FormatStreamHeader(const StreamFileHeader& h) {
    char line[kStreamHeaderLength + 1];
    const StreamFormat& f = h.format;
    int n =
        std::snprintf(line, sizeof line,
                      "%s 1 stream=1 rate=%d samples=%d channel=%d bits=%d window=%s "
                      "average=%s overlap=%d start=%s complete=%d end=%s bytes=%lld",
                      kMagic, f.sampleRate, f.sampleCount, f.channel, f.resolution == 1 ? 10 : 8,
                      h.windowMode == 0 ? "on" : "off", AveragingName(h.averagingMode), f.overlap,
                      h.start.c_str(), h.complete ? 1 : 0, h.end.c_str(), h.bytes);
    if (h.segment > 0 && n > 0 && n < kStreamHeaderLength) {
        n += std::snprintf(line + n, sizeof line - static_cast<size_t>(n),
                           " segment=%d first=%lld gap=%d", h.segment, h.firstSample,
                           h.gapBefore ? 1 : 0);
    }
    if (n < 0 || n > kStreamHeaderLength - 1) n = kStreamHeaderLength - 1;
    std::string out(line, static_cast<size_t>(n));
    out.resize(kStreamHeaderLength - 1, ' ');
    out += '\n';
    return out;
}

bool StreamOverlapValid(int percent) {
    return std::find(std::begin(kStreamOverlaps), std::end(kStreamOverlaps), percent) !=
           std::end(kStreamOverlaps);
}

std::string AllowedOverlaps() {
    std::string out;
    for (int o : kStreamOverlaps) out += (out.empty() ? "" : ", ") + std::to_string(o);
    return out;
}

int StreamHop(int n, int overlapPercent) {
    if (!SampleCountValid(n) || !StreamOverlapValid(overlapPercent)) return 0;
    return n * (100 - overlapPercent) / 100;
}

bool IsStreamHeader(const std::string& data) {
    const std::string prefix = std::string(kMagic) + " 1 stream=1 ";
    return data.compare(0, prefix.size(), prefix) == 0;
}

namespace {

bool ParseFields(const std::string& line, StreamFileHeader* h, std::string* why) {
    CHeaderFields fields;
    const bool segment = line.find(" segment=") != std::string::npos;
    if (!segment && !fields.Read(line, "not a recorded stream",
                                 {"stream", "rate", "samples", "channel", "bits", "window",
                                  "average", "overlap", "start", "complete", "end", "bytes"},
                                 why)) {
        return false;
    }
    if (segment && !fields.Read(line, "not a recorded stream",
                                {"stream", "rate", "samples", "channel", "bits", "window",
                                 "average", "overlap", "start", "complete", "end", "bytes",
                                 "segment", "first", "gap"},
                                why)) {
        return false;
    }
    if (fields["stream"] != "1") return (*why = "not a recorded stream", false);
    StreamFileHeader out;
    StreamFormat& f = out.format;
    long long v = 0;
    f.rateSelection = -1;
    for (int k = 0; k < kSampleRateCount; ++k) {
        if (ParseHeaderInt(fields["rate"], &v) && v == SampleRateTable[k].rate) f.rateSelection = k;
    }
    if (f.rateSelection < 0) {
        return (*why = "rate '" + fields["rate"] + "' is not a sample rate of the instrument",
                false);
    }
    f.sampleRate = SampleRateTable[f.rateSelection].rate;
    if (!ParseHeaderInt(fields["samples"], &v) || StreamHop(static_cast<int>(v), 0) == 0 ||
        v > kMaxSamples) {
        return (*why = "samples '" + fields["samples"] + "' is not a block size (128..8192)",
                false);
    }
    f.sampleCount = static_cast<int>(v);
    if (!ParseHeaderInt(fields["channel"], &v) || v < kMinChannel || v > kMaxChannel) {
        return (*why = "channel '" + fields["channel"] + "' is not 0..6", false);
    }
    f.channel = static_cast<int>(v);
    const std::string& bits = fields["bits"];
    if (bits != "8" && bits != "10") return (*why = "bits '" + bits + "' is not 8 or 10", false);
    f.resolution = bits == "10" ? 1 : 0;
    const std::string& window = fields["window"];
    if (window != "on" && window != "off") {
        return (*why = "window '" + window + "' is not on or off", false);
    }
    out.windowMode = window == "on" ? 0 : 1;
    const std::string& average = fields["average"];
    if (average != "off" && average != "on" && average != "10") {
        return (*why = "average '" + average + "' is not off, on or 10", false);
    }
    out.averagingMode = average == "off" ? 0 : average == "on" ? 1 : 2;
    if (!ParseHeaderInt(fields["overlap"], &v) || !StreamOverlapValid(static_cast<int>(v))) {
        return (*why = "overlap '" + fields["overlap"] + "' is not one of " + AllowedOverlaps(), false);
    }
    f.overlap = static_cast<int>(v);
    f.hop = StreamHop(f.sampleCount, f.overlap);
    out.start = LooksLikeIsoTime(fields["start"]) ? fields["start"] : std::string();
    const std::string& complete = fields["complete"];
    if (complete != "0" && complete != "1") {
        return (*why = "complete '" + complete + "' is not 0 or 1", false);
    }
    out.complete = complete == "1";
    out.end = fields["end"];
    bool known = false;
    for (const char* name : kEndNames) known = known || out.end == name;
    if (!known) return (*why = "end '" + out.end + "' is not a way a stream ends", false);
    if (!ParseHeaderInt(fields["bytes"], &out.bytes) || out.bytes < 0 ||
        out.bytes % (f.resolution + 1) != 0) {
        return (*why = "bytes '" + fields["bytes"] + "' is not a count of whole " + bits +
                       "-bit samples",
                false);
    }
    if (segment) {
        long long number = 0;
        if (!ParseHeaderInt(fields["segment"], &number) || number < 1 || number > 999999999) {
            return (*why = "segment '" + fields["segment"] + "' is not a segment number", false);
        }
        out.segment = static_cast<int>(number);
        if (!ParseHeaderInt(fields["first"], &out.firstSample) || out.firstSample < 0) {
            return (*why = "first '" + fields["first"] + "' is not a sample index", false);
        }
        const std::string& gap = fields["gap"];
        if (gap != "0" && gap != "1") return (*why = "gap '" + gap + "' is not 0 or 1", false);
        out.gapBefore = gap == "1";
    }
    *h = out;
    return true;
}

}  // namespace

bool ParseStreamHeader(const std::string& line, StreamFileHeader* h, std::string* why) {
    if (ParseFields(line, h, why)) return true;
    // The reason quotes the file's bytes.
    *why = PrintableHeaderText(*why);
    return false;
}
