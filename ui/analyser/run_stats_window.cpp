#include "ui/analyser/run_stats_window.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

namespace {

// Rows in RunFigure order, with the decimals each figure is read with.
struct RowFormat {
    const char* label;
    int decimals;
};
constexpr RowFormat kRows[kRunFigureCount] = {
    {"Frequency (Hz)", 2}, {"Level (dB)", 2}, {"THD (%)", 4}, {"THD+N (%)", 4},
    {"SINAD (dB)", 2},     {"SNR (dB)", 2},   {"ENOB (bits)", 2}, {"SFDR (dB)", 2}};

}  // namespace

CRunStatsWindow::CRunStatsWindow(std::function<void()> clear, QWidget* parent)
    : QWidget(parent, Qt::Window) {
    setObjectName(QStringLiteral("RunStatistics"));
    setWindowTitle(QStringLiteral("Statistics"));
    table_ = new QTableWidget(kRunFigureCount, 5, this);
    table_->setHorizontalHeaderLabels({QStringLiteral("Figure"), QStringLiteral("Mean"),
                                       QStringLiteral("Min"), QStringLiteral("Max"),
                                       QStringLiteral("Std dev")});
    table_->verticalHeader()->hide();
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    runs_ = new QLabel(this);
    auto* clearButton = new QPushButton(QStringLiteral("Clear"), this);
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
    connect(limitsField_, &QLineEdit::editingFinished, this, [this] {
        QString error;
        SetLimits(limitsField_->text(), &error);
    });
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(table_);
    layout->addWidget(limitsField_);
    layout->addWidget(limitsMessage_);
    layout->addLayout(bottom);
    ShowStats(CMetricsStats());
    resize(520, 330);
}

void CRunStatsWindow::ShowStats(const CMetricsStats& stats) {
    shown_ = stats;
    for (int r = 0; r < kRunFigureCount; ++r) {
        const CRunningStats& s = stats.Of(static_cast<RunFigure>(r));
        const int d = kRows[r].decimals;
        const bool any = s.Count() > 0;
        const QStringList texts = {
            QString::fromUtf8(kRows[r].label),
            any ? QString::number(s.Mean(), 'f', d) : QStringLiteral("—"),
            any ? QString::number(s.Min(), 'f', d) : QStringLiteral("—"),
            any ? QString::number(s.Max(), 'f', d) : QStringLiteral("—"),
            s.Count() > 1 ? QString::number(s.StdDev(), 'f', d) : QStringLiteral("—")};
        for (int c = 0; c < texts.size(); ++c) {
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
    Colour();
}

bool CRunStatsWindow::SetLimits(const QString& text, QString* error) {
    std::vector<FigureLimit> limits;
    for (const QString& word : text.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        FigureLimit l;
        std::string why;
        if (!ParseFigureLimit(word.toStdString(), &l, &why)) {
            *error = QString::fromStdString(why);
            limitsMessage_->setText(*error);
            return false;
        }
        limits.push_back(l);
    }
    limits_ = std::move(limits);
    if (limitsField_->text() != text) limitsField_->setText(text);
    limitsMessage_->setText(
        limits_.empty()
            ? QString()
            : QStringLiteral("%1 limit(s): every block must keep them").arg(limits_.size()));
    ShowStats(shown_);
    return true;
}

void CRunStatsWindow::Colour() {
    const QColor pass(0, 128, 0), fail(200, 0, 0);
    for (int r = 0; r < kRunFigureCount; ++r) {
        const CRunningStats& s = shown_.Of(static_cast<RunFigure>(r));
        const double values[] = {s.Mean(), s.Min(), s.Max()};
        bool limited = false;
        for (const FigureLimit& l : limits_) limited = limited || static_cast<int>(l.figure) == r;
        for (int c = 1; c <= 3; ++c) {
            QTableWidgetItem* item = table_->item(r, c);
            if (item == nullptr) continue;
            if (!limited || s.Count() == 0) {
                item->setData(Qt::ForegroundRole, QVariant());
                continue;
            }
            bool ok = true;
            for (const FigureLimit& l : limits_) {
                if (static_cast<int>(l.figure) == r) ok = ok && l.Passes(values[c - 1]);
            }
            item->setForeground(ok ? pass : fail);
        }
    }
}

QColor CRunStatsWindow::CellColour(int row, int column) const {
    const QTableWidgetItem* item = table_->item(row, column);
    if (item == nullptr) return {};
    const QVariant v = item->data(Qt::ForegroundRole);
    return v.isValid() ? v.value<QBrush>().color() : QColor();
}

QString CRunStatsWindow::LimitsMessage() const {
    return limitsMessage_->text();
}

QString CRunStatsWindow::Cell(int row, int column) const {
    const QTableWidgetItem* item = table_->item(row, column);
    return item ? item->text() : QString();
}

QString CRunStatsWindow::RunsText() const {
    return runs_->text();
}
