/*
 * Computes a forward radix-2 DFT in place on split real and imaginary arrays. CFftPlan::Plan
 * builds, once per length, a bit-reversal table, the swap pairs taken from it, and one twiddle
 * table that holds every stage's factors. Forward permutes through the swap pairs and
 * ForwardOfReal through a gather of the real input; both then pass that table to ButterflyStages.
 * ButterflyStages runs stages 1 and 2 fused on runs of four, then two stages per pass, then any
 * last odd stage, so one pass over the data covers two stages. Forward and ForwardOfReal rebuild
 * the tables through a non-const Plan, so a plan belongs to one caller at a time.
 */
#include "analysis/fft.h"

#include <cmath>
#include <utility>

#include "analysis/butterflies.h"
#include "analysis/wide_vectors.h"
#include "protocol/tables.h"

namespace {

// One butterfly: T = U x b, b = a - T, a = a + T.
inline void Butterfly(double& aRe, double& aIm, double& bRe, double& bIm, double uRe, double uIm) {
    // T is the complex product U·b written out. b takes a − T before a is overwritten, so the
    // order of the last four assignments matters.
    const double tRe = uRe * bRe - uIm * bIm;
    const double tIm = uRe * bIm + uIm * bRe;
    bRe = aRe - tRe;
    bIm = aIm - tIm;
    aRe = aRe + tRe;
    aIm = aIm + tIm;
}

// One stage on one run of 2*le1 entries: pairs (g, g+le1) with twiddle u[g].
inline void OneStage(double* __restrict aRe, double* __restrict bRe, double* __restrict aIm,
                     double* __restrict bIm, const double* __restrict uRe,
                     const double* __restrict uIm, int le1) {
    // aRe/aIm and bRe/bIm point le1 apart within the run, and u points at the stage's table offset
    // le1 − 1, so butterfly g of the run uses twiddle g.
    for (int g = 0; g < le1; ++g) Butterfly(aRe[g], aIm[g], bRe[g], bIm[g], uRe[g], uIm[g]);
}

// Stages s and s+1 on one run of 4*le1 entries: stage s pairs (g, g+le1) and
// (g+2le1, g+3le1) with twiddle u[g], stage s+1 pairs (g, g+2le1) with v[g] and
// (g+le1, g+3le1) with w[g] = v[g+le1].
inline void TwoStages(double* __restrict r0, double* __restrict r1, double* __restrict r2,
                      double* __restrict r3, double* __restrict i0, double* __restrict i1,
                      double* __restrict i2, double* __restrict i3, const double* __restrict uRe,
                      const double* __restrict uIm, const double* __restrict vRe,
                      const double* __restrict vIm, const double* __restrict wRe,
                      const double* __restrict wIm, int le1) {
    // Each g loads four entries once, applies both stages in registers and stores once. Stage
    // s+1's pair (g, g+2le1) needs stage s's results at g and g+2le1, and both are held here.
    for (int g = 0; g < le1; ++g) {
        double a0 = r0[g], a1 = r1[g], a2 = r2[g], a3 = r3[g];
        double b0 = i0[g], b1 = i1[g], b2 = i2[g], b3 = i3[g];
        Butterfly(a0, b0, a1, b1, uRe[g], uIm[g]);
        Butterfly(a2, b2, a3, b3, uRe[g], uIm[g]);
        Butterfly(a0, b0, a2, b2, vRe[g], vIm[g]);
        Butterfly(a1, b1, a3, b3, wRe[g], wIm[g]);
        r0[g] = a0, r1[g] = a1, r2[g] = a2, r3[g] = a3;
        i0[g] = b0, i1[g] = b1, i2[g] = b2, i3[g] = b3;
    }
}

}  // namespace

// Within a stage the butterflies are independent, so they may run group by
// group over contiguous entries instead of twiddle by twiddle; the first two
// stages run together on each run of four entries.
PELKOR_WIDE_VECTORS static void ButterflyStages(double* re, double* im, int n,
                                                const double* twRe, const double* twIm,
                                                int stages, int firstStage) {
    int stage = firstStage;
    // Stage 1 reads table entry 0 and stage 2 reads entries 1..2, the same entries and the same
    // butterfly order as the general path, so the fused form gives the same numbers. It needs n to
    // be a multiple of 4, which stages >= 2 ensures; a firstStage other than 1 skips it.
    if (stage == 1 && stages >= 2) {
        const double u0Re = twRe[0], u0Im = twIm[0];  // stage 1
        const double v0Re = twRe[1], v0Im = twIm[1];  // stage 2
        const double v1Re = twRe[2], v1Im = twIm[2];
        for (int base = 0; base < n; base += 4) {
            double r0 = re[base], r1 = re[base + 1], r2 = re[base + 2], r3 = re[base + 3];
            double i0 = im[base], i1 = im[base + 1], i2 = im[base + 2], i3 = im[base + 3];
            Butterfly(r0, i0, r1, i1, u0Re, u0Im);
            Butterfly(r2, i2, r3, i3, u0Re, u0Im);
            Butterfly(r0, i0, r2, i2, v0Re, v0Im);
            Butterfly(r1, i1, r3, i3, v1Re, v1Im);
            re[base] = r0, re[base + 1] = r1, re[base + 2] = r2, re[base + 3] = r3;
            im[base] = i0, im[base + 1] = i1, im[base + 2] = i2, im[base + 3] = i3;
        }
        stage = 3;
    }
    // Two stages per pass over the data.
    for (; stage + 1 <= stages; stage += 2) {
        const int le1 = 1 << (stage - 1);
        const double* __restrict uRe = twRe + le1 - 1;
        const double* __restrict uIm = twIm + le1 - 1;
        const double* __restrict vRe = twRe + 2 * le1 - 1;
        const double* __restrict vIm = twIm + 2 * le1 - 1;
        for (int base = 0; base < n; base += 4 * le1)
            TwoStages(re + base, re + base + le1, re + base + 2 * le1, re + base + 3 * le1,
                      im + base, im + base + le1, im + base + 2 * le1, im + base + 3 * le1, uRe,
                      uIm, vRe, vIm, vRe + le1, vIm + le1, le1);
    }
    // Reached only when one stage is left over. Example n = 8: stages 1 and 2 run fused, then
    // stage 3 runs alone with le1 = 4. For n = 1 stages is 0 and nothing runs.
    if (stage == stages) {
        const int le1 = 1 << (stage - 1);
        for (int base = 0; base < n; base += 2 * le1)
            OneStage(re + base, re + base + le1, im + base, im + base + le1, twRe + le1 - 1,
                     twIm + le1 - 1, le1);
    }
}

// Other files call this plain entry: clang binds a cloned function's CPU
// dispatch only inside the file that defines it.
void RadixTwoButterflies(double* re, double* im, int n, const double* twRe, const double* twIm,
                         int stages, int firstStage) {
    ButterflyStages(re, im, n, twRe, twIm, stages, firstStage);
}

bool IsTransformLength(int n) {
    // n & (n − 1) clears the lowest set bit, so it is zero only for a power of two; n >= 1 keeps 0
    // out.
    return n >= 1 && n <= kMaxSamples && (n & (n - 1)) == 0;
}

void CFftPlan::Plan(int n) {
    // An unchanged length keeps the tables, so a repeated call costs only this comparison.
    if (n == length_) return;
    reversed_.assign(static_cast<size_t>(n), 0);
    swapLow_.clear();
    swapHigh_.clear();
    twiddleRe_.assign(static_cast<size_t>(n), 0.0);
    twiddleIm_.assign(static_cast<size_t>(n), 0.0);

    int j = 0;
    // Counter form: j is i with its log2(n) bits reversed, advanced by adding 1 at the top bit and
    // carrying downward; n = 8 gives 0,4,2,6,1,5,3,7. Only pairs with i < j are recorded, so each
    // swap happens once and fixed points are skipped.
    for (int i = 0; i < n - 1; ++i) {
        reversed_[i] = j;
        if (i < j) {
            swapLow_.push_back(i);
            swapHigh_.push_back(j);
        }
        int k = n / 2;
        while (k <= j) {
            j -= k;
            k /= 2;
        }
        j += k;
    }
    // The loop stops before i = n − 1, whose reversal (all bits set) j holds by then; for n = 1
    // this writes 0.
    reversed_[n - 1] = j;

    // The 0.1 absorbs a quotient that rounds just below the integer log2(n) before the cast
    // truncates it.
    stages_ = static_cast<int>(std::log10(static_cast<double>(n)) / std::log10(2.0) + 0.1);
    const double pi = 4.0 * std::atan(1.0);
    for (int stage = 1; stage <= stages_; ++stage) {
        // Stage s uses w^g with w = e^(−i pi/le1), stored from offset le1 − 1. For n = 8 that is
        // entry 0 for stage 1, entries 1..2 for stage 2 and entries 3..6 for stage 3, n − 1
        // entries in all. Each factor is the previous one times w, so rounding grows along g, and
        // the butterflies use these values rather than exact cosines.
        const int le = static_cast<int>(std::pow(2.0, stage));
        const int le1 = le / 2;
        const double wRe = std::cos(pi / le1);
        const double wIm = -std::sin(pi / le1);
        double uRe = 1.0;
        double uIm = 0.0;
        for (int g = 0; g < le1; ++g) {
            twiddleRe_[le1 - 1 + g] = uRe;
            twiddleIm_[le1 - 1 + g] = uIm;
            const double nextRe = wRe * uRe - wIm * uIm;
            const double nextIm = uIm * wRe + wIm * uRe;
            uRe = nextRe;
            uIm = nextIm;
        }
    }
    length_ = n;
}

void CFftPlan::Forward(double* re, double* im, int n) {
    Plan(n);
    const size_t swaps = swapLow_.size();
    // Swapping each recorded pair once applies the bit-reversal permutation in place.
    for (size_t s = 0; s < swaps; ++s) {
        std::swap(re[swapLow_[s]], re[swapHigh_[s]]);
        std::swap(im[swapLow_[s]], im[swapHigh_[s]]);
    }
    ButterflyStages(re, im, n, twiddleRe_.data(), twiddleIm_.data(), stages_, 1);
}

void CFftPlan::ForwardOfReal(const double* samples, double* re, double* im, int n) {
    Plan(n);
    const int* reversed = reversed_.data();
    // Bit reversal is its own inverse, so gathering samples[reversed[i]] into i places the same
    // data the swaps would, without writing samples. This only holds if samples does not share
    // storage with re.
    for (int i = 0; i < n; ++i) {
        re[i] = samples[reversed[i]];
        im[i] = 0.0;
    }
    ButterflyStages(re, im, n, twiddleRe_.data(), twiddleIm_.data(), stages_, 1);
}

void ForwardFft(double* re, double* im, int n) {
    // A plan made per call rebuilds its tables, cos/sin pairs and recurrences included, every
    // time.
    CFftPlan plan;
    plan.Forward(re, im, n);
}

void ForwardFftOfReal(const double* samples, double* re, double* im, int n) {
    CFftPlan plan;
    plan.ForwardOfReal(samples, re, im, n);
}
