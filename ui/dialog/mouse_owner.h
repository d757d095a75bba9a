// Which parts of the dialog take the mouse for themselves.
//
// Qt hands a mouse move that a child does not use on to its parent, so without
// this the cursor readout would follow the pointer over the buttons. The
// controls take the mouse (a button, a list, a field, the progress bar); labels
// and the group box are see-through, so the readings over the dialog's own
// background, also above and below the frame, stay as they are.
#pragma once

#include <QPoint>

class QWidget;

// Whether a control of dialog lies at p (dialog coordinates) and takes the mouse.
bool ControlTakesMouse(const QWidget& dialog, QPoint p);
