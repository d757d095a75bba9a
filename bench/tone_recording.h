// The long recording the replay and recording benchmarks read: 6000 samples/s,
// 10 bits, a 437 Hz tone with its second harmonic and a little noise, recorded as
// a stream of blocks of 8192 at 75 % overlap, averaging off. The same counts
// every time, whatever the format.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "measurement/sound_recorder.h"

// Writes SECONDS of it to path: Pelkor's raw stream recording, or its WAV or FLAC
// by the name's ending. 0 when done; 1, with the reason on stderr after `tool`,
// when it could not be written.
inline int MakeToneRecording(const char* tool, const std::string& path, long long seconds) {
    StreamFileHeader h;
    h.format.rateSelection = 12;
    h.format.sampleRate = 6000;
    h.format.sampleCount = 8192;
    h.format.resolution = 1;
    h.format.channel = 1;
    h.format.overlap = 75;
    h.format.hop = StreamHop(8192, 75);
    h.start = "2026-12-13T11:00:00.000Z";
    CFormatRecorder recorder;
    std::string error;
    if (!recorder.Open(path, RecordingFormatOf(path), h, &error)) {
        std::fprintf(stderr, "%s: %s\n", tool, error.c_str());
        return 1;
    }
    const long long total = seconds * h.format.sampleRate;
    std::vector<unsigned char> bytes(2 * 65536);
    unsigned noise = 1;
    for (long long at = 0; at < total; at += 65536) {
        const int n = static_cast<int>(std::min<long long>(65536, total - at));
        for (int i = 0; i < n; ++i) {
            const double t = static_cast<double>(at + i) / h.format.sampleRate;
            noise = noise * 1103515245u + 12345u;
            const double v = 300 * std::sin(2 * M_PI * 437 * t) +
                             20 * std::sin(2 * M_PI * 874 * t) + ((noise >> 16) % 9) - 4.0;
            const int count = 512 + static_cast<int>(std::lround(v));
            bytes[2 * i] = static_cast<unsigned char>(count >> 8);
            bytes[2 * i + 1] = static_cast<unsigned char>(count & 0xFF);
        }
        recorder.OnStreamBytes(bytes.data(), 2 * n);
    }
    if (!recorder.Finish(StreamEnd::Stopped, &error)) {
        std::fprintf(stderr, "%s: %s\n", tool, error.c_str());
        return 1;
    }
    return 0;
}
