/*
 * Builds the Levels group: unit and window boxes, one channel's name, gain and offset, a frequency
 * band, readouts and an over-range warning. The panel holds a CalibrationChoice and a channel
 * index. SetChoice and SetBand change them from outside and ShowChoice copies them into the
 * controls with showing_ set. The Take* handlers parse what the user edited, refuse bad input
 * through the problem label, and emit ChoiceChanged only when the choice really changes. ShowTexts
 * fills the readouts from texts computed elsewhere, and Text, Problem and OverRangeShown read the
 * controls back.
 */
#include "ui/analyser/levels_panel.h"

#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace {

// Number text for the gain, offset and band edits.
QString Number(double v) {
    return QString::fromStdString(NumberText(v));
}

// A read-only output starting at "-", found later by object name through Text.
QLabel* Reading(QWidget* parent, const char* name) {
    auto* label = new QLabel(QStringLiteral("-"), parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

QLineEdit* Edit(QWidget* parent, const char* name) {
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(QString::fromLatin1(name));
    return edit;
}

}  // namespace

CLevelsPanel::CLevelsPanel(QWidget* parent) : QGroupBox(QStringLiteral("Levels"), parent) {
    setObjectName(QStringLiteral("LevelsPanel"));
    auto* form = new QFormLayout(this);
    form->setLabelAlignment(Qt::AlignLeft);

    unit_ = new QComboBox(this);
    unit_->setObjectName(QStringLiteral("levelUnit"));
    // Items follow kLevelUnits' order. ShowChoice sets the index from the enum's integer value, so
    // the enum values and the array order must agree; the same holds for the window box below.
    for (const LevelUnit u : kLevelUnits) unit_->addItem(QString::fromLatin1(UnitName(u)));
    window_ = new QComboBox(this);
    window_->setObjectName(QStringLiteral("levelWindow"));
    for (const WindowKind w : kWindowKinds) window_->addItem(QString::fromLatin1(WindowName(w)));
    form->addRow(QStringLiteral("Unit:"), unit_);
    form->addRow(QStringLiteral("Window:"), window_);

    channelLabel_ = Reading(this, "channelNumber");
    form->addRow(QStringLiteral("Channel:"), channelLabel_);
    name_ = Edit(this, "channelName");
    gain_ = Edit(this, "channelGain");
    gain_->setToolTip(
        QStringLiteral("Volts at the probe per volt at the input: 10 for a x10 probe"));
    offset_ = Edit(this, "channelOffset");
    form->addRow(QStringLiteral("Name:"), name_);
    form->addRow(QStringLiteral("Gain (V/V):"), gain_);
    form->addRow(QStringLiteral("Offset (V):"), offset_);

    bandFrom_ = Edit(this, "bandFrom");
    bandTo_ = Edit(this, "bandTo");
    bandFrom_->setPlaceholderText(QStringLiteral("from Hz"));
    bandTo_->setPlaceholderText(QStringLiteral("to Hz"));
    bandOnPlot_ = new QPushButton(QStringLiteral("Set on plot"), this);
    bandOnPlot_->setObjectName(QStringLiteral("bandOnPlot"));
    bandOnPlot_->setCheckable(true);
    bandOnPlot_->setToolTip(QStringLiteral("Drag across the plot to set the band"));
    auto* bandRow = new QHBoxLayout;
    bandRow->addWidget(bandFrom_);
    bandRow->addWidget(new QLabel(QStringLiteral("to"), this));
    bandRow->addWidget(bandTo_);
    bandRow->addWidget(bandOnPlot_);
    form->addRow(QStringLiteral("Band (Hz):"), bandRow);

    fundamental_ = Reading(this, "levelFundamental");
    band_ = Reading(this, "levelBand");
    enbw_ = Reading(this, "levelEnbw");
    rbw_ = Reading(this, "levelRbw");
    harmonics_ = Reading(this, "levelHarmonics");
    noise_ = Reading(this, "levelNoise");
    form->addRow(QStringLiteral("Fundamental:"), fundamental_);
    form->addRow(QStringLiteral("Harmonics 2..10:"), harmonics_);
    form->addRow(QStringLiteral("Noise:"), noise_);
    form->addRow(QStringLiteral("Band power:"), band_);
    form->addRow(QStringLiteral("ENBW:"), enbw_);
    form->addRow(QStringLiteral("RBW:"), rbw_);

    overRange_ = Reading(this, "overRange");
    overRange_->setStyleSheet(QStringLiteral("QLabel { color: #d00000; font-weight: bold; }"));
    overRange_->setVisible(false);
    // The warning leads to the samples that clipped.
    showWaveform_ = new QLabel(QStringLiteral("<a href=\"waveform\">Show the waveform\u2026</a>"), this);
    showWaveform_->setObjectName(QStringLiteral("showWaveform"));
    showWaveform_->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    showWaveform_->setVisible(false);
    // Any activated link emits WaveformAsked; the href is not inspected.
    connect(showWaveform_, &QLabel::linkActivated, this, [this] { emit WaveformAsked(); });
    auto* overRow = new QHBoxLayout;
    overRow->addWidget(overRange_);
    overRow->addWidget(showWaveform_);
    overRow->addStretch();
    form->addRow(overRow);
    problem_ = Reading(this, "levelProblem");
    // Starts empty and hidden; Refuse shows it only when there is a reason.
    problem_->setText(QString());
    problem_->setWordWrap(true);
    problem_->setVisible(false);
    form->addRow(problem_);

    // Both boxes go to one handler, which reads both indexes and compares them with the choice, so
    // one change gives at most one ChoiceChanged.
    connect(unit_, &QComboBox::currentIndexChanged, this, [this] { TakeUnitAndWindow(); });
    connect(window_, &QComboBox::currentIndexChanged, this, [this] { TakeUnitAndWindow(); });
    // editingFinished fires on Return or loss of focus; each finished edit re-validates name, gain
    // and offset together.
    for (QLineEdit* e : {name_, gain_, offset_})
        connect(e, &QLineEdit::editingFinished, this, [this] { TakeChannelEdits(); });
    for (QLineEdit* e : {bandFrom_, bandTo_})
        connect(e, &QLineEdit::editingFinished, this, [this] { TakeBandEdits(); });
    // The button's toggled state is forwarded as the BandPicking signal.
    connect(bandOnPlot_, &QPushButton::toggled, this, &CLevelsPanel::BandPicking);

    // Shows the default choice for channel 0 so the controls match choice_ from the start.
    SetChoice(choice_, 0);
}

void CLevelsPanel::SetChoice(const CalibrationChoice& choice, int channel) {
    choice_ = choice;
    // Clamping keeps channels[channel_] in range for any argument.
    channel_ = std::clamp(channel, kMinChannel, kMaxChannel);
    ShowChoice();
}

void CLevelsPanel::ShowChoice() {
    // While showing_ is set, the currentIndexChanged signals caused by filling the boxes are
    // ignored by TakeUnitAndWindow.
    showing_ = true;
    unit_->setCurrentIndex(static_cast<int>(choice_.unit));
    window_->setCurrentIndex(static_cast<int>(choice_.window));
    const ChannelCalibration& c = choice_.channels[channel_];
    channelLabel_->setText(QString::number(channel_));
    name_->setText(QString::fromStdString(c.name));
    gain_->setText(Number(c.gain));
    offset_->setText(Number(c.offset));
    // With no band, both band edits are emptied.
    bandFrom_->setText(choice_.band ? Number(choice_.bandFromHz) : QString());
    bandTo_->setText(choice_.band ? Number(choice_.bandToHz) : QString());
    showing_ = false;
}

void CLevelsPanel::Refuse(const QString& why) {
    problem_->setText(why);
    // An empty reason hides the label; Problem still returns the text.
    problem_->setVisible(!why.isEmpty());
}

void CLevelsPanel::TakeUnitAndWindow() {
    if (showing_) return;
    // An index of -1, as from an empty box, is read as the first entry.
    const LevelUnit unit = kLevelUnits[std::max(unit_->currentIndex(), 0)];
    const WindowKind window = kWindowKinds[std::max(window_->currentIndex(), 0)];
    // No signal when the boxes show the values already in force.
    if (unit == choice_.unit && window == choice_.window) return;
    choice_.unit = unit;
    choice_.window = window;
    emit ChoiceChanged();
}

void CLevelsPanel::TakeChannelEdits() {
    if (showing_) return;
    // Works on a copy, so a refused edit leaves the channel in force untouched.
    ChannelCalibration next = choice_.channels[channel_];
    // The profile keeps one line a value: no line ends or control bytes in a name.
    QString name = name_->text();
    for (QChar& ch : name) {
        // Control characters become spaces, e.g. a pasted tab or line break in a name.
        if (ch.category() == QChar::Other_Control) ch = QLatin1Char(' ');
    }
    next.name = name.trimmed().toStdString();
    double gain = 0.0;
    double offset = 0.0;
    std::string why;
    // Gain is checked first; the first failure sets the reason and skips the rest. After both
    // values parse, whatever CheckCalibration writes into why also refuses the edit.
    if (!ParseNumber(gain_->text().trimmed().toStdString(), &gain)) {
        why = "gain '" + gain_->text().toStdString() + "' is not a number (volts per volt)";
    } else if (!ParseNumber(offset_->text().trimmed().toStdString(), &offset)) {
        why = "offset '" + offset_->text().toStdString() + "' is not a number of volts";
    } else {
        next.gain = gain;
        next.offset = offset;
        CheckCalibration(next, &why);
    }
    // On refusal the edits are reset to the values in force, so the typed text is lost while the
    // reason stays shown.
    if (!why.empty()) {
        Refuse(QString::fromStdString(why));
        ShowChoice();  // back to the values in force
        return;
    }
    Refuse(QString());
    ChannelCalibration& now = choice_.channels[channel_];
    // Exact comparison: an edit that parses back to the same values emits nothing.
    if (next.gain == now.gain && next.offset == now.offset && next.name == now.name) return;
    now = next;
    // Rewrites the edits in their stored form, e.g. the trimmed name.
    ShowChoice();
    emit ChoiceChanged();
}

void CLevelsPanel::TakeBandEdits() {
    if (showing_) return;
    const QString fromText = bandFrom_->text().trimmed();
    const QString toText = bandTo_->text().trimmed();
    // Both edges empty switches the band off, emitting only if a band was on.
    if (fromText.isEmpty() && toText.isEmpty()) {
        Refuse(QString());
        if (!choice_.band) return;
        choice_.band = false;
        emit ChoiceChanged();
        return;
    }
    if (fromText.isEmpty() || toText.isEmpty()) return;  // the other edge is still to come
    double from = 0.0;
    double to = 0.0;
    // Accepts 0 <= from <= to; equal edges are accepted. 1000 to 500 is refused, and the texts are
    // kept so one edge can be corrected.
    if (!ParseNumber(fromText.toStdString(), &from) || !ParseNumber(toText.toStdString(), &to) ||
        from < 0.0 || to < from) {
        // The texts stay: the other edge may be the one still to be typed.
        Refuse(QStringLiteral("band '%1' to '%2' Hz: expected two frequencies, 0 <= from <= to")
                   .arg(fromText, toText));
        return;
    }
    Refuse(QString());
    // The same band again emits nothing.
    if (choice_.band && from == choice_.bandFromHz && to == choice_.bandToHz) return;
    choice_.band = true;
    choice_.bandFromHz = from;
    choice_.bandToHz = to;
    emit ChoiceChanged();
}

void CLevelsPanel::SetBand(double fromHz, double toHz) {
    // Edges are put in order and negatives raised to 0, so a drag is never refused: 3000 to -50
    // gives 0 to 3000.
    if (toHz < fromHz) std::swap(fromHz, toHz);
    choice_.band = true;
    choice_.bandFromHz = std::max(fromHz, 0.0);
    choice_.bandToHz = std::max(toHz, 0.0);
    ShowChoice();
    // Ends picking; if the button was checked, toggled emits BandPicking(false).
    bandOnPlot_->setChecked(false);
    Refuse(QString());
    emit ChoiceChanged();
}

void CLevelsPanel::ShowTexts(const CalibratedTexts& t) {
    auto set = [](QLabel* label, const std::string& text) {
        const QString q = QString::fromStdString(text);
        if (label->text() != q) label->setText(q);
    };
    set(fundamental_, t.fundamental);
    set(harmonics_, t.harmonics);
    set(noise_, t.noise);
    set(band_, t.bandProblem.empty() ? t.band : t.bandProblem);
    set(enbw_, t.enbw);
    set(rbw_, t.rbw);
    set(overRange_, t.overRange);
    // The warning and its waveform link appear and hide together, by whether the over-range text
    // is empty.
    overRange_->setVisible(!t.overRange.empty());
    showWaveform_->setVisible(!t.overRange.empty());
}

QString CLevelsPanel::Text(const QString& objectName) const {
    // Labels are searched first, then edits, then boxes; the first child with the name wins.
    if (const auto* label = findChild<QLabel*>(objectName)) return label->text();
    if (const auto* edit = findChild<QLineEdit*>(objectName)) return edit->text();
    if (const auto* box = findChild<QComboBox*>(objectName)) return box->currentText();
    return {};
}

QString CLevelsPanel::Problem() const {
    return problem_->text();
}

bool CLevelsPanel::OverRangeShown() const {
    // isHidden reflects setVisible even while the panel itself is not shown, unlike isVisible.
    return !overRange_->isHidden();
}
