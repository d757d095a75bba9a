// The "Waveform" window: the block or moment shown by the dialog as volts at
// the probe against time, the converter's rails as dashed lines and the
// samples at them in red. The wheel zooms in time about the mouse, a drag
// pans, a double click shows the whole block again. Non-modal.
#pragma once

#include <QWidget>
#include <vector>

#include "ui/analyser/waveform.h"

class QLabel;
class CWaveformView;

class CWaveformWindow final : public QWidget {
    Q_OBJECT
  public:
    explicit CWaveformWindow(QWidget* parent = nullptr);

    // A new block; the view shows all of it unless it has the same length and
    // rate as the last (then the zoom stays).
    void ShowWaveform(const Waveform& waveform);
    // No block with its samples to show, and why.
    void ShowNothing(const QString& why);

    const Waveform& Shown() const { return waveform_; }
    const WaveformView& View() const { return view_; }
    void SetView(const WaveformView& view);
    // The samples marked red in the last paint (those at a rail within the view).
    const std::vector<int>& MarkedSamples() const { return marked_; }
    QString StatusText() const;
    CWaveformView* Plot() const { return plot_; }

  private:
    friend class CWaveformView;
    void UpdateStatus();

    CWaveformView* plot_ = nullptr;
    QLabel* status_ = nullptr;
    Waveform waveform_;
    WaveformView view_;
    std::vector<int> marked_;
    QString nothing_;
};

class CWaveformView final : public QWidget {
    Q_OBJECT
  public:
    explicit CWaveformView(CWaveformWindow& window);
    QRect Frame() const;
    QSize sizeHint() const override { return {560, 300}; }
    double TimeAt(int x) const;
    int XOf(double seconds) const;
    int YOf(double volts) const;

  protected:
    void paintEvent(QPaintEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

  private:
    CWaveformWindow& window_;
    bool dragging_ = false;
    int dragX_ = 0;
};
