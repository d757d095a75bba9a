// The overview of a whole recording, timed, for bench/recording/report.
//
//   recording_bench make FILE SECONDS     writes a 6000 samples/s, 10-bit FLAC
//                                         (a FILE ending in .raw: Pelkor's raw
//                                         stream recording of the same counts):
//                                         a 437 Hz tone with harmonics and noise
//                                         (bench/tone_recording.h)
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

#include "bench/tone_recording.h"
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
    if (mode == "make" && argc == 4)
        return MakeToneRecording("recording_bench", argv[2], std::stoll(argv[3]));
    if (mode == "overview" && argc == 4) return Overview(argv[2], std::stoi(argv[3]), false);
    if (mode == "trend" && argc == 4) return Overview(argv[2], std::stoi(argv[3]), true);
    std::fprintf(stderr,
                 "usage: recording_bench make FILE SECONDS | overview FILE THREADS | "
                 "trend FILE THREADS\n");
    return 2;
}
