// A main dialog with its modal box, measurement cycle and connection replaced
// by recorders, over a profile in a temporary folder.
#pragma once

#include <QApplication>
#include <QContextMenuEvent>
#include <QMenu>
#include <QStringList>
#include <QTimer>
#include <QTemporaryDir>
#include <functional>
#include <memory>
#include <vector>

#include "ui/app/qt_profile.h"
#include "ui/dialog/spectrum_dlg.h"

class CTestDialog final : public CSpectrumDlg {
  public:
    using CSpectrumDlg::CSpectrumDlg;

    QStringList boxes;
    std::function<void()> whileBoxOpen;
    std::vector<int> connects;
    bool instrumentAnswers = false;
    int cycles = 0;
    std::function<void()> duringCycle;
    std::vector<unsigned char> lastBlock;  // the bytes of the last block handed over

    void BlockReceived(const unsigned char* block, int count) override {
        lastBlock.assign(block, block + count);
        CSpectrumDlg::BlockReceived(block, count);
    }

  protected:
    void ShowMessageBox(const QString& text) override {
        boxes << text;
        if (whileBoxOpen) whileBoxOpen();
    }
    void RunCycle() override {
        ++cycles;
        if (duringCycle) duringCycle();
    }
    void Connect(int comPort) override {
        connects.push_back(comPort);
        State().connected = instrumentAnswers ? 1 : 0;
        State().portStatusText =
            "COM" + std::to_string(comPort) + (instrumentAnswers ? ":Ready" : ":Error");
        ShowValues();
    }
};

struct DialogFixture {
    QTemporaryDir dir;
    std::unique_ptr<MeasurementState> state = std::make_unique<MeasurementState>();
    PlotArea area;
    std::unique_ptr<CQtProfile> profile;
    std::unique_ptr<CTestDialog> dialog;

    QString ProfilePath() const { return dir.filePath(QStringLiteral("pelkor.INI")); }

    // Writes the profile's text, then starts a dialog over it.
    void Start(const QByteArray& ini = {}, bool instrumentAnswers = false) {
        if (!ini.isEmpty()) {
            QFile file(ProfilePath());
            file.open(QIODevice::WriteOnly);
            file.write(ini);
        }
        profile = std::make_unique<CQtProfile>(ProfilePath());
        dialog = std::make_unique<CTestDialog>(*state, area, *profile);
        dialog->instrumentAnswers = instrumentAnswers;
        dialog->OnInitDialog();
    }

    // Another read of the file, as the next start would see it.
    int Stored(const char* key, int missing = -12345) {
        CQtProfile fresh(ProfilePath());
        return fresh.ReadInt(kProfileSection, key, missing);
    }

    template <class T>
    T* Control(int id) const {
        return dialog->findChild<T*>(ControlName(id));
    }
};

// The entries of a widget's right-click menu at (100, 300), separators left
// out: read while the menu is open, then closed. With keys, each entry's
// shortcut as the menu shows it ("" where none).
inline QStringList ContextMenuEntries(QWidget* widget, QStringList* keys = nullptr) {
    QStringList entries;
    QTimer::singleShot(0, [&entries, keys] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (menu == nullptr) return;
        for (QAction* a : menu->actions()) {
            if (a->isSeparator()) continue;
            entries << a->text();
            if (keys != nullptr) {
                *keys << (a->isShortcutVisibleInContextMenu()
                              ? a->shortcut().toString(QKeySequence::PortableText)
                              : QString());
            }
        }
        menu->close();
    });
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(100, 300),
                            widget->mapToGlobal(QPoint(100, 300)));
    QApplication::sendEvent(widget, &event);
    return entries;
}
