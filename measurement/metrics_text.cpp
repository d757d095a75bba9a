/*
 * Turns DistortionMetrics into display strings shared by the console and the dialog.
 * FormatMetricsFigures builds the six headline figures and replaces any figure below its noise
 * floor with a bound. FormatMetricsLine and FormatDistortionReport combine those figures with the
 * fundamental, the method and the per-harmonic rows from FormatHarmonicRows. Invalid metrics give
 * fixed "not available" or "-" texts instead of numbers.
 */
#include "measurement/metrics_text.h"

#include <algorithm>
#include <cmath>

#include "analysis/distortion.h"
#include "files/number_text.h"

namespace {

// Every number through FixedText: the same '.' in the dialog (whose toolkit
// takes the locale from the environment) as on the console.
std::string Db(double v) {
    return FixedText(v, 2) + " dB";
}

}  // namespace

std::vector<MetricsFigure> FormatMetricsFigures(const DistortionMetrics& m) {
    if (!m.valid) return {};
    // A figure past its floor is a bound: "<0.0020 %", ">150.00 dB".
    const double thdFloorDb = 20.0 * std::log10(std::max(m.thdFloorPercent, 1e-300) / 100.0);
    const std::string thd =
        m.thdBelowFloor ? "<" + FixedText(m.thdFloorPercent, 4) + " % (<" + Db(thdFloorDb) + ")"
                        : FixedText(m.thdPercent, 4) + " % (" + Db(m.thdDb) + ")";
    const double sinadFloor = m.snrFloorDb;
    // Below the floor, the SNR floor is shown as a THD+N bound in both units. For example, 100 dB
    // gives 100·10^-5 = "<0.0010 % (<-100.00 dB)".
    const std::string thdn = m.sinadBelowFloor
                                 ? "<" + FixedText(100.0 * std::pow(10.0, -sinadFloor / 20.0), 4) +
                                       " % (<" + Db(-sinadFloor) + ")"
                                 : FixedText(m.thdnPercent, 4) + " % (" + Db(m.thdnDb) + ")";
    return {
        {"THD(2..10)", thd + (m.mixed ? " (a harmonic in the fundamental's lobe left out)" : "")},
        {"THD+N", thdn},
        {"SINAD", m.sinadBelowFloor ? ">" + Db(sinadFloor) : Db(m.sinadDb)},
        {"SNR", m.snrBelowFloor ? ">" + Db(m.snrFloorDb) : Db(m.snrDb)},
        {"ENOB",
         m.sinadBelowFloor ? ">" + FixedText((sinadFloor - 1.76) / 6.02, 2) : FixedText(m.enob, 2)},
        {"SFDR", m.sfdrBelowFloor ? ">" + Db(m.sfdrFloorDb) : Db(m.sfdrDb)},
    };
}

std::string FormatMetricsLine(const DistortionMetrics& m) {
    if (!m.valid) return "  distortion figures not available\n";
    std::string line;
    for (const MetricsFigure& f : FormatMetricsFigures(m)) line += "  " + f.name + ": " + f.value;
    return line + "\n";
}

std::vector<HarmonicRowText> FormatHarmonicRows(const DistortionMetrics& m, int sampleRate, int n) {
    std::vector<HarmonicRowText> rows;
    // The n <= 0 guard keeps the bin-to-Hz division below from dividing by zero.
    if (!m.valid || n <= 0) return rows;
    for (int h = 0; h < kHarmonicCount; ++h) {
        HarmonicRowText row;
        row.order = h + 2;
        // Without mean squares, the frequency comes from the bin: for example, bin 100 at 10000 Hz
        // with n = 1000 gives "1000.00 Hz".
        row.frequency =
            FixedText(m.meanSquares ? m.harmonicFrequencies[h]
                                    : static_cast<double>(m.harmonicBins[h]) * sampleRate / n,
                      2) +
            " Hz";
        // This is a power ratio, so dBc uses 10·log10 and the amplitude percent uses the square
        // root. For example, 1e-6 gives "-60.00" dBc and "0.1000" %.
        const double ratio = m.harmonicPowers[h] / m.fundamentalPower;
        // The branches are tried in order. Any case that sets nothing leaves the row's "-"
        // defaults in place.
        if (m.meanSquares && m.harmonicMixed[h]) {
            row.dbc = "in lobe";  // it lies in the fundamental's lobe: not told apart
        } else if (m.meanSquares && m.harmonicMeasured[h] && m.harmonicBelowFloor[h]) {
            const double floor = m.harmonicFloorPower / m.fundamentalPower;
            row.dbc = "<" + FixedText(10.0 * std::log10(floor), 2);
            row.percent = "<" + FixedText(100.0 * std::sqrt(floor), 4);
        } else if (m.meanSquares && !m.harmonicMeasured[h]) {
            // Left in the noise: too few bins for its lobe.
        } else if (m.harmonicPowers[h] > 0 && std::isfinite(ratio)) {
            // A harmonic whose entries all belong to an earlier group has no figure ("-").
            row.dbc = FixedText(10.0 * std::log10(ratio), 2);
            row.percent = FixedText(100.0 * std::sqrt(ratio), 4);
        }
        rows.push_back(row);
    }
    return rows;
}

std::string FormatFundamentalFrequency(const DistortionMetrics& m) {
    return m.valid ? FixedText(m.fundamentalFrequency, 3) + " Hz" : std::string("-");
}

std::string FormatFundamentalLevel(const DistortionMetrics& m) {
    return m.valid ? FixedText(m.fundamentalLevel, 1) + " dBm" : std::string("-");
}

std::string FormatDistortionMethod(const DistortionMetrics& m) {
    if (!m.valid || !m.meanSquares) return "-";
    // One block reads "1 block"; any other count reads "N blocks power-averaged".
    return std::string(kDistortionMethod) + "; " + std::to_string(m.blocks) +
           (m.blocks == 1 ? " block" : " blocks power-averaged");
}

std::string FormatDistortionReport(const DistortionMetrics& m, int sampleRate, int n) {
    if (!m.valid) return "Distortion figures: not available\n";
    std::string out =
        "Fundamental: " + FormatFundamentalFrequency(m) + ", " + FormatFundamentalLevel(m) + "\n";
    // The method line appears only for lobe-excluding figures, because FormatDistortionMethod
    // gives "-" otherwise.
    if (m.meanSquares) out += "Method: " + FormatDistortionMethod(m) + "\n";
    for (const MetricsFigure& f : FormatMetricsFigures(m)) out += f.name + ": " + f.value + "\n";
    out += "Harmonic\tFrequency\tdBc\t%\n";
    for (const HarmonicRowText& r : FormatHarmonicRows(m, sampleRate, n)) {
        out +=
            std::to_string(r.order) + "\t" + r.frequency + "\t" + r.dbc + "\t" + r.percent + "\n";
    }
    return out;
}
