/*
 * Keeps max-hold, min-hold and reference copies of a spectrum, and draws them along with a legend
 * and CSV columns for them. Accumulate folds each new block into the enabled max and min holds,
 * FreezeReference takes a snapshot of one block, and SetEnabled and Clear reset a trace. Each
 * trace remembers the block length and sample rate it was built for. Levels hands out a trace only
 * when both match the caller's, and the drawing, legend and export functions all go through
 * Levels.
 */
#include "ui/analyser/trace_holds.h"

#include <algorithm>

namespace {

constexpr int kLegendWidth = 96;
constexpr int kLegendRow = 15;

int Index(HoldKind kind) {
    return static_cast<int>(kind);
}

// Only block lengths from 2 to kMaxSamples are taken; any other length leaves the holds unchanged.
bool UsableCount(int n) {
    return n >= 2 && n <= kMaxSamples;
}

}  // namespace

void CTraceHolds::Accumulate(const double* levels, int n, int sampleRate) {
    if (levels == nullptr || !UsableCount(n)) return;
    // Entries 0..n/2 of the spectrum: n = 1024 gives 513 entries.
    const size_t size = static_cast<size_t>(n / 2 + 1);
    for (HoldKind kind : {HoldKind::kMax, HoldKind::kMin}) {
        Trace& t = traces_[Index(kind)];
        if (!t.on) continue;
        // A trace with no data yet, or built for another length or rate, is seeded again from this
        // block instead of being compared with it.
        if (t.n != n || t.rate != sampleRate || t.levels.size() != size) {
            t.levels.assign(levels, levels + size);
            t.n = n;
            t.rate = sampleRate;
            continue;
        }
        for (size_t k = 0; k < size; ++k) {
            t.levels[k] = kind == HoldKind::kMax ? std::max(t.levels[k], levels[k])
                                                 : std::min(t.levels[k], levels[k]);
        }
    }
}

void CTraceHolds::FreezeReference(const double* levels, int n, int sampleRate) {
    if (levels == nullptr || !UsableCount(n)) return;
    Trace& t = traces_[Index(HoldKind::kReference)];
    t.levels.assign(levels, levels + n / 2 + 1);
    t.n = n;
    t.rate = sampleRate;
    t.on = true;
}

void CTraceHolds::SetEnabled(HoldKind kind, bool on) {
    Trace& t = traces_[Index(kind)];
    // Enabling or disabling always drops the held data, length and rate, so a hold switched on
    // starts from the next block.
    t = Trace{};
    t.on = on;
}

bool CTraceHolds::Enabled(HoldKind kind) const {
    return traces_[Index(kind)].on;
}

void CTraceHolds::Clear(HoldKind kind) {
    // Max and min holds keep their on or off state but lose their data and reseed from the next
    // block. The reference is turned off; only FreezeReference fills it again.
    SetEnabled(kind, kind != HoldKind::kReference && Enabled(kind));
}

const double* CTraceHolds::Levels(HoldKind kind, int n, int sampleRate) const {
    const Trace& t = traces_[Index(kind)];
    // Null for a trace that is off, empty, or held at another length or rate, so a hold is never
    // drawn against a different frequency axis.
    if (!t.on || t.n != n || t.rate != sampleRate || t.levels.empty()) return nullptr;
    return t.levels.data();
}

bool CTraceHolds::AnyShown(int n, int sampleRate) const {
    for (HoldKind kind : {HoldKind::kMax, HoldKind::kMin, HoldKind::kReference}) {
        if (Levels(kind, n, sampleRate)) return true;
    }
    return false;
}

const char* HoldName(HoldKind kind) {
    switch (kind) {
        case HoldKind::kMax:
            return "Max hold";
        case HoldKind::kMin:
            return "Min hold";
        case HoldKind::kReference:
            break;
    }
    // Any kind not matched above reads as the reference.
    return "Reference";
}

PlotColor HoldColor(HoldKind kind) {
    switch (kind) {
        case HoldKind::kMax:
            return kMaxHoldColor;
        case HoldKind::kMin:
            return kMinHoldColor;
        case HoldKind::kReference:
            break;
    }
    return kReferenceColor;
}

void DrawHolds(CPlotCanvas& canvas, const CPlotMapping& m, const CTraceHolds& holds, int n) {
    const int rate = m.SampleRate();
    const PlotColor previous = canvas.SelectPen(kReferenceColor);
    // Reference first and max last, so the max hold is drawn over the others; the caller's pen is
    // restored afterwards.
    for (HoldKind kind : {HoldKind::kReference, HoldKind::kMin, HoldKind::kMax}) {
        const double* levels = holds.Levels(kind, n, rate);
        if (!levels) continue;
        canvas.SelectPen(HoldColor(kind));
        // n / 2 is the entry count handed to DrawLevels, which draws entries 1 to one less than
        // that.
        DrawLevels(canvas, m, levels, n / 2);
    }
    canvas.SelectPen(previous);
}

void DrawHoldLegend(CPlotCanvas& canvas, const PlotRect& r, const CTraceHolds& holds, int n,
                    int sampleRate) {
    if (!holds.AnyShown(n, sampleRate)) return;
    struct Row {
        const char* name;
        PlotColor color;
    };
    std::vector<Row> rows{{"Live", kTraceColor}};
    for (HoldKind kind : {HoldKind::kMax, HoldKind::kMin, HoldKind::kReference}) {
        if (holds.Levels(kind, n, sampleRate)) rows.push_back({HoldName(kind), HoldColor(kind)});
    }
    // The box sits in the top-right corner, 4 pixels in from the edges. Its height is 4 plus 15
    // per row: live plus two holds gives 49.
    const int left = r.right - kLegendWidth - 4;
    const int top = r.top + 4;
    const PlotColor previous = canvas.SelectPen(kBlack);
    canvas.Rectangle(PlotRect{left, top, left + kLegendWidth,
                              top + 4 + kLegendRow * static_cast<int>(rows.size())});
    canvas.SetBkColor(kWhite);
    canvas.SetTextColor(kBlack);
    for (size_t i = 0; i < rows.size(); ++i) {
        const int y = top + 2 + kLegendRow * static_cast<int>(i);
        canvas.SelectPen(rows[i].color);
        // Two one-pixel lines make a swatch 2 pixels thick and 16 pixels long, left of the name.
        for (int dy = 0; dy < 2; ++dy) {
            canvas.MoveTo(left + 5, y + 7 + dy);
            canvas.LineTo(left + 21, y + 7 + dy);
        }
        canvas.TextOut(left + 25, y, rows[i].name);
    }
    canvas.SelectPen(previous);
}

std::vector<CsvColumn> HoldCsvColumns(const CTraceHolds& holds, int n, int sampleRate) {
    std::vector<CsvColumn> columns;
    const struct {
        HoldKind kind;
        const char* name;
    } named[] = {{HoldKind::kMax, "max_hold_db"},
                 {HoldKind::kMin, "min_hold_db"},
                 {HoldKind::kReference, "reference_db"}};
    for (const auto& c : named) {
        // Only holds that Levels returns at this length and rate become columns, in the fixed
        // order max, min, reference.
        if (const double* levels = holds.Levels(c.kind, n, sampleRate)) {
            columns.push_back({c.name, levels});
        }
    }
    return columns;
}
