/*
 * Draws a narrow column beside a time-down picture that plots one run figure for each pixel row.
 * TrendRows groups time-ordered blocks into rows between ascending time boundaries. The track
 * reads its rows from a CTrendSource: either its own CRecordingSource, fed by SetOverview and the
 * view's time mapping, or a source passed in from outside. Each setter calls Changed, which
 * recomputes a fixed value scale from every block and then repaints. paintEvent maps values to x
 * positions across that scale and draws the bars, mean line, gap rows and limit line.
 * ApplyTrendLimit parses the typed limit text and pushes the result to the combo box, the edit and
 * the track.
 */
#include "ui/spectrogram/trend_track.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPainter>
#include <algorithm>
#include <cmath>

#include "ui/spectrogram/recording_view.h"

namespace {

constexpr int kTrackWidth = 150;
constexpr int kSide = 6;  // room left and right of the values

}  // namespace

QString TrendFigureLabel(RunFigure figure) {
    // Any value not listed in the switch falls through and gets an empty label.
    switch (figure) {
        case RunFigure::Frequency:
            return QStringLiteral("Fundamental Hz");
        case RunFigure::Level:
            return QStringLiteral("Level dB");
        case RunFigure::ThdPercent:
            return QStringLiteral("THD %");
        case RunFigure::ThdnPercent:
            return QStringLiteral("THD+N %");
        case RunFigure::SinadDb:
            return QStringLiteral("SINAD dB");
        case RunFigure::SnrDb:
            return QStringLiteral("SNR dB");
        case RunFigure::Enob:
            return QStringLiteral("ENOB bits");
        case RunFigure::SfdrDb:
            return QStringLiteral("SFDR dB");
    }
    return {};
}

QString TrendFigureLabel(RunFigure figure, LevelUnit unit) {
    if (figure != RunFigure::Level) return TrendFigureLabel(figure);
    // Only the level figure carries a unit; every other figure keeps its fixed label.
    return QStringLiteral("Level ") + QString::fromLatin1(UnitName(unit));
}

std::vector<TrendRow> TrendRows(const RecordingOverview& o, RunFigure figure,
                                const std::vector<double>& times,
                                const std::optional<FigureLimit>& limit) {
    // n boundaries give n - 1 rows, so fewer than two times yield no rows at all.
    std::vector<TrendRow> rows(times.size() > 1 ? times.size() - 1 : 0);
    if (o.figures.empty() || rows.empty()) return rows;
    const int k = static_cast<int>(figure);
    const long long blocks = static_cast<long long>(o.figures.size());
    // Blocks are in time order: the first block of each row by a binary search.
    auto firstAfter = [&](double t) {
        long long lo = 0, hi = blocks;
        while (lo < hi) {
            const long long mid = (lo + hi) / 2;
            if (o.BlockTime(mid) < t) {
                lo = mid + 1;
            } else {
                hi = mid;
            }
        }
        return lo;
    };
    // Blocks before the first boundary are skipped. b carries over from one row to the next, so
    // with ascending times each block is visited only once.
    long long b = firstAfter(times.front());
    for (size_t r = 0; r < rows.size(); ++r) {
        const long long end = firstAfter(times[r + 1]);
        TrendRow& row = rows[r];
        double sum = 0;
        for (; b < end; ++b) {
            const OverviewBlockFigures& f = o.figures[static_cast<size_t>(b)];
            // Only valid blocks with a finite value count toward least, greatest, mean and blocks.
            if (!f.valid) continue;
            const double v = f.value[k];
            if (!std::isfinite(v)) continue;
            if (row.blocks == 0) {
                row.least = row.greatest = v;
            } else {
                row.least = std::min(row.least, v);
                row.greatest = std::max(row.greatest, v);
            }
            sum += v;
            ++row.blocks;
            // A limit that applies to another figure never marks a row as failing.
            if (limit && limit->figure == figure && !limit->Passes(v)) row.fails = true;
        }
        // A row with no blocks keeps a mean of 0, and the drawing skips it.
        if (row.blocks > 0) row.mean = sum / row.blocks;
    }
    return rows;
}

// The rows of a recording's overview, as its view shows them.
class CTrendTrack::CRecordingSource final : public CTrendSource {
  public:
    explicit CRecordingSource(CRecordingView* view) : view_(view) {}
    QRect RowsRect() const override { return view_->WaterfallRect(); }
    std::vector<TrendRow> Rows(RunFigure figure,
                               const std::optional<FigureLimit>& limit) const override {
        if (!overview_) return {};
        const QRect r = view_->WaterfallRect();
        std::vector<double> times;
        times.reserve(static_cast<size_t>(r.height()) + 1);
        // The loop makes height + 1 boundaries from the top through one past the bottom, giving
        // one row per pixel row. For example, a height of 400 yields 401 times and 400 rows.
        for (int y = r.top(); y <= r.bottom() + 1; ++y) times.push_back(view_->TimeAt(y));
        return TrendRows(*overview_, figure, times, limit);
    }
    std::vector<float> Values(RunFigure figure) const override {
        std::vector<float> values;
        if (!overview_) return values;
        const int k = static_cast<int>(figure);
        values.reserve(overview_->figures.size());
        for (const OverviewBlockFigures& f : overview_->figures) {
            if (f.valid && std::isfinite(f.value[k])) values.push_back(f.value[k]);
        }
        return values;
    }
    std::vector<int> GapRows() const override {
        std::vector<int> rows;
        const QRect r = view_->WaterfallRect();
        for (double t : view_->Gaps()) {
            // Gaps outside the visible rows are dropped. Kept rows are counted from the
            // rectangle's top.
            const int y = view_->RowOf(t);
            if (y >= r.top() && y <= r.bottom()) rows.push_back(y - r.top());
        }
        return rows;
    }
    // Dbm is the unit used until an overview is set.
    LevelUnit Unit() const override { return overview_ ? overview_->levelUnit : LevelUnit::Dbm; }
    std::shared_ptr<const RecordingOverview> overview_;

  private:
    CRecordingView* view_;
};

CTrendTrack::CTrendTrack(CRecordingView* view, QWidget* parent)
    : QWidget(parent), own_(std::make_unique<CRecordingSource>(view)), source_(own_.get()) {
    setFixedWidth(kTrackWidth);
    setMinimumHeight(view->minimumHeight());
    // When the view's axis moves, the track only repaints. The scale comes from every block, so it
    // stays the same.
    connect(view, &CRecordingView::axisMoved, this, qOverload<>(&QWidget::update));
}

CTrendTrack::CTrendTrack(CTrendSource* source, QWidget* parent)
    : QWidget(parent), source_(source) {
    setFixedWidth(kTrackWidth);
}

CTrendTrack::~CTrendTrack() = default;

void CTrendTrack::SetOverview(std::shared_ptr<const RecordingOverview> overview) {
    if (own_) own_->overview_ = std::move(overview);
    Changed();
}

void CTrendTrack::Changed() {
    FindRange();
    update();
}

void CTrendTrack::SetFigure(RunFigure figure) {
    figure_ = figure;
    Changed();
}

void CTrendTrack::SetLimit(std::optional<FigureLimit> limit) {
    limit_ = std::move(limit);
    Changed();
}

void CTrendTrack::FindRange() {
    // The range of every block there is, so the scale stays put while the view
    // zooms; from the 1st to the 99th percentile, so that a few wild blocks (a
    // clipped stretch) do not squash the rest: they are drawn at the edge.
    std::vector<float> values = source_->Values(figure_);
    // With no values and no limit, the scale falls back to 0..1 before padding.
    least_ = 0;
    greatest_ = 1;
    if (!values.empty()) {
        auto at = [&](double share) {
            // Worked example: with 1000 values, the 1st percentile is index 9 (from 9.99) and the
            // 99th is index 989. nth_element reorders the local copy only.
            const auto i = static_cast<std::ptrdiff_t>(share * static_cast<double>(values.size() - 1));
            std::nth_element(values.begin(), values.begin() + i, values.end());
            return static_cast<double>(values[static_cast<size_t>(i)]);
        };
        least_ = at(0.01);
        greatest_ = at(0.99);
    }
    // The bound is widened into the range so its line falls inside the track instead of being
    // clamped to an edge.
    if (limit_ && limit_->figure == figure_ && std::isfinite(limit_->bound)) {
        least_ = values.empty() ? limit_->bound : std::min(least_, limit_->bound);
        greatest_ = values.empty() ? limit_->bound : std::max(greatest_, limit_->bound);
    }
    // The padding is 8% of the span. When the span collapses to nothing, a tiny share of the
    // magnitude keeps greatest above least. For example, 2..2 becomes 1.998..2.002, so x() never
    // divides by zero.
    const double pad = std::max((greatest_ - least_) * 0.08, 1e-9 + std::abs(greatest_) * 1e-3);
    least_ -= pad;
    greatest_ += pad;
}

QString CTrendTrack::Label() const {
    return TrendFigureLabel(figure_, source_->Unit());
}

std::vector<TrendRow> CTrendTrack::Rows() const {
    return source_->Rows(figure_, limit_);
}

void CTrendTrack::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), palette().window());
    const QRect v = source_->RowsRect();
    // The rectangle takes the source's top and height, so pixel row i of the trend lines up with
    // row i of the picture.
    const QRect r(kSide, v.top(), width() - 2 * kSide, v.height());
    p.fillRect(r, QColor(250, 250, 250));
    p.setPen(palette().windowText().color());
    p.drawRect(r.adjusted(-1, -1, 0, 0));
    const QFontMetrics fm = p.fontMetrics();
    auto x = [&](double value) {
        const double f = (value - least_) / (greatest_ - least_);
        // Values outside the scale, such as the blocks beyond the percentiles, are clamped to the
        // nearest edge.
        return r.left() + static_cast<int>(std::lround(std::clamp(f, 0.0, 1.0) * (r.width() - 1)));
    };
    const QString lo = QString::number(least_, 'g', 3), hi = QString::number(greatest_, 'g', 3);
    // The range below, the figure's name between its ends.
    p.drawText(r.left(), r.bottom() + 2 + fm.ascent(), lo);
    p.drawText(r.right() - fm.horizontalAdvance(hi), r.bottom() + 2 + fm.ascent(), hi);
    p.drawText(QRect(r.left(), r.bottom() + 2, r.width(), fm.height()), Qt::AlignHCenter,
               Label());
    const std::vector<TrendRow> rows = Rows();
    // When no row has a block, only the frame, the range and the label are drawn.
    if (std::none_of(rows.begin(), rows.end(), [](const TrendRow& t) { return t.blocks > 0; })) {
        p.drawText(r, Qt::AlignCenter | Qt::TextWordWrap, QStringLiteral("No trend"));
        return;
    }
    QPoint last(-1, -1);
    for (size_t i = 0; i < rows.size(); ++i) {
        const TrendRow& row = rows[i];
        // An empty row breaks the mean line so that it does not bridge the missing rows.
        if (row.blocks == 0) {
            last = QPoint(-1, -1);
            continue;
        }
        const int y = r.top() + static_cast<int>(i);
        p.setPen(row.fails ? QColor(240, 150, 150) : QColor(160, 190, 230));
        p.drawLine(x(row.least), y, x(row.greatest), y);
        const QPoint mean(x(row.mean), y);
        p.setPen(row.fails ? QColor(200, 0, 0) : QColor(20, 60, 140));
        // The mean line joins consecutive rows; the first row after a break is drawn as a single
        // point.
        if (last.x() >= 0) {
            p.drawLine(last, mean);
        } else {
            p.drawPoint(mean);
        }
        last = mean;
    }
    // The gaps of a set, as the overview marks them.
    for (int row : source_->GapRows()) {
        const int y = r.top() + row;
        // This check drops any row a source gives outside the drawn rectangle.
        if (y < r.top() || y > r.bottom()) continue;
        p.setPen(QPen(QColor(224, 0, 0), 2, Qt::DashLine));
        p.drawLine(r.left(), y, r.right(), y);
    }
    if (limit_ && limit_->figure == figure_) {
        p.setPen(QPen(QColor(200, 0, 0), 1, Qt::DashLine));
        p.drawLine(x(limit_->bound), r.top(), x(limit_->bound), r.bottom());
    }
}

bool ApplyTrendLimit(const QString& text, QComboBox* figure, QLineEdit* edit, CTrendTrack* track,
                     QString* error) {
    std::optional<FigureLimit> limit;
    // Blank text leaves limit empty, which clears any limit on the track.
    if (!text.trimmed().isEmpty()) {
        FigureLimit l;
        std::string why;
        if (!ParseFigureLimit(text.trimmed().toStdString(), &l, &why)) {
            if (error != nullptr) *error = QString::fromStdString(why);
            // Returning here, before anything is set, leaves the box, the edit and the track
            // unchanged.
            return false;
        }
        limit = l;
        // The trend shows the figure the limit is on.
        const int at = figure->findData(static_cast<int>(l.figure));
        if (at >= 0) figure->setCurrentIndex(at);
    }
    // The edit is written only when its text differs, which avoids resetting it with the same
    // text.
    if (edit->text() != text) edit->setText(text);
    track->SetLimit(limit);
    return true;
}
