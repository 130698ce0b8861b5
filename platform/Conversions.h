#pragma once
// Number <-> text in the locale's format (QLocale() default: the decimal separator of the
// laboratory's locale is a comma). All functions are pure and may be called from any thread.
//
// Rounding is that of a person: the exact binary value is rounded to the shown digits with exact
// ties going away from zero (0.3125 with 3 decimals is "0,313"), and a value that rounds to zero
// is shown without a minus sign.
#include "platform/Exceptions.h"
#include <QString>

namespace platform {

// The decimal separator of the current default locale.
QChar DecimalSeparator();

// Fixed notation with `decimals` digits after the separator, keeping at most `precision`
// significant digits (further decimals are shown as 0). A value with more than `precision`
// integer digits is shown in scientific form with `precision` significant digits.
// FloatToStrFixed(1000.0, 4) == "1000,0000".
QString FloatToStrFixed(double value, int decimals, int precision = 10);

// Scientific notation with `digits` significant digits, the letter E, the exponent's sign and
// the exponent without leading zeros: FloatToStrExp(0.003914214) == "3,914214E-3".
QString FloatToStrExp(double value, int digits = 7);

QString IntToStr(long long value);

// Text to number with the locale's separator. Blanks around the number are ignored; anything
// else that is not a number (including the empty text) raises EConvertError naming the text.
double StrToFloat(const QString &text);
int StrToInt(const QString &text);
// As StrToInt, but a bad text gives `fallback` instead of raising.
int StrToIntDef(const QString &text, int fallback);

// The locale's short date and long time, as written into settings files.
QString ShortDateNow();
QString LongTimeNow();

} // namespace platform
