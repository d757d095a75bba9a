// Any recording that pelkor-measure --input reads, as volts: saved blocks, a
// recorded raw stream, a text of volts, or a WAV/FLAC/AIFF file. For scripts
// (the Python module) that want the samples and not the analysis.
#pragma once

#include <string>
#include <vector>

struct RecordingSamples {
    std::string format;          // "blocks", "stream", "text", or the sound format ("WAV", ...)
    std::vector<double> volts;   // volts at the input, in order
    int sampleRate = 0;          // 0 when the file does not say (a text of volts)
    int channel = -1;            // -1 when the file does not say
    int bits = 0;                // 8 or 10 for the instrument's counts; 0 otherwise
    int sampleCount = 0;         // N of the blocks or stream (0 when none)
    bool complete = true;        // false for a recording flagged incomplete or cut short
    std::string start;           // UTC ISO 8601 start time, when the file has it
    double gain = 1.0;           // volts at the probe per volt at the input
    std::string unit = "V";
};

// Reads path whole. False with *error naming the path and what is wrong (the
// messages of --input). Saved blocks follow one another; every block must have
// the first block's rate and resolution.
bool ReadRecording(const std::string& path, RecordingSamples* recording, std::string* error);
