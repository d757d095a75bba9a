// The distortion figures against blocks whose figures are known in closed form:
// tones on and between bins in white noise of known realised power, converters
// of 8 and 10 bits judged by a least-squares sine fit of their own samples,
// known harmonics, averages of unlike blocks, and a harmonic aliased into the
// fundamental's lobe.
#include "analysis/distortion.h"

#include "analysis/real_fft.h"
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr int kN = 8192;
constexpr double kRate = 48000.0;

double Db(double ratio) {
    return 10.0 * std::log10(ratio);
}

struct Harmonic {
    int order;
    double dbc;  // amplitude against the fundamental's
};

// A sin(2 pi c i / n + 0.3) plus harmonics plus white noise of sigma (seeded).
std::vector<double> Tone(int n, double cycles, double amplitude, double sigma, unsigned seed,
                         const std::vector<Harmonic>& harmonics = {},
                         std::vector<double>* noise = nullptr) {
    std::mt19937_64 random(seed);
    std::normal_distribution<double> gauss(0.0, sigma);
    std::vector<double> x(n);
    if (noise != nullptr) noise->assign(n, 0.0);
    for (int i = 0; i < n; ++i) {
        x[i] = amplitude * std::sin(2 * kPi * cycles * i / n + 0.3);
        for (const Harmonic& h : harmonics) {
            x[i] += amplitude * std::pow(10.0, h.dbc / 20.0) *
                    std::sin(2 * kPi * h.order * cycles * i / n + 0.1 * h.order);
        }
        const double e = sigma > 0 ? gauss(random) : 0.0;
        x[i] += e;
        if (noise != nullptr) (*noise)[i] = e;
    }
    return x;
}

// Volts through a converter of bits (counts 0..top of 10 V), as the chain decodes them.
void Quantise(std::vector<double>& x, int bits) {
    const double top = bits == 8 ? 255.0 : 1023.0;
    for (double& v : x) {
        const double counts = std::clamp(std::round((v / 2.0 + 2.5) / 5.0 * top), 0.0, top);
        v = (counts * 5.0 / top - 2.5) * 2.0;
    }
}

double MeanSquare(const std::vector<double>& x) {
    double s = 0;
    for (double v : x) s += v * v;
    return s / static_cast<double>(x.size());
}

// Least-squares fit of a cos + b sin + d at the known frequency (three
// parameters): the fitted sine's mean square and the residual's.
struct SineFit {
    double sine = 0;
    double residual = 0;
    double SinadDb() const { return Db(sine / residual); }
};

SineFit FitSine(const std::vector<double>& x, double cycles) {
    const int n = static_cast<int>(x.size());
    double m[3][4] = {};
    for (int i = 0; i < n; ++i) {
        const double b[3] = {std::cos(2 * kPi * cycles * i / n), std::sin(2 * kPi * cycles * i / n),
                             1.0};
        for (int r = 0; r < 3; ++r) {
            for (int c = 0; c < 3; ++c) m[r][c] += b[r] * b[c];
            m[r][3] += b[r] * x[i];
        }
    }
    for (int p = 0; p < 3; ++p) {
        for (int r = 0; r < 3; ++r) {
            if (r == p) continue;
            const double f = m[r][p] / m[p][p];
            for (int c = 0; c < 4; ++c) m[r][c] -= f * m[p][c];
        }
    }
    const double a = m[0][3] / m[0][0], b = m[1][3] / m[1][1], d = m[2][3] / m[2][2];
    SineFit fit;
    fit.sine = (a * a + b * b) / 2.0;
    for (int i = 0; i < n; ++i) {
        const double e = x[i] - a * std::cos(2 * kPi * cycles * i / n) -
                         b * std::sin(2 * kPi * cycles * i / n) - d;
        fit.residual += e * e;
    }
    fit.residual /= n;
    return fit;
}

// A tone on a bin, half a bin and a third of a bin away; doubles and 8- and
// 10-bit converters. The truth: the sine fit of the very samples measured, and
// for doubles the realised noise power as well.
TEST(DistortionFigures, SineInNoiseReadsItsSinadWhereverItFalls) {
    struct Case {
        int bits;
        double offset;
    };
    std::vector<Case> cases;
    for (int bits : {0, 8, 10})
        for (double offset : {0.0, 0.5, 1.0 / 3.0}) cases.push_back({bits, offset});
    for (const Case& c : cases) {
        SCOPED_TRACE("bits " + std::to_string(c.bits) + ", offset " + std::to_string(c.offset));
        const double cycles = 1001 + c.offset;
        const double amplitude = c.bits == 0 ? 2.0 : 4.9;
        std::vector<double> noise;
        std::vector<double> x = Tone(kN, cycles, amplitude, 1e-3, 7, {}, &noise);
        if (c.bits != 0) Quantise(x, c.bits);
        const SineFit fit = FitSine(x, cycles);
        const DistortionMetrics m = MeasureDistortion(x.data(), kN, kRate, c.bits);
        ASSERT_TRUE(m.valid);
        EXPECT_NEAR(m.sinadDb, fit.SinadDb(), 0.5);
        EXPECT_NEAR(Db(m.fundamentalPower / fit.sine), 0.0, 0.02);
        EXPECT_NEAR(m.fundamentalFrequency, cycles * kRate / kN, 0.01 * kRate / kN);
        if (c.bits == 0) {
            EXPECT_NEAR(m.snrDb, Db(amplitude * amplitude / 2 / MeanSquare(noise)), 0.5);
            EXPECT_NEAR(m.snrDb, 63.0, 0.5);
        }
        EXPECT_FALSE(m.sinadBelowFloor);
        EXPECT_FALSE(m.mixed);
    }
}

// Doubles: 2nd at -60 dBc, 3rd at -70 dBc, THD sqrt(1e-6 + 1e-7) = 0.1049 %, SFDR
// 60.0 dB. 10 bits (half a step of dither, so the converter adds noise, not
// harmonics): -50 and -60 dBc, 0.3317 % and 50.0 dB, well above its floor.
TEST(DistortionFigures, KnownHarmonicsGiveTheirThdAndSfdr) {
    struct Case {
        int bits;
        double amplitude, sigma, second, third, thd, sfdr;
    } cases[] = {{0, 2.0, 1e-5, -60.0, -70.0, 0.1049, 60.0},
                 {10, 4.5, 0.005, -50.0, -60.0, 0.3317, 50.0}};
    for (const Case& c : cases) {
        for (double offset : {0.0, 0.5, 1.0 / 3.0, 0.25}) {
            SCOPED_TRACE("offset " + std::to_string(offset) + ", bits " + std::to_string(c.bits));
            const double cycles = 611 + offset;
            std::vector<double> x =
                Tone(kN, cycles, c.amplitude, c.sigma, 3, {{2, c.second}, {3, c.third}});
            if (c.bits != 0) Quantise(x, c.bits);
            const DistortionMetrics m = MeasureDistortion(x.data(), kN, kRate, c.bits);
            ASSERT_TRUE(m.valid);
            EXPECT_NEAR(m.thdPercent, c.thd, 0.03 * c.thd);
            EXPECT_NEAR(m.sfdrDb, c.sfdr, 0.5);
            EXPECT_NEAR(Db(m.harmonicPowers[0] / m.fundamentalPower), c.second, 0.3);
            EXPECT_NEAR(Db(m.harmonicPowers[1] / m.fundamentalPower), c.third, 0.3);
            EXPECT_NEAR(m.harmonicFrequencies[0], 2 * cycles * kRate / kN, 0.02);
            EXPECT_TRUE(m.harmonicMeasured[0] && m.harmonicMeasured[1]);
            EXPECT_FALSE(m.harmonicBelowFloor[0] || m.harmonicBelowFloor[1]);
            EXPECT_FALSE(m.thdBelowFloor);
            EXPECT_FALSE(m.mixed);
        }
    }
}

// The block given as its transform (the window applied as a sum of
// neighbours), with a DC offset the weighted mean must take out: the same
// truths as for its samples, the sine fit's level, SINAD and the known THD.
TEST(DistortionFigures, TheBlocksTransformReadsAsItsSamples) {
    struct Case {
        int n;
        double cycles, dc;
    } cases[] = {{kN, 611.25, 1.7}, {kN, 1001.5, -0.8}, {256, 19.3, 1.1}, {64, 10.5, 0.6}};
    for (const Case& c : cases) {
        SCOPED_TRACE("n " + std::to_string(c.n) + ", dc " + std::to_string(c.dc));
        std::vector<double> x = Tone(c.n, c.cycles, 1.5, 1e-4, 5, {{2, -50.0}, {3, -60.0}});
        for (double& v : x) v += c.dc;
        const SineFit fit = FitSine(x, c.cycles);
        std::vector<double> re(c.n / 2 + 1), im(c.n / 2 + 1);
        CRealDftPower transform;
        transform.Spectrum(x.data(), c.n, re.data(), im.data());
        CDistortionAnalysis a;
        ASSERT_TRUE(a.Configure(c.n, kRate, 0, nullptr));
        ASSERT_TRUE(a.AddSpectrum(re.data(), im.data(), 0));
        const DistortionMetrics m = a.Figures();
        ASSERT_TRUE(m.valid);
        EXPECT_NEAR(Db(m.fundamentalPower / fit.sine), 0.0, 0.02);
        EXPECT_NEAR(m.fundamentalFrequency, c.cycles * kRate / c.n, 0.01 * kRate / c.n);
        if (c.n == kN) {
            // 2nd at -50 dBc, 3rd at -60: THD sqrt(1e-5 + 1e-6) = 0.3317 %.
            EXPECT_NEAR(m.thdPercent, 0.3317, 0.01);
            EXPECT_NEAR(m.sinadDb, fit.SinadDb(), 0.5);
        }
        // As its samples read: the same figures to rounding.
        const DistortionMetrics direct = MeasureDistortion(x.data(), c.n, kRate, 0);
        EXPECT_NEAR(m.fundamentalPower, direct.fundamentalPower, 1e-12 * direct.fundamentalPower);
        EXPECT_NEAR(m.noisePower, direct.noisePower, 1e-6 * direct.noisePower);
        EXPECT_NEAR(m.harmonicPower, direct.harmonicPower, 1e-6 * direct.harmonicPower);
    }
}

// Power averages: nine noisy blocks and a clean one read the mean noise of the
// ten ("On"); "10" keeps the newest twenty blocks of its ring.
TEST(DistortionFigures, AveragedBlocksReadTheirMeanNoise) {
    struct Case {
        int mode;
        int blocks;
        int averaged;  // the newest blocks the average holds
    } cases[] = {{1, 10, 10}, {2, 25, 20}, {0, 3, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE("mode " + std::to_string(c.mode));
        CDistortionAnalysis a;
        std::string error;
        ASSERT_TRUE(a.Configure(kN, kRate, 0, &error)) << error;
        std::vector<double> noisePowers;
        for (int b = 0; b < c.blocks; ++b) {
            const double sigma = b % 10 == 9 ? 1e-4 : 0.2 + 0.02 * b;
            std::vector<double> noise;
            const std::vector<double> x = Tone(kN, 700.5, 2.0, sigma, 100 + b, {}, &noise);
            ASSERT_TRUE(a.AddBlock(x.data(), c.mode));
            noisePowers.push_back(MeanSquare(noise));
        }
        double mean = 0;
        for (int b = c.blocks - c.averaged; b < c.blocks; ++b) mean += noisePowers[b];
        mean /= c.averaged;
        const DistortionMetrics m = a.Figures();
        ASSERT_TRUE(m.valid);
        EXPECT_EQ(m.blocks, c.averaged);
        EXPECT_NEAR(m.snrDb, Db(2.0 / mean), 0.5);
        a.Clear();
        EXPECT_FALSE(a.Figures().valid);
    }
}

// Whatever blocks came before a clear, the blocks after it read as on a new
// analysis, bit for bit (the "On" sums start again from nothing).
TEST(DistortionFigures, AClearLeavesNothingOfTheBlocksBefore) {
    constexpr int n = 1024;
    const int before[][3] = {{1, 1, 1}, {0, 1, 2}, {2, 2, 0}, {0, 0, 0}};
    const int after[][3] = {{1, 1, 1}, {1, 0, 2}, {2, 1, 0}, {0, 1, 1}};
    for (const auto& first : before) {
        for (const auto& then : after) {
            CDistortionAnalysis reused, fresh;
            ASSERT_TRUE(reused.Configure(n, kRate, 10, nullptr));
            ASSERT_TRUE(fresh.Configure(n, kRate, 10, nullptr));
            for (int i = 0; i < 3; ++i)
                ASSERT_TRUE(reused.AddBlock(Tone(n, 91.5, 3.0, 0.1, i).data(), first[i]));
            reused.Clear();
            for (int i = 0; i < 3; ++i) {
                const std::vector<double> x = Tone(n, 40.25, 1.0, 1e-3, 10 + i, {{3, -40.0}});
                ASSERT_TRUE(reused.AddBlock(x.data(), then[i]));
                ASSERT_TRUE(fresh.AddBlock(x.data(), then[i]));
            }
            const DistortionMetrics a = reused.Figures(), b = fresh.Figures();
            ASSERT_TRUE(a.valid && b.valid);
            EXPECT_EQ(a.blocks, b.blocks);
            EXPECT_EQ(a.fundamentalPower, b.fundamentalPower);
            EXPECT_EQ(a.noisePower, b.noisePower);
            EXPECT_EQ(a.harmonicPower, b.harmonicPower);
            EXPECT_EQ(a.spurPower, b.spurPower);
        }
    }
}

// The 4th harmonic of 3275.5 cycles aliases to 3282: 6.5 bins from the
// fundamental. It is named and left out; THD is the 2nd's alone (0.1 %).
TEST(DistortionFigures, HarmonicAliasedIntoTheFundamentalsLobeIsNamedNotMixed) {
    const double cycles = 3275.5;
    const std::vector<double> x = Tone(kN, cycles, 2.0, 1e-5, 5, {{2, -60.0}, {4, -50.0}});
    const DistortionMetrics m = MeasureDistortion(x.data(), kN, kRate, 0);
    ASSERT_TRUE(m.valid);
    EXPECT_TRUE(m.mixed);
    EXPECT_TRUE(m.harmonicMixed[2]);
    EXPECT_FALSE(m.harmonicMeasured[2]);
    EXPECT_NEAR(m.harmonicFrequencies[2], (kN - (4 * cycles - kN)) * kRate / kN, 0.01);
    EXPECT_NEAR(m.thdPercent, 0.1, 0.003);
    EXPECT_NEAR(Db(m.fundamentalPower / 2.0), 0.0, 0.01);
}

// What the converter or the noise cannot resolve is a bound, not a number: no
// harmonic in noise, one within 6 dB of it, and doubles past their floor.
TEST(DistortionFigures, FiguresPastTheFloorAreMarked) {
    struct Case {
        const char* name;
        double sigma;
        std::vector<Harmonic> harmonics;
        bool thdBelow, harmonicBelow, snrBelow;
    } cases[] = {
        {"noise only", 1e-3, {}, true, true, false},
        {"2nd under the noise", 1e-3, {{2, -100.0}}, true, true, false},
        {"2nd well above", 1e-3, {{2, -40.0}}, false, false, false},
        {"doubles", 0.0, {}, true, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<double> x = Tone(kN, 501.5, 1.0, c.sigma, 9, c.harmonics);
        const DistortionMetrics m = MeasureDistortion(x.data(), kN, kRate, 0);
        ASSERT_TRUE(m.valid);
        EXPECT_EQ(m.thdBelowFloor, c.thdBelow);
        EXPECT_EQ(m.harmonicBelowFloor[0], c.harmonicBelow);
        EXPECT_EQ(m.snrBelowFloor, c.snrBelow);
        EXPECT_EQ(m.sinadBelowFloor, c.snrBelow);
        // The floor of THD is one harmonic 6 dB above the noise in its lobe.
        if (c.sigma > 0) {
            const double lobeNoise = c.sigma * c.sigma * 17 / (kN / 2);
            EXPECT_NEAR(m.thdFloorPercent, 100 * std::sqrt(4 * lobeNoise / 0.5), 0.003);
        }
    }
    // Quantisation: the floor of SNR is the step's (q^2 / 12) against the tone.
    std::vector<double> x = Tone(kN, 501.5, 4.9, 0.0, 1);
    Quantise(x, 8);
    const DistortionMetrics m = MeasureDistortion(x.data(), kN, kRate, 8);
    const double q = 10.0 / 255.0;
    EXPECT_NEAR(m.snrFloorDb, Db(4.9 * 4.9 / 2 / (q * q / 12)), 0.05);
}

// Short blocks: at 128 samples the lobes of the harmonics fill most of the
// band; those that fit are measured, and THD+N counts every entry outside the
// fundamental, so it reads true whether a harmonic was taken apart or not.
TEST(DistortionFigures, ShortBlocksReadTheirHarmonics) {
    const std::vector<double> x = Tone(128, 20.5, 1.0, 0.0, 1, {{2, -40.0}, {3, -46.0}});
    const DistortionMetrics m = MeasureDistortion(x.data(), 128, 1000.0, 0);
    ASSERT_TRUE(m.valid);
    const double truth = 100 * std::sqrt(1e-4 + std::pow(10.0, -4.6));
    EXPECT_TRUE(m.harmonicMeasured[0] && m.harmonicMeasured[1]);
    EXPECT_NEAR(m.thdPercent, truth, 0.03 * truth);
    EXPECT_NEAR(m.thdnPercent, truth, 0.03 * truth);
}

TEST(DistortionFigures, RefusesWhatItCannotMeasure) {
    CDistortionAnalysis a;
    std::string error;
    EXPECT_FALSE(a.Configure(1000, kRate, 0, &error));
    EXPECT_NE(error.find("power of two"), std::string::npos) << error;
    EXPECT_FALSE(a.Configure(1024, 0.0, 0, &error));
    EXPECT_FALSE(a.Configure(1024, kRate, 12, &error));
    EXPECT_FALSE(a.AddBlock(nullptr, 0));
    ASSERT_TRUE(a.Configure(1024, kRate, 8, &error));
    const std::vector<double> silence(1024, 0.0);
    EXPECT_FALSE(a.AddBlock(silence.data(), 3));
    ASSERT_TRUE(a.AddBlock(silence.data(), 0));
    EXPECT_FALSE(a.Figures().valid);  // no tone
}

}  // namespace
