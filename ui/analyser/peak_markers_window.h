// The "Peak markers" window: the newest spectrum with up to four markers that
// sit on the trace's peaks, and a table of them with their differences to the
// lowest-numbered one (Δf, ΔdB). A click sets a marker on the peak nearest it,
// one of those Left and Right visit (a new one while fewer than four, otherwise
// the selected one moves); Left and Right move the selected marker to the next
// peak, and say so when there is none; H (or "Highest") to the highest; 1 to 4
// select, Delete removes, and the others keep their numbers. Non-modal; the
// dialog's own marker is not touched.
#pragma once

#include <QWidget>
#include <vector>

#include "ui/analyser/peak_search.h"
#include "ui/shared/unit_in_force.h"

class QPushButton;
class QLabel;
class QTableWidget;
class CMarkerTraceView;

class CPeakMarkersWindow final : public QWidget {
    Q_OBJECT
  public:
    explicit CPeakMarkersWindow(QWidget* parent = nullptr);

    // A new spectrum (levels in dB, entry k for bin k) of an n-sample block at
    // sampleRate. The markers keep their entries (clamped into the trace) and
    // read the new levels.
    void ShowSpectrum(const double* spectrum, int n, int sampleRate);

    // The unit of the level column and the trace's scale.
    void SetUnit(const UnitScale& unit);
    const UnitScale& Unit() const { return unit_; }

    // The markers' entries and their numbers (1..4), in number order.
    std::vector<int> Markers() const;
    std::vector<int> Numbers() const;
    int Selected() const;  // index into Markers(), -1: none
    // The markers' frequencies by number (index 0 is marker 1; NaN: none), to
    // keep them for the next session.
    std::vector<double> MarkerFrequencies() const;
    // Markers at these frequencies by number (NaN, negative or not finite:
    // none); they take the nearest entries of the spectrum shown or to come.
    void SetMarkerFrequencies(const std::vector<double>& hz);
    // What the last move could not do ("No further peak to the right"), empty
    // after one that could.
    QString Note() const;
    const std::vector<double>& Trace() const { return levels_; }
    int SampleRate() const { return sampleRate_; }
    // Table cell as shown: columns marker, frequency, level, Δf, ΔdB.
    QString Cell(int row, int column) const;
    int Rows() const;

    // The operator's actions, as the buttons, keys and clicks call them.
    void SetMarkerNear(int entry);  // snaps to the peak within a few pixels
    void Select(int index);
    void PeakLeft();
    void PeakRight();
    void Highest();
    void DeleteSelected();
    void Clear();
    CMarkerTraceView* View() const { return view_; }

  protected:
    void keyPressEvent(QKeyEvent* event) override;

  private:
    void Update();
    void MoveSelected(int entry);
    void SetNote(const QString& text);
    int SlotOfIndex(int index) const;
    // Turns frequencies waiting for a spectrum into entries.
    void ResolvePending();

    CMarkerTraceView* view_ = nullptr;
    QTableWidget* table_ = nullptr;
    QLabel* note_ = nullptr;
    std::vector<double> levels_;
    int n_ = 0;
    int sampleRate_ = 0;
    // Entry of marker number slot + 1, -1 where there is none.
    std::vector<int> slots_ = std::vector<int>(kMaxMarkers, -1);
    int selectedSlot_ = -1;
    std::vector<double> pendingHz_;  // from SetMarkerFrequencies, before a spectrum
    bool updating_ = false;
    UnitScale unit_;
};

// The trace with the markers, on the plot's fixed scale (+20 to -180 dB, 0 Hz
// to half the sample rate).
class CMarkerTraceView final : public QWidget {
    Q_OBJECT
  public:
    explicit CMarkerTraceView(CPeakMarkersWindow& window);
    QRect Frame() const;
    int XOfEntry(double entry) const;
    double EntryAtX(int x) const;
    int YOfLevel(double db) const;
    QSize sizeHint() const override { return {420, 220}; }
    // Where the markers' numbers were drawn at the last paint, in number order.
    const std::vector<QRect>& Labels() const { return labels_; }

  protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

  private:
    CPeakMarkersWindow& window_;
    std::vector<QRect> labels_;
};
