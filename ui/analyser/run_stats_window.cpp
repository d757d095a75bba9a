#include "ui/analyser/run_stats_window.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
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
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(table_);
    layout->addLayout(bottom);
    ShowStats(CMetricsStats());
    resize(520, 330);
}

void CRunStatsWindow::ShowStats(const CMetricsStats& stats) {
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
}

QString CRunStatsWindow::Cell(int row, int column) const {
    const QTableWidgetItem* item = table_->item(row, column);
    return item ? item->text() : QString();
}

QString CRunStatsWindow::RunsText() const {
    return runs_->text();
}
