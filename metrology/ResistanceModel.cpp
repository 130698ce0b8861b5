#include "metrology/ResistanceModel.h"

#include <cmath>
#include <limits>

namespace metrology {

namespace {

// Ratio-form evaluation and inversion keep their intermediates in extended precision: a
// resistance computed from a set and inverted with the same set then comes back as exactly the
// temperature it was computed for, so identical sets give an error of exactly 0.
long double ResistanceExtended(const RatioSet &s, double t)
{
    const long double tl = t;
    return ((static_cast<long double>(s.A) * tl + 1.0L) + static_cast<long double>(s.B) * tl * tl) *
           static_cast<long double>(s.R0);
}

// Narrowing that stays defined for values beyond the range of a double.
double ToDouble(long double v)
{
    if (std::isfinite(v) && std::fabs(v) > std::numeric_limits<double>::max())
        return v < 0 ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
    return static_cast<double>(v);
}

std::optional<double> InvertExtended(const RatioSet &s, long double r)
{
    if (s.B == 0 || s.R0 == 0)
        return std::nullopt;
    const long double a = s.A, b = s.B;
    const long double discriminant = a * a - 4.0L * b * (1.0L - r / static_cast<long double>(s.R0));
    if (!(discriminant >= 0)) // negative or not a number
        return std::nullopt;
    // (sqrt(D) - A) / (2B), rewritten as 2(R/R0 - 1) / (sqrt(D) + A): the same root without the
    // cancellation of sqrt(D) - A near t = 0, which would cost the round trip its last digits.
    // Where sqrt(D) + A is 0 (only possible with A < 0) the original form is used.
    const long double root = std::sqrt(discriminant);
    const long double q = r / static_cast<long double>(s.R0) - 1.0L;
    const long double tl = root + a != 0 ? 2.0L * q / (root + a) : (root - a) / (2.0L * b);
    if (!std::isfinite(tl) || std::fabs(tl) > std::numeric_limits<double>::max())
        return std::nullopt;
    return static_cast<double>(tl);
}

} // namespace

double Calc_dRt(double b_scale, double a_scale, double r0, double t)
{
    return r0 + a_scale * A_nom * t + b_scale * B_nom * t * t;
}

std::optional<RatioSet> ModuleSetToRatio(const ScaledSet &stored)
{
    if (stored.r0 == 0 || !std::isfinite(stored.r0) || !std::isfinite(stored.a) || !std::isfinite(stored.b))
        return std::nullopt;
    const double r0 = stored.r0;
    // The factor 100 of the stored units cancels in A and B.
    return RatioSet{ModuleResistanceScale * r0, stored.a * A_nom / r0, stored.b * B_nom / r0};
}

double ResistanceAt(const RatioSet &set, double t) { return ToDouble(ResistanceExtended(set, t)); }

std::optional<double> TemperatureAt(const RatioSet &set, double resistance)
{
    return InvertExtended(set, resistance);
}

PointResult EvaluatePoint(const RatioSet &module, const RatioSet &experimental, double t)
{
    const long double r = ResistanceExtended(module, t);
    PointResult p;
    p.t = t;
    p.R = ToDouble(r);
    p.tCalc = InvertExtended(experimental, r);
    if (p.tCalc)
        p.error = t - *p.tCalc;
    return p;
}

double Magnitude(const std::optional<double> &error)
{
    return error ? std::fabs(*error) : std::numeric_limits<double>::infinity();
}

std::optional<double> Difference(const std::optional<double> &a, const std::optional<double> &b)
{
    if (!a || !b)
        return std::nullopt;
    return *a - *b;
}

void VerificationTable::Clear()
{
    sets_ = {};
    result_ = {};
}

std::optional<double> VerificationTable::Calc_AbsDelta(int column, double t)
{
    result_ = EvaluateColumn(column, t);
    return result_.error;
}

PointResult VerificationTable::EvaluateColumn(int column, double t) const
{
    const ColumnSets &s = sets_.at(column);
    return EvaluatePoint(s.module, s.experimental, t);
}

} // namespace metrology
