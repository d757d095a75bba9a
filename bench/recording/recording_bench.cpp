// The overview of a whole recording, timed, for bench/recording/report.
//
//   recording_bench make FILE SECONDS     writes a 6000 samples/s, 10-bit FLAC
//                                         (a FILE ending in .raw: Pelkor's raw
//                                         stream recording of the same counts):
//                                         a 437 Hz tone with harmonics and noise
//   recording_bench overview FILE THREADS computes the overview as the dialog
//                                         will (N 8192, hop 7168: scipy's default
//                                         overlap of N/8), prints "seconds
//                                         peak_bytes blocks columns cpu_seconds"
//   recording_bench trend FILE THREADS    the same with every block's figures
//                                         and over-range count (the trend track)
#include <sys/resource.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "files/sound_file.h"
#include "measurement/stream_recorder.h"
#include "measurement/recording_overview.h"

namespace {

// Seconds of CPU this process has used, on every thread.
double CpuSeconds() {
    rusage use{};
    getrusage(RUSAGE_SELF, &use);
    return static_cast<double>(use.ru_utime.tv_sec + use.ru_stime.tv_sec) +
           static_cast<double>(use.ru_utime.tv_usec + use.ru_stime.tv_usec) * 1e-6;
}

long long PeakMemory() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) return std::stoll(line.substr(6)) * 1024;
    }
    return -1;
}

int Make(const std::string& path, long long seconds) {
    const bool raw = path.size() > 4 && path.compare(path.size() - 4, 4, ".raw") == 0;
    SoundSettings s;
    s.channel = 1;
    s.bits = 10;
    s.sampleRate = 6000;
    s.sampleCount = 8192;
    CSoundWriter writer;
    CStreamRecorder recorder;
    StreamFileHeader h;
    h.format.rateSelection = 12;
    h.format.sampleRate = 6000;
    h.format.sampleCount = 8192;
    h.format.resolution = 1;
    h.format.channel = 1;
    h.format.overlap = 75;
    h.format.hop = StreamHop(8192, 75);
    h.start = "2026-12-13T11:00:00.000Z";
    std::string error;
    if (raw ? !recorder.Open(path, h, &error)
            : !writer.Open(path, RecordingFormat::Flac, s, &error)) {
        std::fprintf(stderr, "recording_bench: %s\n", error.c_str());
        return 1;
    }
    std::vector<unsigned char> bytes;
    const long long total = seconds * 6000;
    std::vector<int> counts(65536);
    unsigned noise = 1;
    for (long long at = 0; at < total; at += 65536) {
        const int n = static_cast<int>(std::min<long long>(65536, total - at));
        for (int i = 0; i < n; ++i) {
            const double t = static_cast<double>(at + i) / 6000.0;
            noise = noise * 1103515245u + 12345u;
            const double v = 300 * std::sin(2 * M_PI * 437 * t) +
                             20 * std::sin(2 * M_PI * 874 * t) + ((noise >> 16) % 9) - 4.0;
            counts[i] = 512 + static_cast<int>(std::lround(v));
        }
        if (raw) {
            bytes.resize(static_cast<size_t>(2 * n));
            for (int i = 0; i < n; ++i) {
                bytes[2 * i] = static_cast<unsigned char>(counts[i] >> 8);
                bytes[2 * i + 1] = static_cast<unsigned char>(counts[i] & 0xFF);
            }
            recorder.OnStreamBytes(bytes.data(), 2 * n);
        } else if (!writer.WriteCounts(counts.data(), n)) {
            break;
        }
    }
    if (raw ? !recorder.Finish(StreamEnd::Stopped, &error) : !writer.Finish("stopped", &error)) {
        std::fprintf(stderr, "recording_bench: %s\n", error.c_str());
        return 1;
    }
    return 0;
}

int Overview(const std::string& path, int threads, bool trend) {
    OverviewSettings settings;
    settings.n = 8192;
    settings.hop = 7168;
    settings.threads = threads;
    settings.figures = trend;  // every block's figures and over-range count too
    RecordingOverview o;
    std::string error;
    const double cpu = CpuSeconds();
    const auto start = std::chrono::steady_clock::now();
    const OverviewEnd end = ComputeRecordingOverview(path, settings, &o, nullptr, &error);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double cpuSeconds = CpuSeconds() - cpu;
    if (end != OverviewEnd::Done) {
        std::fprintf(stderr, "recording_bench: %s\n", error.c_str());
        return 1;
    }
    long long measured = 0;  // blocks with a tone, and so with figures
    for (const OverviewBlockFigures& f : o.figures) measured += f.valid ? 1 : 0;
    if (trend && measured != o.blocks) {
        std::fprintf(stderr, "recording_bench: %lld of %lld blocks without figures\n",
                     o.blocks - measured, o.blocks);
        return 1;
    }
    std::printf("%.4f %lld %lld %d %.4f\n", seconds, PeakMemory(), o.blocks, o.columns, cpuSeconds);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "make" && argc == 4) return Make(argv[2], std::stoll(argv[3]));
    if (mode == "overview" && argc == 4) return Overview(argv[2], std::stoi(argv[3]), false);
    if (mode == "trend" && argc == 4) return Overview(argv[2], std::stoi(argv[3]), true);
    std::fprintf(stderr,
                 "usage: recording_bench make FILE SECONDS | overview FILE THREADS | "
                 "trend FILE THREADS\n");
    return 2;
}
