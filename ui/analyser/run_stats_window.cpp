/*
 * Shows the running statistics of each measured figure in a table and judges them against limits
 * the user types. ShowStats is the entry point. It keeps an appended copy of the per-block figures
 * and rewrites every cell. It then runs Colour to tint mean, min and max, and Judge to fill each
 * row's verdict, count the failing blocks and set the overall PASS or FAIL. SetLimits and SetUnit
 * change what the judging reads, reset the failing count and replay ShowStats on the last
 * statistics and blocks. counted_ and failing_ are shared by ShowStats and Judge so that each
 * block is judged once until a reset.
 */
#include "ui/analyser/run_stats_window.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <string>

namespace {

// Rows in RunFigure order, with the decimals each figure is read with.
struct RowFormat {
    const char* label;
    int decimals;
};
// Indexes into the seven table columns: figure, mean, min, max, std dev, limit, verdict.
constexpr int kLimitColumn = 5;
constexpr int kVerdictColumn = 6;
// Judge uses these for the verdict cells and the large overall label.
const QColor kPass(0, 128, 0);
const QColor kFail(200, 0, 0);

// Indexed by the RunFigure value, so the entry order must match that enumeration. The decimals set
// both the value texts and the standard deviation text of a row.
constexpr RowFormat kRows[kRunFigureCount] = {
    {"Frequency (Hz)", 2}, {"Level (dB)", 2}, {"THD (%)", 4}, {"THD+N (%)", 4},
    {"SINAD (dB)", 2},     {"SNR (dB)", 2},   {"ENOB (bits)", 2}, {"SFDR (dB)", 2}};

}  // namespace

// One value per RunFigure, in index order, so f[r] lines up with row r of the table and with
// kRows.
BlockFigures FiguresOf(const DistortionMetrics& m) {
    BlockFigures f{};
    for (int r = 0; r < kRunFigureCount; ++r) f[r] = RunFigureValue(m, static_cast<RunFigure>(r));
    return f;
}

CRunStatsWindow::CRunStatsWindow(std::function<void()> clear, QWidget* parent)
    : QWidget(parent, Qt::Window) {
    setObjectName(QStringLiteral("RunStatistics"));
    setWindowTitle(QStringLiteral("Statistics"));
    verdict_ = new QLabel(this);
    verdict_->setObjectName(QStringLiteral("StatisticsVerdict"));
    QFont large = verdict_->font();
    large.setPointSizeF(large.pointSizeF() * 2.5);
    large.setBold(true);
    verdict_->setFont(large);
    verdictDetail_ = new QLabel(this);
    // One row per figure. ShowStats fills every cell, so Judge can rely on the verdict items
    // existing.
    table_ = new QTableWidget(kRunFigureCount, 7, this);
    table_->setHorizontalHeaderLabels({QStringLiteral("Figure"), QStringLiteral("Mean"),
                                       QStringLiteral("Min"), QStringLiteral("Max"),
                                       QStringLiteral("Std dev"), QStringLiteral("Limit"),
                                       QStringLiteral("Verdict")});
    table_->verticalHeader()->hide();
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    table_->horizontalHeader()->setStretchLastSection(true);
    table_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    table_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    runs_ = new QLabel(this);
    auto* clearButton = new QPushButton(QStringLiteral("Clear"), this);
    // An empty clear function makes the button do nothing.
    connect(clearButton, &QPushButton::clicked, this, [clear] {
        if (clear) clear();
    });
    auto* bottom = new QHBoxLayout;
    bottom->addWidget(runs_, 1);
    bottom->addWidget(clearButton);
    limitsField_ = new QLineEdit(this);
    limitsField_->setObjectName(QStringLiteral("StatisticsLimits"));
    limitsField_->setPlaceholderText(QStringLiteral("Limits, e.g. thd_percent<0.1 snr_db>=60"));
    limitsMessage_ = new QLabel(this);
    // The error is dropped here because SetLimits already puts its text under the field. A bad
    // entry leaves the previous limits in force.
    connect(limitsField_, &QLineEdit::editingFinished, this, [this] {
        QString error;
        SetLimits(limitsField_->text(), &error);
    });
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(verdict_);
    layout->addWidget(verdictDetail_);
    layout->addWidget(table_);
    layout->addWidget(limitsField_);
    layout->addWidget(limitsMessage_);
    layout->addLayout(bottom);
    // Empty statistics at the start give the table its items and set the detail line to the "No
    // limits" text.
    ShowStats(CMetricsStats());
}

void CRunStatsWindow::SetUnit(const UnitScale& unit) {
    // Same unit and offset: nothing to redo. Otherwise a level limit judges differently, so the
    // failing count restarts and ShowStats replays the kept blocks. Passing &blocks_ itself keeps
    // them as they are.
    if (unit.unit == unit_.unit && unit.offsetDb == unit_.offsetDb) return;
    unit_ = unit;
    counted_ = 0;
    failing_ = 0;
    ShowStats(shown_, haveBlocks_ ? &blocks_ : nullptr);
}

double CRunStatsWindow::Shown(int row, double value) const {
    // Only the Level row changes with the unit, and only when the unit is not the nominal one.
    if (row != static_cast<int>(RunFigure::Level) || unit_.Nominal()) return value;
    return unit_.Value(value);
}

void CRunStatsWindow::ShowStats(const CMetricsStats& stats, const std::vector<BlockFigures>* blocks) {
    shown_ = stats;
    haveBlocks_ = blocks != nullptr;
    // Without blocks the kept ones are dropped, and Judge sets the failing count to -1.
    if (blocks == nullptr) {
        blocks_.clear();
    } else if (blocks != &blocks_) {
        // Blocks only come on until a Clear: take the new ones.
        if (blocks->size() < blocks_.size()) blocks_.clear();
        blocks_.insert(blocks_.end(), blocks->begin() + static_cast<long>(blocks_.size()),
                       blocks->end());
    }
    // Fewer blocks than were already judged: judge again from the first.
    if (counted_ > blocks_.size()) counted_ = 0, failing_ = 0;
    for (int r = 0; r < kRunFigureCount; ++r) {
        const CRunningStats& s = stats.Of(static_cast<RunFigure>(r));
        const int d = kRows[r].decimals;
        const bool any = s.Count() > 0;
        const bool level = r == static_cast<int>(RunFigure::Level) && !unit_.Nominal();
        auto number = [&](double v) {
            if (level && unit_.Linear()) return QString::fromStdString(VoltsText(Shown(r, v)));
            return QString::number(Shown(r, v), 'f', d);
        };
        // A level in volts is averaged as volts, not as the decibels it is kept in.
        QString mean = any ? number(s.Mean()) : QStringLiteral("—");
        // The standard deviation stays in the statistics' own units. For the level row that is dB,
        // so it is marked as such even when the values read in another unit.
        QString spread = s.Count() > 1 ? QString::number(s.StdDev(), 'f', d) +
                                             (level ? QStringLiteral(" dB") : QString())
                                       : QStringLiteral("—");
        // Only when there is one block per counted run, so the mean in volts covers the same
        // blocks as the dB statistics. The sample variance comes from sums and squares over
        // count-1, and max with 0 keeps rounding from giving a negative value under the root.
        // Example: 1 V and 3 V give mean 2, squares 10, (10-2*4)/1 = 2, so a deviation of 1.414 V.
        if (level && unit_.Linear() && haveBlocks_ && any &&
            blocks_.size() == static_cast<size_t>(s.Count())) {
            double sum = 0.0;
            double squares = 0.0;
            for (const BlockFigures& b : blocks_) {
                const double v = unit_.Value(b[static_cast<size_t>(r)]);
                sum += v;
                squares += v * v;
            }
            const double count = static_cast<double>(blocks_.size());
            const double m = sum / count;
            mean = QString::fromStdString(VoltsText(m));
            if (blocks_.size() > 1) {
                const double variance = std::max(0.0, (squares - count * m * m) / (count - 1));
                spread = QString::fromStdString(VoltsText(std::sqrt(variance)));
            }
        }
        QString label = QString::fromUtf8(kRows[r].label);
        if (level) label = QStringLiteral("Level (%1)").arg(QString::fromLatin1(unit_.Name()));
        QString limits;
        for (const FigureLimit& l : limits_) {
            if (static_cast<int>(l.figure) != r) continue;
            if (!limits.isEmpty()) limits += QLatin1Char(' ');
            // Each limit's text without its leading figure name, so the Limit column shows just
            // the comparison. Several limits on one row are separated by a space.
            limits += QString::fromStdString(l.text.substr(std::string(RunFigureName(l.figure)).size()));
        }
        const QStringList texts = {
            label,
            mean,
            any ? number(s.Min()) : QStringLiteral("—"),
            any ? number(s.Max()) : QStringLiteral("—"),
            spread,
            limits,
            QString()};
        for (int c = 0; c < texts.size(); ++c) {
            // New items on every call; setItem replaces the item previously at each cell.
            auto* item = new QTableWidgetItem(texts[c]);
            if (c > 0) item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
            table_->setItem(r, c, item);
        }
    }
    QString text = QStringLiteral("%1 blocks since Clear").arg(stats.Runs());
    if (stats.Skipped() > 0) {
        text += QStringLiteral(" (%1 without a fundamental left out)").arg(stats.Skipped());
    }
    runs_->setText(text);
    // Colour and Judge read the items set above, so they must run after them; Judge needs the
    // verdict item to exist.
    Colour();
    Judge();
    // Every row in view, whatever the font: the table as tall as its rows.
    int height = table_->horizontalHeader()->sizeHint().height() + 2 * table_->frameWidth();
    for (int r = 0; r < kRunFigureCount; ++r) height += table_->rowHeight(r);
    table_->setFixedHeight(height);
    int width = 2 * table_->frameWidth();
    for (int c = 0; c < table_->columnCount(); ++c) width += table_->columnWidth(c);
    table_->setMinimumWidth(width);
}

bool CRunStatsWindow::SetLimits(const QString& text, QString* error) {
    std::vector<FigureLimit> limits;
    // The words are separated by blanks, and runs of spaces are skipped. An empty text gives no
    // words and so clears every limit.
    for (const QString& word : text.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        FigureLimit l;
        std::string why;
        // The first word that does not parse stops the call. Its reason goes to the message line
        // and to *error, and limits_ stays as it was.
        if (!ParseFigureLimit(word.toStdString(), &l, &why)) {
            const QString text = QString::fromStdString(why);
            if (error) *error = text;
            limitsMessage_->setText(text);
            return false;
        }
        limits.push_back(l);
    }
    limits_ = std::move(limits);
    limitsText_ = text;
    // The field is rewritten only when the text differs, which happens when it came from a caller
    // and not from typing.
    if (limitsField_->text() != text) limitsField_->setText(text);
    limitsMessage_->setText(
        limits_.empty()
            ? QString()
            : QStringLiteral("%1 limit(s): every block must keep them").arg(limits_.size()));
    // New limits change which blocks fail, so all of them are counted again by replaying the last
    // statistics.
    counted_ = 0;
    failing_ = 0;
    ShowStats(shown_, haveBlocks_ ? &blocks_ : nullptr);
    emit LimitsChanged(text);
    return true;
}

void CRunStatsWindow::Colour() {
    const QColor pass(0, 128, 0), fail(200, 0, 0);
    for (int r = 0; r < kRunFigureCount; ++r) {
        const CRunningStats& s = shown_.Of(static_cast<RunFigure>(r));
        // values[c - 1] lines up with columns 1..3: mean, min and max.
        const double values[] = {s.Mean(), s.Min(), s.Max()};
        bool limited = false;
        for (const FigureLimit& l : limits_) limited = limited || static_cast<int>(l.figure) == r;
        for (int c = 1; c <= 3; ++c) {
            QTableWidgetItem* item = table_->item(r, c);
            if (item == nullptr) continue;
            // No limit on this row, or no data: the foreground is cleared so that CellColour
            // returns an invalid colour.
            if (!limited || s.Count() == 0) {
                item->setData(Qt::ForegroundRole, QVariant());
                continue;
            }
            bool ok = true;
            for (const FigureLimit& l : limits_) {
                // A cell is green only when its value passes every limit on its row.
                if (static_cast<int>(l.figure) == r) ok = ok && l.Passes(Judged(r, values[c - 1]));
            }
            item->setForeground(ok ? pass : fail);
        }
    }
}

double CRunStatsWindow::Judged(int row, double value) const {
    // A level limit reads the unit's decibels, as the row shows them.
    return row == static_cast<int>(RunFigure::Level) ? unit_.UnitDb(value) : value;
}

void CRunStatsWindow::Judge() {
    bool anyFails = false;
    for (int r = 0; r < kRunFigureCount; ++r) {
        const CRunningStats& s = shown_.Of(static_cast<RunFigure>(r));
        bool limited = false;
        bool ok = true;
        for (const FigureLimit& l : limits_) {
            if (static_cast<int>(l.figure) != r) continue;
            limited = true;
            // Limits are one-sided: the least and the greatest decide for every block.
            ok = ok && l.Passes(Judged(r, s.Min())) && l.Passes(Judged(r, s.Max()));
        }
        QTableWidgetItem* item = table_->item(r, kVerdictColumn);
        if (!limited || s.Count() == 0) {
            item->setText(QString());
            continue;
        }
        // The overall verdict follows the row verdicts, not failing_.
        anyFails = anyFails || !ok;
        item->setText(ok ? QStringLiteral("PASS") : QStringLiteral("FAIL"));
        item->setForeground(ok ? kPass : kFail);
        QFont bold = item->font();
        bold.setBold(true);
        item->setFont(bold);
    }
    // Without per-block figures the count is unknown: -1, which FailingBlocks reports and which
    // selects the generic detail line below.
    if (!haveBlocks_) {
        failing_ = -1;
        counted_ = 0;
    } else {
        if (failing_ < 0) failing_ = 0;
        // Only blocks not yet judged are checked, so each arriving block is judged once. A block
        // fails when it breaks any limit on any figure.
        for (; counted_ < blocks_.size(); ++counted_) {
            bool ok = true;
            for (const FigureLimit& l : limits_) {
                const int r = static_cast<int>(l.figure);
                ok = ok && l.Passes(Judged(r, blocks_[counted_][static_cast<size_t>(r)]));
            }
            if (!ok) ++failing_;
        }
    }
    const long long runs = shown_.Runs();
    // Nothing to judge: the large label is hidden, so Verdict returns an empty string.
    if (limits_.empty() || runs == 0) {
        verdict_->setText(QString());
        verdict_->hide();
        verdictDetail_->setText(limits_.empty() ? QStringLiteral("No limits: type them below")
                                                : QStringLiteral("No blocks since Clear"));
        return;
    }
    verdict_->show();
    verdict_->setText(anyFails ? QStringLiteral("FAIL") : QStringLiteral("PASS"));
    QPalette palette = verdict_->palette();
    palette.setColor(QPalette::WindowText, anyFails ? kFail : kPass);
    verdict_->setPalette(palette);
    // Example: 2 failing blocks out of 10 runs read "2 of 10 blocks failing".
    if (failing_ >= 0) {
        verdictDetail_->setText(QStringLiteral("%1 of %2 blocks failing").arg(failing_).arg(runs));
    } else {
        verdictDetail_->setText(anyFails ? QStringLiteral("A limit was broken since Clear")
                                         : QStringLiteral("Every block kept every limit"));
    }
}

QString CRunStatsWindow::Verdict() const {
    // Visibility is taken relative to this window, so the verdict reads the same while the window
    // itself is hidden.
    return verdict_->isVisibleTo(const_cast<CRunStatsWindow*>(this)) ? verdict_->text() : QString();
}

QString CRunStatsWindow::VerdictDetail() const {
    return verdictDetail_->text();
}

QColor CRunStatsWindow::CellColour(int row, int column) const {
    const QTableWidgetItem* item = table_->item(row, column);
    if (item == nullptr) return {};
    const QVariant v = item->data(Qt::ForegroundRole);
    // Colour stores the foreground as a brush. A cleared or never-set role gives an invalid
    // colour.
    return v.isValid() ? v.value<QBrush>().color() : QColor();
}

void CRunStatsWindow::ShowLimitsMessage(const QString& text) {
    limitsMessage_->setText(text);
}

QString CRunStatsWindow::LimitsMessage() const {
    return limitsMessage_->text();
}

QString CRunStatsWindow::Cell(int row, int column) const {
    const QTableWidgetItem* item = table_->item(row, column);
    // Empty for a cell that has no item.
    return item ? item->text() : QString();
}

QString CRunStatsWindow::RunsText() const {
    return runs_->text();
}
