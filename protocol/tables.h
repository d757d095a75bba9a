// The instrument's tables: the rates and block sizes it offers, its command bytes
// and how its counts read as volts. Nothing of ours below this.
#pragma once

#include <string>

constexpr int kBufferSize = 9000;   // largest block is 8192 samples
constexpr int kMaxSamples = 8192;

struct SampleRateEntry {
    const char* label;
    int rate;          // samples per second
    char command;      // byte that selects the rate on the instrument
};

// Position in the "Sample Rate:" list -> rate and command byte (list order, not sorted).
inline constexpr SampleRateEntry SampleRateTable[] = {
    {"100s/s", 100, 'A'},   {"200s/s", 200, 'B'},   {"300s/s", 300, 'C'},
    {"500s/s", 500, 'D'},   {"1000s/s", 1000, 'E'}, {"1500s/s", 1500, 'F'},
    {"1800s/s", 1800, 'G'}, {"2000s/s", 2000, 'H'}, {"2500s/s", 2500, 'I'},
    {"3000s/s", 3000, 'J'}, {"4000s/s", 4000, 'K'}, {"5000s/s", 5000, 'L'},
    {"6000s/s", 6000, 'M'},
};
constexpr int kSampleRateCount = 13;

struct SampleCountEntry {
    const char* label;
    int count;  // N, samples per block
};

// Position in the "Number of Samples:" list -> N.
inline constexpr SampleCountEntry SampleCountTable[] = {
    {"128", 128},   {"256", 256},   {"512", 512},   {"1024", 1024},
    {"2048", 2048}, {"4096", 4096}, {"8192", 8192},
};
constexpr int kSampleCountCount = 7;

// "100, 200, ... 6000" and "128, 256, ... 8192", for messages.
inline std::string AllowedRates() {
    std::string out;
    for (const SampleRateEntry& e : SampleRateTable) out += (out.empty() ? "" : ", ") + std::to_string(e.rate);
    return out;
}
inline std::string AllowedCounts() {
    std::string out;
    for (const SampleCountEntry& e : SampleCountTable) out += (out.empty() ? "" : ", ") + std::to_string(e.count);
    return out;
}

constexpr int kMinChannel = 0;
constexpr int kMaxChannel = 6;

// Byte sent before the channel byte. Channels 2..6 use 'j'..'n'; channels 0 and 1
// continue that sequence downwards with 'h' and 'i' (the instrument ignores the
// prefix and the following channel byte selects the channel).
constexpr char ChannelPrefixByte(int channel) { return static_cast<char>('h' + channel); }
constexpr char ChannelByte(int channel) { return static_cast<char>('0' + channel); }

constexpr char kResolutionBytes[2] = {'Q', 'R'};  // 8-bit, 10-bit
constexpr char kConfigEndByte = 'S';
constexpr char kStartStopByte = '8';
constexpr char kSpeedChangeByte = '9';
constexpr char kHandshakeRequest = 'P';
constexpr char kHandshakeReply = 'Q';

// Counts to volts (0..5 V), then (v - 2.5) x 2 maps to the -5..+5 V input range.
constexpr double kVoltsPerCount8 = 5.0 / 255.0;
constexpr double kVoltsPerCount10 = 5.0 / 1023.0;
constexpr double ScaleToInput(double volts) { return (volts - 2.5) * 2.0; }
