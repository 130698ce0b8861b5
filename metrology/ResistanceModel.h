#pragma once
// The resistance-temperature law of the platinum thermometers this program verifies, in the two
// forms the program keeps coefficients in, and the one-point error every verification rests on.
// Pure arithmetic; called on the GUI thread only because its callers live there.
//
// Units: R in ohm, t in degrees Celsius, A in 1/degree C, B in 1/degree C^2.
#include <array>
#include <optional>

namespace metrology {

// Nominal coefficients (0.00397 on purpose, not IEC 60751's 0.0039083).
inline constexpr double A_nom = 0.00397;
inline constexpr double B_nom = -5.775e-7;
// The same constants in single precision, used by the primary determination only.
inline constexpr float A_nom_single = 0.00397f;
inline constexpr float B_nom_single = -5.775e-7f;
// Module coefficient sets are held in units of 100 ohm.
inline constexpr double ModuleResistanceScale = 100.0;

// Scaled form, R(t) = r0 + a*A_nom*t + b*B_nom*t^2, as three 32-bit floats (module sets in units
// of 100 ohm, experimental sets in ohm).
struct ScaledSet {
    float r0 = 0, a = 0, b = 0;
};

// Ratio form, R(t) = R0 * (1 + A*t + B*t^2).
struct RatioSet {
    double R0 = 0, A = 0, B = 0;
};

// r0 + a_scale*A_nom*t + b_scale*B_nom*t^2. Note the argument order: quadratic scale first.
double Calc_dRt(double b_scale, double a_scale, double r0, double t);

// A module set in ratio form; nothing when the stored R0 is 0 or a stored value is not a number
// (the channel holds no usable data).
std::optional<RatioSet> ModuleSetToRatio(const ScaledSet &stored);

// R(t) of a ratio-form set, evaluated as ((A*t + 1) + B*t*t) * R0.
double ResistanceAt(const RatioSet &set, double t);

// Temperature that a ratio-form set assigns to a resistance: the root of the quadratic that gives
// t = 0 for R = R0 when B < 0. Nothing where the root is undefined: B = 0, R0 = 0, a negative
// discriminant, or a result that is not a finite number.
std::optional<double> TemperatureAt(const RatioSet &set, double resistance);

// One point of the error evaluation: the module set's resistance at t, the temperature the
// experimental set assigns to it, and error = t - t'. tCalc and error are empty where the
// inversion is undefined; such a point is reported as a failed point, never as a number.
struct PointResult {
    double t = 0;
    double R = 0;
    std::optional<double> tCalc;
    std::optional<double> error;
};

PointResult EvaluatePoint(const RatioSet &module, const RatioSet &experimental, double t);

// Magnitude used wherever errors are compared: an undefined error counts as infinitely large, so
// it fails every limit and takes every maximum it meets.
double Magnitude(const std::optional<double> &error);

// Difference of two errors; undefined when either is.
std::optional<double> Difference(const std::optional<double> &a, const std::optional<double> &b);

// The verification coefficient table: per column a module and an experimental set in ratio form,
// read from the column's fields when a run starts. Six columns exist, three are used.
struct ColumnSets {
    RatioSet module, experimental;
};

class VerificationTable {
public:
    static constexpr int Columns = 6;

    void Clear();
    ColumnSets &operator[](int column) { return sets_.at(column); }
    const ColumnSets &operator[](int column) const { return sets_.at(column); }
    // A column whose module R0 is 0 counts as absent.
    bool Present(int column) const { return sets_.at(column).module.R0 != 0; }

    // Calc_AbsDelta: the one-point error of a column at t. The result variables (one copy,
    // overwritten by every call) are read back through Result().
    std::optional<double> Calc_AbsDelta(int column, double t);
    const PointResult &Result() const { return result_; }

    // The per-column form: the same computation without touching the shared result variables.
    PointResult EvaluateColumn(int column, double t) const;

private:
    std::array<ColumnSets, Columns> sets_{};
    PointResult result_;
};

} // namespace metrology
