/*
 * Builds the modal About box by hand: an icon, a version label and a default OK button that
 * accepts. Each is placed by dialog units converted to pixels, with object names taken from the
 * template's identifiers.
 */
#include "ui/dialog/about_dlg.h"

#include <QLabel>
#include <QPushButton>

#include "ui/dialog/app_icon.h"
#include "ui/dialog/dialog_units.h"

CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("IDD_ABOUTBOX"));
    setWindowTitle(QStringLiteral("About Pelkor"));
    setWindowIcon(AppIcon());
    setModal(true);
    // 235 x 55 DLU is 353 x 89 px: 352.5 rounds away from zero, and 89.375 rounds down.
    setFixedSize(DluToPixelsX(235), DluToPixelsY(55));

    auto* icon = new QLabel(this);
    icon->setObjectName(QStringLiteral("IDR_MAINFRAME"));
    icon->setPixmap(QPixmap::fromImage(AppIconImage(32)));
    icon->move(DluToPixelsX(11), DluToPixelsY(17));
    // Sized in pixels, not DLU, to hold the 32-pixel image exactly.
    icon->resize(32, 32);

    auto* version = new QLabel(QStringLiteral("Pelkor Version 1.0"), this);
    version->setObjectName(QStringLiteral("IDC_STATIC_VERSION"));
    version->setTextFormat(Qt::PlainText);
    version->setGeometry(DluRect(40, 10, 119, 8));

    auto* ok = new QPushButton(QStringLiteral("OK"), this);
    ok->setObjectName(QStringLiteral("IDOK"));
    ok->setGeometry(DluRect(178, 7, 50, 14));
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
}
