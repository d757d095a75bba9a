// Command line of pelkor-measure: parsed into options, checked against the
// instrument's tables before anything is opened or sent.
#pragma once

#include <string>
#include <vector>

#include "analysis/levels.h"
#include "cli/limits.h"
#include "cli/production_options.h"
#include "measurement/calibrated_record.h"

enum class CliSource { kNone, kPort, kDevice, kDemo, kInput };

struct CliOptions {
    CliSource source = CliSource::kNone;
    int comPort = 0;                   // --port COMn; 0 for --port PATH
    std::string devicePath;            // --device PATH, or the PATH of --port COMn=PATH
    std::string inputPath;             // --input FILE (the first, when several)
    std::vector<std::string> inputPaths;  // --input FILE...: every one given
    std::vector<std::string> signals;  // --signal CH:KIND:... (demo only), in order given
    std::string fault;                 // --fault NAME (demo only)

    // Settings; the defaults are those of a fresh profile and a new dialog.
    int rateIndex = 6;   // SampleRateTable position (1800 s/s)
    // --rate in samples/s: one of the table's, or for a text --input any from
    // 1 to 1000000 (rateIndex then keeps its default)
    int rateHz = 1800;
    int countIndex = 0;  // SampleCountTable position (128)
    int channel = 1;
    int resolution = 0;  // 0 = 8-bit, 1 = 10-bit
    int windowMode = 0;  // 0 = On, 1 = Off
    // Calibrated levels: --window's kind (on is blackman-harris, off is rect; the
    // chain itself keeps Blackman-Harris for the others), --unit, --gain,
    // --offset and --band.
    WindowKind windowKind = WindowKind::BlackmanHarris;
    LevelUnit unit = LevelUnit::Dbm;
    double gain = 1.0;
    double offset = 0.0;
    bool band = false;
    double bandFromHz = 0.0;
    double bandToHz = 0.0;
    bool unitGiven = false, gainGiven = false, offsetGiven = false;
    int averagingMode = 0;
    int cycles = 1;  // --count
    int intervalMs = 0;
    int streamSeconds = 0;  // --stream: stream this long instead of taking cycles
    int overlap = 0;        // --overlap, percent of N
    bool overlapGiven = false;
    // Which settings the command line gave (a replayed block brings its own).
    bool rateGiven = false, countGiven = false, channelGiven = false, bitsGiven = false;
    bool windowGiven = false, averageGiven = false, countOfCyclesGiven = false;

    std::string jsonPath;  // "-" is standard output
    std::string csvPath;
    std::string rawPath;  // --save-raw
    std::string recordPath;  // --record: with --stream, the stream as .wav, .flac or raw
    // Unattended streams: go on after a dropout (--reconnect, at most --max-gaps
    // of them; -1: any number), a new file every --split seconds, only the
    // newest --keep files.
    // --trend: one CSV row of figures per stream block (implies --metrics).
    std::string trendPath;
    bool reconnect = false;
    int maxGaps = -1;
    long long splitSeconds = 0;
    int keep = 0;
    bool metrics = false;
    std::vector<FigureLimit> limits;  // --limit, in the order given
    ProductionOptions production;  // --plan, --channels, masks, --junit, --log, --report, --summary
    bool listPorts = false;   // --list-ports: the ports, then exit
    std::string profilePath;  // --profile: where the COM database is kept
    // The channel's name: from the profile's calibration, or from a recording
    // replayed; kept in recordings and said in the settings record.
    std::string channelName;
    bool help = false;
    bool version = false;
};

// Parses args (without the program name). Returns false with *error naming the
// option, the value and what is allowed.
bool ParseArguments(const std::vector<std::string>& args, CliOptions* options, std::string* error);

// The --help text.
std::string UsageText();

// The calibrated levels the options ask for (--unit, --window, --gain,
// --offset, --band).
CalibratedRequest CalibratedRequestOf(const CliOptions& o);
// Anything beyond the original's view was asked for.
bool CalibrationAsked(const CliOptions& o);

