/*
 * True when the widget under p is a child other than a label or group box; empty background gives
 * false.
 */
#include "ui/dialog/mouse_owner.h"

#include <QGroupBox>
#include <QLabel>
#include <QWidget>

bool ControlTakesMouse(const QWidget& dialog, QPoint p) {
    const QWidget* at = dialog.childAt(p);
    if (at == nullptr) return false;
    return qobject_cast<const QLabel*>(at) == nullptr && qobject_cast<const QGroupBox*>(at) == nullptr;
}
