// The level unit of the session: the one the operator chose in the Levels part,
// as the plot, the readouts, the tables and the exports show it. The chain's
// spectrum stays on its nominal "dBm" scale; a view in another unit reads it
// through a constant offset that holds for a sine on a bin centre (and, in
// V/rtHz, for noise), given the chain's window, the block's length and rate,
// and the channel's gain. With the nominal unit the offset is 0 and every
// text stays the original's.
#pragma once

#include <string>

#include "analysis/levels.h"

struct UnitScale {
    LevelUnit unit = LevelUnit::Dbm;
    // The unit's level in dB (for Vrms and V/rtHz: 20 log10 of the value)
    // is the nominal level plus this.
    double offsetDb = 0.0;

    bool Nominal() const { return unit == LevelUnit::Dbm; }
    // Vrms and V/rtHz: shown as volts, not decibels.
    bool Linear() const { return !IsDecibelUnit(unit); }
    const char* Name() const { return UnitName(unit); }
    double UnitDb(double nominalDb) const { return nominalDb + offsetDb; }
    double NominalDb(double unitDb) const { return unitDb - offsetDb; }
    // The value in the unit: decibels, or volts for the linear units.
    double Value(double nominalDb) const { return ValueOfUnitDb(UnitDb(nominalDb)); }
    double ValueOfUnitDb(double unitDb) const;
    double UnitDbOfValue(double value) const;
};

// The scale for the chain's spectrum of n samples at sampleRate with the
// original's window choice (windowMode 0: Blackman-Harris, otherwise none),
// in the unit and with the channel's gain of settings. Settings the levels
// refuse (no rate yet, another n) keep what does not depend on them.
UnitScale MakeUnitScale(const LevelSettings& settings, int n, double sampleRate, int windowMode);

// A level given in the unit's dB as text: "-12.3dBV" with `decimals` digits for
// the decibel units, "3.16mVrms" (3 significant digits, SI prefix) for the
// linear ones. space puts a blank between number and unit.
std::string UnitLevelText(double unitDb, LevelUnit unit, int decimals, bool space);

// Volts with an SI prefix and 3 significant digits: "3.16m", "100u", "1.00".
std::string VoltsText(double volts);
// The same without trailing zeros, for scale labels: "100m", "1", "3.16u".
std::string VoltsLabel(double volts);
// A scale label of a level in the unit's dB: the decibels with the decimals the
// step needs, or volts as VoltsLabel for the linear units.
std::string UnitScaleLabel(double unitDb, double stepDb, LevelUnit unit);

// The unit and calibration in force for the session (the Levels part's, for
// the dialog's channel). The analyser sets it; every window reads it.
const LevelSettings& UnitInForce();
void SetUnitInForce(const LevelSettings& settings);
