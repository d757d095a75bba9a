// The one record shared by the measurement cycle, the connection, the analysis
// and the operator interface, with the profile's keys; the instrument's tables
// are in protocol/.
#pragma once

#include <string>

#include "analysis/nominal.h"
#include "protocol/tables.h"

class CComPort;
class CComLink;
class CLineSettings;
class Profile;

// Profile section and keys, with their defaults.
inline constexpr const char* kProfileSection = "MyOrvanelAp";
inline constexpr const char* kKeySampleRate = "SampleRateSelection";
inline constexpr const char* kKeySampleCount = "NumSampleSelection";
inline constexpr const char* kKeyChannel = "ChannelSelection";
inline constexpr const char* kKeyComPort = "OrvanelComPort";
constexpr int kDefaultSampleRateIndex = 6;  // 1800 s/s
constexpr int kDefaultSampleCountIndex = 0; // 128
constexpr int kDefaultChannel = 1;
constexpr int kDefaultComPort = 3;

constexpr int kMinComPort = 1;
constexpr int kMaxComPort = 16;

struct MeasurementState {
    // Settings, bound to the dialog's controls.
    int sampleRate = 0;
    int sampleCount = 0;
    int channel = 0;
    int resolution = 0;     // 0 = 8-bit, 1 = 10-bit
    int averagingMode = 0;  // 0 = Off, 1 = On, 2 = "10"
    int windowMode = 0;     // 0 = On, 1 = Off
    int thdEnabled = 0;
    int runMode = 0;        // 0 = Stop, 1 = Run
    int comPort = 0;

    // Connection; only ConnectInstrument creates and deletes these.
    int connected = 0;
    int busy = 0;
    CComPort* port = nullptr;
    CComLink* link = nullptr;
    CLineSettings* lineSettings = nullptr;
    // Where the connection remembers a good port number; null remembers nothing.
    Profile* profile = nullptr;

    // Buffers; only the first N (or N/2 + 1) entries are used.
    double samples[kBufferSize] = {};
    double spectrum[kBufferSize] = {};
    double searchSpectrum[kBufferSize] = {};

    // Results of the peak search.
    int fundamentalBin = 0;
    double fundamentalLevel = 0.0;
    int harmonicBins[kPeakCount] = {};
    double harmonicLevels[kPeakCount] = {};
    double thdLevels[kPeakCount + 1] = {};

    // Texts shown in the dialog's read-only fields.
    std::string portStatusText;
    // Why the last connection attempt failed when the port itself did not (the
    // line keeps sending); empty otherwise. The status keeps its fixed text.
    std::string portProblemText;
    std::string fundamentalText;
    std::string amplitudeText;
    std::string thdText;
    std::string cursorText;
    std::string markerText;
};

// The application's instance; tests make their own.
extern MeasurementState measurementState;
