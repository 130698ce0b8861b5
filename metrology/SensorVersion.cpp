/*
 * Error limits per sensor-version index. Absolute limits depend on temperature for indices 2 and
 * 3. Difference limits depend on the pair and on the temperature span.
 */
#include "metrology/SensorVersion.h"

#include <cmath>

namespace metrology {

double SensorVersion::AbsoluteLimit(double t) const
{
    switch (index_) {
    case 0: return 0.1;
    case 1: return 0.2;
    case 2: return t < 0 ? 0.1 : 0.03;
    // Grows with distance from 0: at t = -50 the limit is 0.15 + 0.002*50 = 0.25.
    case 3: return 0.15 + 0.002 * std::fabs(t);
    default: return 0.0; // never used: a run refuses a version outside the box's items
    }
}

std::optional<QString> SensorVersion::AbsoluteHeader(double t) const
{
    // Exact comparison, so only t of exactly -30 or 0 yields a header; index 3 never gets one.
    if (t == -30) {
        switch (index_) {
        case 0: return QStringLiteral("Предел абсолютной погрешности = 0.1 ( -30 .. +170 `C )");
        case 1: return QStringLiteral("Предел  абсолютной погрешности = 0.2 ( -30 .. +170 `C )");
        case 2: return QStringLiteral("Предел  абсолютной  погрешности = 0.1 ( -30 .. 0 `C )");
        default: return std::nullopt;
        }
    }
    if (t == 0 && index_ == 2)
        return QStringLiteral("Предел  абсолютной погрешности = 0.03 ( 0 .. +170 `C )");
    return std::nullopt;
}

double SensorVersion::DifferenceLimit(Pair pair, double d) const
{
    // Index 0 takes the narrow formula for both pairs, index 3 only for A-B. At d = 50 the narrow
    // limit is 5/50 + 0.067 = 0.167 and the wide one is 9/50 + 0.2 = 0.38.
    const bool narrow = index_ == 0 || (index_ == 3 && pair == Pair::AB);
    return narrow ? 5 / d + 0.067 : 9 / d + 0.2;
}

} // namespace metrology
