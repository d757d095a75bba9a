#include <QApplication>
#include <QDialog>

#include "ui/app/end_signals.h"
#include "ui/spectrogram/recording_dlg.h"
#include "ui/spectrogram/spectrogram_dlg.h"

std::string CloseForEndingSignal(QDialog& dialog) {
    std::string said;
    for (CSpectrogramDlg* window : dialog.findChildren<CSpectrogramDlg*>()) {
        const bool recording = window->Recording();
        const QString path = window->RecordingPath();
        window->StopStream();  // the stop byte, the drain, the recording finished
        if (recording) {
            if (!said.empty()) said += "; ";
            said += "the recording is in " + path.toStdString();
        }
    }
    // A recording's overview is cancelled and its threads joined (within a
    // block, or a piece of a count): its window goes.
    for (CRecordingDlg* window : dialog.findChildren<CRecordingDlg*>()) window->close();
    // A box waiting for an answer goes first, so the dialog's loop can end.
    for (int k = 0; k < 8; ++k) {
        QWidget* modal = QApplication::activeModalWidget();
        if (modal == nullptr || modal == &dialog) break;
        modal->close();
    }
    dialog.done(QDialog::Rejected);
    return said;
}
