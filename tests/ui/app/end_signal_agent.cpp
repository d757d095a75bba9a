// Loaded into the real `pelkor` (LD_PRELOAD) by the end-to-end signal tests: it
// drives the program through its widgets, as an operator would, into a nested
// loop, and says on standard error when it is there, so that the test sends
// the ending signal then. It knows the widgets by their names and texts only.
//
// PELKOR_AGENT=cycle      "Single Convert" at a block that takes minutes: the
//                          cycle's nested wait.
// PELKOR_AGENT=recording  "Spectrogram…", "Record…" into PELKOR_AGENT_PATH, then
//                          closing the window, whose question box stays open.
#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QContextMenuEvent>
#include <QFileDialog>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <functional>

namespace {

void Say(const char* what) {
    std::fprintf(stderr, "agent: %s\n", what);
    std::fflush(stderr);
}

QDialog* WindowOfClass(const char* name) {
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w->isVisible() && qstrcmp(w->metaObject()->className(), name) == 0)
            return qobject_cast<QDialog*>(w);
    }
    return nullptr;
}

// Runs then(window) once a visible window of that class is there (tries for a minute).
void WhenShown(const char* name, std::function<void(QDialog&)> then, int tries = 600) {
    if (QDialog* window = WindowOfClass(name)) {
        then(*window);
        return;
    }
    if (tries == 0) {
        Say("gave up waiting for a window");
        return;
    }
    QTimer::singleShot(100, qApp, [name, then, tries] { WhenShown(name, then, tries - 1); });
}

void PressReturn(QWidget* widget) {
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(widget, &press);
}

void NestedCycle(QDialog& dialog) {
    auto* convert = dialog.findChild<QPushButton*>(QStringLiteral("IDC_1072"));
    if (convert == nullptr) return Say("no Single Convert button");
    // A timer that fires while the click has not returned: the cycle's wait
    // runs it (a box, "no port" say, would run it too: that is told apart).
    QTimer::singleShot(500, qApp, [&dialog] {
        Say(QApplication::activeModalWidget() == &dialog ? "in a nested cycle" : "a box, not a cycle");
    });
    convert->click();
    Say("the cycle returned");
}

void RecordThenAskToClose(QDialog& spectrogram, const QString& path) {
    QPushButton* record = nullptr;
    for (QPushButton* b : spectrogram.findChildren<QPushButton*>()) {
        if (b->text() == QStringLiteral("Record…")) record = b;
    }
    if (record == nullptr) return Say("no Record… button");
    // The file box that Record… opens: the path typed, then OK.
    QTimer::singleShot(300, qApp, [path] {
        auto* box = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (box == nullptr) return Say("no file box");
        // Typed into its name field, as an operator would.
        auto* name = box->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        if (name == nullptr) return Say("no file name field");
        name->setText(path);
        static_cast<QDialog*>(box)->accept();  // QFileDialog::accept, through QDialog
    });
    record->click();
    // Some blocks recorded, then the window closed: it asks first, and its box
    // stays open (a nested loop) until the signal comes.
    QTimer::singleShot(2000, qApp, [&spectrogram] {
        QTimer::singleShot(500, qApp, [] {
            if (QApplication::activeModalWidget() != nullptr) Say("a box is open while recording");
        });
        spectrogram.close();
    });
}

void Recording(QDialog& dialog, const QString& path) {
    // "Spectrogram…" from the context menu, as a right click opens it.
    QTimer::singleShot(200, qApp, [] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (menu == nullptr) return Say("no context menu");
        for (QAction* a : menu->actions()) {
            if (a->text() == QStringLiteral("Spectrogram…")) menu->setActiveAction(a);
        }
        PressReturn(menu);
    });
    QContextMenuEvent event(QContextMenuEvent::Keyboard, QPoint(100, 300),
                            dialog.mapToGlobal(QPoint(100, 300)));
    QApplication::sendEvent(&dialog, &event);
    WhenShown("CSpectrogramDlg", [path](QDialog& spectrogram) { RecordThenAskToClose(spectrogram, path); });
}

// True once the dialog's port status says the instrument answered ("COM3:Ready").
bool Connected(const QDialog& dialog) {
    for (const QLineEdit* edit : dialog.findChildren<QLineEdit*>()) {
        if (edit->text().endsWith(QStringLiteral(":Ready"))) return true;
    }
    return false;
}

// Runs then once the dialog has connected to the instrument (tries for a minute).
void WhenConnected(QDialog& dialog, std::function<void()> then, int tries = 600) {
    if (Connected(dialog)) {
        then();
        return;
    }
    if (tries == 0) return Say("gave up waiting for the connection");
    QTimer::singleShot(100, qApp, [&dialog, then, tries] { WhenConnected(dialog, then, tries - 1); });
}

void Start() {
    const QByteArray scene = qgetenv("PELKOR_AGENT");
    const QString path = QString::fromLocal8Bit(qgetenv("PELKOR_AGENT_PATH"));
    WhenShown("CSpectrumDlg", [scene, path](QDialog& dialog) {
        // The dialog's own start (its connection to the stand-in) goes first.
        WhenConnected(dialog, [scene, path, &dialog] {
            if (scene == "cycle") NestedCycle(dialog);
            if (scene == "recording") Recording(dialog, path);
        });
    });
}

}  // namespace

Q_COREAPP_STARTUP_FUNCTION(Start)
