// The overview of a whole recording, drawn as the live spectrogram draws its
// lines: time down, frequency across, colour the level, with the colour bar.
// The time axis zooms (the wheel, about the pointer) and pans (middle or right
// button, or shift with the left); a left click or drag picks a moment, which
// stays marked.
#pragma once

#include <QImage>
#include <QWidget>
#include <memory>
#include <vector>

#include "measurement/recording_overview.h"
#include "ui/spectrogram/colour_scale.h"

// The span of a recording shown, in seconds from its start; no widget code.
class CTimeAxis {
  public:
    // A recording of duration seconds, shown whole; the narrowest span allowed.
    void Reset(double duration, double narrowest);
    double Duration() const { return duration_; }
    double From() const { return from_; }
    double To() const { return to_; }
    double Span() const { return to_ - from_; }
    bool Whole() const { return from_ <= 0 && to_ >= duration_; }
    // factor < 1 narrows the span about `about` (which stays where it is on the
    // screen), > 1 widens it; the span stays within the narrowest and the whole.
    void Zoom(double factor, double about);
    // Moves the span by seconds, stopping at either end.
    void Pan(double seconds);
    void ShowWhole() { Reset(duration_, narrowest_); }
    // Shows from .. to, kept within the recording and no narrower than allowed.
    void Show(double from, double to);

  private:
    void Clamp();

    double duration_ = 0;
    double narrowest_ = 0;
    double from_ = 0;
    double to_ = 0;
};

// "1:02:03.5", "2:03.50" or "12.345 s": a time in the recording, to a precision
// that tells apart times step seconds apart (a clock from a step of a minute up).
QString FormatRecordingTime(double seconds, double step);

class CRecordingView : public QWidget {
    Q_OBJECT
  public:
    explicit CRecordingView(QWidget* parent = nullptr);

    // A recording of frames samples at sampleRate, before its overview is there.
    void SetRecording(long long frames, int sampleRate);
    // The overview (null: none); the view stays where it is.
    void SetOverview(std::shared_ptr<const RecordingOverview> overview);
    const RecordingOverview* Overview() const { return overview_.get(); }
    // What the picture says while there is no overview ("Computing…").
    void SetNote(const QString& text);
    CTimeAxis& Axis() { return axis_; }
    const CTimeAxis& Axis() const { return axis_; }
    // After a change made to Axis(): redraws.
    void AxisChanged();
    void ShowWhole();

    // The moment marked: from `time` seconds, `length` seconds long; time < 0: none.
    void SetMoment(double time, double length);
    double MomentTime() const { return momentTime_; }
    // Where a set of segments starts again after a gap, in seconds of the
    // recording: a dashed line across the picture at each.
    void SetGaps(std::vector<double> seconds);
    const std::vector<double>& Gaps() const { return gaps_; }

    CColourScale& Colours() { return colours_; }
    void ColoursChanged();
    QRect WaterfallRect() const;
    // Seconds at row y of the widget, and the row of a time.
    double TimeAt(int y) const;
    int RowOf(double time) const;
    QString ReadoutAt(QPoint point) const;

  signals:
    void momentPicked(double time);
    void readout(const QString& text);
    void coloursMoved();
    void axisMoved();

  protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

  private:
    // The overview's column of a time (-1 when there is none).
    int ColumnAt(double time) const;
    void Rebuild();
    void FollowColours();
    void Pick(int y);

    std::shared_ptr<const RecordingOverview> overview_;
    CTimeAxis axis_;
    CColourScale colours_;
    int sampleRate_ = 0;
    double momentTime_ = -1;
    double momentLength_ = 0;
    std::vector<double> gaps_;
    enum class Drag { None, Pick, Pan } drag_ = Drag::None;
    int dragY_ = 0;
    double dragFrom_ = 0;
    int pickedRow_ = -1;
    QString note_;
    QImage image_;  // the waterfall at its on-screen size
};
