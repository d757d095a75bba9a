// The block shown as a waveform: each sample's volts at the probe (the
// channel's gain and offset applied to the converter's volts), the rails in
// the same volts, and which samples sit at a rail. Plain data, no widget.
#pragma once

#include <vector>

#include "analysis/levels.h"

struct Waveform {
    double sampleRate = 0.0;
    std::vector<double> volts;    // at the probe, one per sample
    std::vector<int> railSamples;  // indices of the samples at either rail, ascending
    double lowRail = 0.0;          // volts at the probe of the converter's ends
    double highRail = 0.0;
};

// The block as the instrument sent it, n samples of one byte (8 bits) or two
// (10 bits, high byte first). A null block or n <= 0 gives an empty waveform.
Waveform WaveformOf(const unsigned char* block, int n, bool tenBits, double sampleRate,
                    const ChannelCalibration& calibration);

// The view of a waveform: a span of time and of volts.
struct WaveformView {
    double fromSeconds = 0.0;
    double toSeconds = 0.0;
    double bottomVolts = 0.0;
    double topVolts = 0.0;
};

// The whole block in time, both rails with a little room in volts.
WaveformView WholeWaveform(const Waveform& w);
// view scaled by factor (< 1 zooms in) about the time t, kept inside the block
// and no shorter than 4 samples.
WaveformView ZoomWaveform(const Waveform& w, const WaveformView& view, double t, double factor);
// view moved by seconds, kept inside the block.
WaveformView PanWaveform(const Waveform& w, const WaveformView& view, double seconds);
