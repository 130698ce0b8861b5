/*
 * Turns model quantities into field and log texts with fixed decimals or an exponent form from the
 * platform conversions. Each Format function shows an absent or non-finite value as UndefinedText.
 */
#include "metrology/NumberFormats.h"

#include "platform/Conversions.h"

#include <cmath>

namespace metrology {

namespace {

QString Fixed(double value, int decimals)
{
    // Checked before conversion, so NaN or infinity never reaches the platform formatter.
    return std::isfinite(value) ? platform::FloatToStrFixed(value, decimals) : UndefinedText();
}

} // namespace

QString UndefinedText() { return QStringLiteral("не определена"); }

QString FormatResistance(double ohm) { return Fixed(ohm, 4); }

QString FormatCoefficient(double value)
{
    return std::isfinite(value) ? platform::FloatToStrExp(value, 7) : UndefinedText();
}

QString FormatScanTemperature(double t) { return Fixed(t, 1); }

QString FormatComputedTemperature(const std::optional<double> &t) { return t ? Fixed(*t, 3) : UndefinedText(); }

QString FormatError(const std::optional<double> &error) { return error ? Fixed(*error, 3) : UndefinedText(); }

QString FormatLimit(double limit) { return Fixed(limit, 3); }

QString ZeroFieldText() { return QStringLiteral("0") + platform::DecimalSeparator() + QStringLiteral("0"); }

} // namespace metrology
