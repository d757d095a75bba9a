// The constants of the original chain, defined once: the nominal "dBm" scale,
// the Blackman-Harris window and the number of further peaks.
#pragma once

// The level stage's amplitude floor (so a power floor of 1e-28, -280 dB), the
// fixed offset of the "dBm" scale and the floor of every displayed level.
constexpr double kAmplitudeFloor = 1e-14;
constexpr double kNominalPowerFloor = kAmplitudeFloor * kAmplitudeFloor;
constexpr double kNominalOffset = 11.0;
constexpr double kNominalFloor = -179.9;

// 4-term Blackman-Harris coefficients (-92 dB side lobes), F. J. Harris, "On the
// use of windows for harmonic analysis with the discrete Fourier transform",
// Proc. IEEE 66(1), 1978: w = a0 - a1 cos t + a2 cos 2t - a3 cos 3t.
inline constexpr double kBlackmanHarris[4] = {0.35875, 0.48829, 0.14128, 0.01168};

// Slots of the ring that averaging "10" keeps.
constexpr int kAverageRingSlots = 20;

// Further peaks the search looks for above the fundamental.
constexpr int kPeakCount = 5;

// Weight i of the periodic n-point Blackman-Harris window (t = i x 2 pi / n),
// as ApplyHarrisWindow multiplies by.
double HarrisWeight(int i, int n);
