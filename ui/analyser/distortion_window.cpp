/*
 * Shows one block's distortion figures as selectable labels and a harmonic table of kHarmonicCount
 * rows, and keeps a plain-text report for the clipboard. ShowMetrics is the one refresh path. It
 * formats the report, rewrites the fundamental's level in the unit set by SetUnit (or in the level
 * the level_ callback supplies), then changes each label and cell only when its text differs.
 * Labels are found by name through values_, a list of name and label pairs filled in the
 * constructor's order. Text appends the extra_ callback's lines to the stored report, and Copy
 * puts that on the clipboard.
 */
#include "ui/analyser/distortion_window.h"

#include <QClipboard>
#include <QFontMetrics>
#include <QFormLayout>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>
#include <cmath>

#include "measurement/calibrated_view.h"
#include "measurement/metrics_text.h"

namespace {

// Row names of the figure labels. ShowMetrics resets each one to "-" and then matches
// FormatMetricsFigures' names against them, so a figure whose name is not listed here never shows.
const char* const kFigureNames[] = {"THD(2..10)", "THD+N", "SINAD", "SNR", "ENOB", "SFDR"};
// Order, frequency, dBc, percent and level; ShowMetrics treats column 4 as the level column.
constexpr int kHarmonicColumns = 5;

}  // namespace

CDistortionWindow::CDistortionWindow(QWidget* parent) : QWidget(parent, Qt::Tool) {
    setObjectName(QStringLiteral("DistortionWindow"));
    setWindowTitle(QStringLiteral("Distortion"));
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    form->setLabelAlignment(Qt::AlignLeft);
    layout->addLayout(form);
    // Each name is stored with its label in values_, without the colon, so ShowMetrics and Value
    // find a row by this exact name.
    auto add = [&](const QString& name) {
        auto* value = new QLabel(QStringLiteral("-"), this);
        value->setTextInteractionFlags(Qt::TextSelectableByMouse);
        form->addRow(name + QLatin1Char(':'), value);
        values_.emplace_back(name, value);
    };
    add(QStringLiteral("Frequency"));
    add(QStringLiteral("Level"));
    for (const char* name : kFigureNames) add(QString::fromLatin1(name));
    add(QStringLiteral("Method"));
    // values_.back() is the Method row just added; its long text wraps rather than widening the
    // window.
    values_.back().second->setWordWrap(true);

    harmonics_ = new QTableWidget(kHarmonicCount, kHarmonicColumns, this);
    harmonics_->setHorizontalHeaderLabels({QStringLiteral("Harmonic"), QStringLiteral("Frequency"),
                                           QStringLiteral("dBc"), QStringLiteral("%"),
                                           QStringLiteral("Level")});
    harmonics_->verticalHeader()->setVisible(false);
    harmonics_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    harmonics_->setSelectionMode(QAbstractItemView::NoSelection);
    harmonics_->setFocusPolicy(Qt::NoFocus);
    // Rows a little taller than a line of text; the fixed table height below is summed from these
    // heights.
    harmonics_->verticalHeader()->setDefaultSectionSize(harmonics_->fontMetrics().height() + 4);
    for (int row = 0; row < kHarmonicCount; ++row) {
        for (int column = 0; column < kHarmonicColumns; ++column) {
            auto* item =
                new QTableWidgetItem(column == 0 ? QString::number(row + 2) : QStringLiteral("-"));
            item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
            harmonics_->setItem(row, column, item);
        }
    }
    // Wide enough for the widest figures, so no cell is cut short as they change.
    const QFontMetrics metrics = harmonics_->fontMetrics();
    const char* const widest[kHarmonicColumns] = {"Harmonic", "99999.99 Hz", "-199.99", "100.0000",
                                                  "-199.9 V/rtHz"};
    for (int column = 0; column < kHarmonicColumns; ++column) {
        // Each column is its sample text's width plus 16 pixels of padding, e.g. a 60-pixel
        // "99999.99 Hz" gives a 76-pixel column.
        harmonics_->setColumnWidth(
            column, metrics.horizontalAdvance(QString::fromLatin1(widest[column])) + 16);
    }
    harmonics_->horizontalHeader()->setStretchLastSection(true);
    // Header, every row and the frame on both sides, fixed so all rows fit without scrolling; both
    // scroll bars are switched off below.
    int tableHeight =
        harmonics_->horizontalHeader()->sizeHint().height() + 2 * harmonics_->frameWidth();
    for (int row = 0; row < kHarmonicCount; ++row) tableHeight += harmonics_->rowHeight(row);
    harmonics_->setFixedHeight(tableHeight);
    int tableWidth = 2 * harmonics_->frameWidth();
    for (int column = 0; column < kHarmonicColumns; ++column)
        tableWidth += harmonics_->columnWidth(column);
    // Sum of the column widths plus the frame, so the table can't be squeezed narrower than its
    // columns.
    harmonics_->setMinimumWidth(tableWidth);
    harmonics_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    harmonics_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    layout->addWidget(new QLabel(QStringLiteral("Harmonics 2..10 (aliased):"), this));
    layout->addWidget(harmonics_);

    copy_ = new QPushButton(QStringLiteral("Copy"), this);
    connect(copy_, &QPushButton::clicked, this, &CDistortionWindow::Copy);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(copy_);
    layout->addLayout(buttons);

    // Runs the normal refresh once with default metrics and no block, so text_ and every cell
    // start as ShowMetrics formats an empty result.
    ShowMetrics(DistortionMetrics{}, 0, 0);
}

void CDistortionWindow::ShowMetrics(const DistortionMetrics& m, int sampleRate, int n) {
    std::string report = FormatDistortionReport(m, sampleRate, n);
    // The fundamental's level in the unit, with the Levels part's own figure
    // when there is one; every level of the window follows it.
    std::string level = FormatFundamentalLevel(m);
    // levelDb starts as the chain's fundamental level in the unit's dB; every harmonic's level in
    // column 4 is built on it.
    double levelDb = unit_.UnitDb(m.fundamentalLevel);
    // Only a valid result in a non-nominal unit is rewritten. The nominal level text is kept so
    // that it can be found in the report and replaced there too.
    if (m.valid && !unit_.Nominal()) {
        const std::string nominal = level;
        if (level_) {
            // A level from the level_ callback overrides the chain's own; when the callback
            // returns no value, the chain's level stays.
            if (const std::optional<double> given = level_()) levelDb = *given;
        }
        level = LevelText(unit_.ValueOfUnitDb(levelDb), unit_.unit);
        // Only the first occurrence is replaced, so the copied report shows the same level as the
        // label. If the text is not found, the report keeps the nominal figure.
        const size_t at = report.find(nominal);
        if (at != std::string::npos) report.replace(at, nominal.size(), level);
    }
    text_ = QString::fromStdString(report);
    // Changes only labels whose text differs, and ignores a name that has no row.
    auto set = [this](const QString& name, const std::string& text) {
        for (auto& [key, label] : values_) {
            if (key == name && label->text() != QString::fromStdString(text)) {
                label->setText(QString::fromStdString(text));
            }
        }
    };
    set(QStringLiteral("Frequency"), FormatFundamentalFrequency(m));
    set(QStringLiteral("Level"), level);
    set(QStringLiteral("Method"), FormatDistortionMethod(m));
    const std::vector<MetricsFigure> figures = FormatMetricsFigures(m);
    // Every figure is reset first, so a figure missing from this result shows "-" instead of the
    // previous block's value.
    for (const char* name : kFigureNames) set(QString::fromLatin1(name), "-");
    for (const MetricsFigure& f : figures) set(QString::fromStdString(f.name), f.value);

    const std::vector<HarmonicRowText> rows = FormatHarmonicRows(m, sampleRate, n);
    for (int row = 0; row < kHarmonicCount; ++row) {
        // Rows past what FormatHarmonicRows returned show "-" in every column except the order.
        const bool have = row < static_cast<int>(rows.size());
        const std::string cells[3] = {have ? rows[row].frequency : "-", have ? rows[row].dbc : "-",
                                      have ? rows[row].percent : "-"};
        std::string levelText = "-";
        // The level is levelDb plus the harmonic's power ratio in dB, e.g. -6 dB and a ratio of
        // 0.001 gives -6 + 10·log10(0.001) = -36. It stays "-" when the dBc text is "-" or either
        // power is not positive, which keeps log10 finite.
        if (have && rows[row].dbc != "-" && m.fundamentalPower > 0 &&
            m.harmonicPowers[row] > 0) {
            levelText = UnitLevelText(
                levelDb + 10.0 * std::log10(m.harmonicPowers[row] / m.fundamentalPower), unit_.unit,
                1, true);
        }
        for (int column = 1; column < kHarmonicColumns; ++column) {
            // Columns 1 to 3 take cells[column - 1], and column 4 takes levelText.
            const QString text = QString::fromStdString(column == 4 ? levelText : cells[column - 1]);
            QTableWidgetItem* item = harmonics_->item(row, column);
            if (item->text() != text) item->setText(text);
        }
    }
}

// Linear search by name; an unknown name gives an empty string.
QString CDistortionWindow::Value(const QString& name) const {
    for (const auto& [key, label] : values_) {
        if (key == name) return label->text();
    }
    return {};
}

// A row or column outside the table gives no item, hence an empty string.
QString CDistortionWindow::HarmonicCell(int row, int column) const {
    const QTableWidgetItem* item = harmonics_->item(row, column);
    return item ? item->text() : QString();
}

// The report from the last ShowMetrics, followed by what extra_ returns at the moment of the call.
QString CDistortionWindow::Text() const {
    return extra_ ? text_ + extra_() : text_;
}

void CDistortionWindow::Copy() {
    QGuiApplication::clipboard()->setText(Text());
}

void CDistortionWindow::AddSection(QWidget* section) {
    // The cast holds because the constructor installed a QVBoxLayout. Inserting at count() - 1
    // puts the section just above the button row, the last item, and below any section added
    // before it.
    auto* box = static_cast<QVBoxLayout*>(layout());
    section->setParent(this);
    box->insertWidget(box->count() - 1, section);
}
