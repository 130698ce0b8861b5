#pragma once
// How model quantities are shown in fields and in the log, in the locale's number format.
// A value that is undefined (an inversion without a root) or not a finite number is shown as
// UndefinedText, never as "NAN" or "INF".
#include <QString>
#include <optional>

namespace metrology {

// Shown in place of a number that does not exist.
QString UndefinedText();

QString FormatResistance(double ohm);                      // R0 and R(t): 4 decimals
QString FormatCoefficient(double value);                    // A and B: "3,970000E-3"
QString FormatScanTemperature(double t);                    // scan or check temperature: 1 decimal
QString FormatComputedTemperature(const std::optional<double> &t); // t': 3 decimals
QString FormatError(const std::optional<double> &error);    // errors, differences, maxima: 3 decimals
QString FormatLimit(double limit);                          // limits: 3 decimals

// The locale's form of zero that numeric fields start with ("0,0").
QString ZeroFieldText();

} // namespace metrology
