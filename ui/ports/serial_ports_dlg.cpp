/*
 * Builds the "Serial ports" window over the shared CSerialPorts: a read-only table filled from
 * Rows(), a spin box for the target number, and buttons to renumber, forget, refresh or close.
 * Every cell stores in Qt::UserRole the row's COM number when the row is a database entry, and 0
 * otherwise. SelectedNumber therefore reads 0 both for no selection and for a row that is not an
 * entry, and the buttons enable themselves from that. Refresh rescans, refills the table and
 * restores the selection. GiveNumber and ForgetSelected call Refresh after a change succeeds and
 * then put their own message under the table.
 */
#include "ui/ports/serial_ports_dlg.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QVBoxLayout>

#include "comlink/device_map.h"
#include "ui/ports/serial_ports.h"

namespace {

// The column order of the table; kColumns is the count and sizes the table.
enum Column { kPort, kDevice, kDescription, kState, kPath, kColumns };

}  // namespace

CSerialPortsDlg::CSerialPortsDlg(CSerialPorts& ports, QWidget* parent)
    : QDialog(parent), ports_(ports) {
    setWindowTitle(QStringLiteral("Serial ports"));
    table_ = new QTableWidget(0, kColumns, this);
    table_->setHorizontalHeaderLabels({QStringLiteral("Port"), QStringLiteral("Device"),
                                       QStringLiteral("Description"), QStringLiteral("State"),
                                       QStringLiteral("Path")});
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setSelectionMode(QAbstractItemView::SingleSelection);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->verticalHeader()->hide();
    table_->horizontalHeader()->setStretchLastSection(true);

    number_ = new QSpinBox(this);
    // The spin box only offers numbers in the device map's range; the dialog does not check
    // whether the number is free and leaves that to Renumber.
    number_->setRange(kFirstMappedCom, kLastMappedCom);
    number_->setPrefix(QStringLiteral("COM"));
    give_ = new QPushButton(QStringLiteral("Give number"), this);
    forget_ = new QPushButton(QStringLiteral("Forget"), this);
    auto* refresh = new QPushButton(QStringLiteral("Refresh"), this);
    auto* close = new QPushButton(QStringLiteral("Close"), this);
    message_ = new QLabel(this);
    message_->setWordWrap(true);

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(number_);
    buttons->addWidget(give_);
    buttons->addWidget(forget_);
    buttons->addStretch();
    buttons->addWidget(refresh);
    buttons->addWidget(close);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(table_);
    layout->addWidget(message_);
    layout->addLayout(buttons);
    resize(720, 300);

    connect(table_, &QTableWidget::itemSelectionChanged, this, &CSerialPortsDlg::UpdateButtons);
    connect(give_, &QPushButton::clicked, this, [this] { GiveNumber(number_->value()); });
    connect(forget_, &QPushButton::clicked, this, [this] { ForgetSelected(); });
    connect(refresh, &QPushButton::clicked, this, &CSerialPortsDlg::Refresh);
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
    // Fills the table at once, which also rescans the devices.
    Refresh();
}

void CSerialPortsDlg::Refresh() {
    // Taken before the table is rebuilt, so the same port can be selected again afterwards.
    const int selected = SelectedNumber();
    const std::string problems = ports_.Rescan();
    message_->setText(QString::fromStdString(problems));
    const std::vector<ComPortRow> rows = ports_.Rows();
    table_->setRowCount(static_cast<int>(rows.size()));
    int row = 0;
    for (const ComPortRow& r : rows) {
        auto set = [&](int column, const std::string& text) {
            auto* item = new QTableWidgetItem(QString::fromStdString(text));
            // Every cell of the row carries the number, so whichever cell selectedItems() returns
            // first gives the same answer. Rows that are not in the database carry 0 even when
            // they show a COM number.
            item->setData(Qt::UserRole, r.inDatabase ? r.number : 0);
            table_->setItem(row, column, item);
        };
        set(kPort, r.number != 0 ? "COM" + std::to_string(r.number) : "-");
        set(kDevice, r.present ? r.device.devicePath : "");
        set(kDescription, r.present ? r.device.Description() : "");
        std::string state = r.present ? "present" : "absent";
        // A database entry that is not saved gets ", not saved" after its presence.
        if (r.inDatabase && !r.saved) state += ", not saved";
        set(kState, state);
        set(kPath, r.path);
        ++row;
    }
    table_->resizeColumnsToContents();
    // The selection is restored by COM number, not by row index, because rows may move after the
    // rescan; a number no longer listed selects nothing.
    if (selected != 0) SelectPort(selected);
    UpdateButtons();
}

int CSerialPortsDlg::SelectedNumber() const {
    const QList<QTableWidgetItem*> items = table_->selectedItems();
    return items.isEmpty() ? 0 : items.front()->data(Qt::UserRole).toInt();
}

bool CSerialPortsDlg::SelectPort(int number) {
    for (int row = 0; row < table_->rowCount(); ++row) {
        // Matches the Port cell's text, so a row shown as COMn is found even when it is not a
        // database entry.
        if (table_->item(row, kPort)->text() == QStringLiteral("COM%1").arg(number)) {
            table_->selectRow(row);
            return true;
        }
    }
    return false;
}

void CSerialPortsDlg::UpdateButtons() {
    // Only entries of the database can be renumbered or forgotten; a UART at its
    // own number or a --port override is not one.
    const bool entry = SelectedNumber() != 0;
    give_->setEnabled(entry);
    forget_->setEnabled(entry);
}

bool CSerialPortsDlg::GiveNumber(int to) {
    const int from = SelectedNumber();
    std::string error;
    // A value of 0 means nothing is selected, or the selected row is not a database entry.
    if (from == 0) {
        error = "select a saved port first";
    } else if (ports_.Renumber(from, to, &error)) {
        // Refresh would reselect the old number, so the row is selected again under its new
        // number. The message is set last because Refresh overwrites it with the rescan's
        // problems.
        Refresh();
        SelectPort(to);
        message_->setText(
            QStringLiteral("COM%1 is now COM%2; reconnect to use it.").arg(from).arg(to));
        return true;
    }
    message_->setText(QString::fromStdString(error));
    return false;
}

bool CSerialPortsDlg::ForgetSelected() {
    const int number = SelectedNumber();
    std::string error;
    if (number == 0) {
        error = "select a saved port first";
    } else if (ports_.Forget(number, &error)) {
        // The message goes after Refresh, which replaces it with the rescan's problems.
        Refresh();
        message_->setText(QStringLiteral("COM%1 forgotten.").arg(number));
        return true;
    }
    message_->setText(QString::fromStdString(error));
    return false;
}

QString CSerialPortsDlg::Message() const {
    return message_->text();
}
