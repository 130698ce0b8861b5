/*
 * Formats doubles as text with the locale's separator and parses such text back. DigitsOf expands
 * a double into 41 correctly rounded decimal digits and a decimal exponent. RoundAt cuts that
 * digit string at a chosen power of ten, with ties going away from zero. FloatToStrExp and
 * FloatToStrFixed then lay out the resulting integer with sign, separator and exponent. StrToFloat
 * and StrToInt check the whole text by hand before converting and raise EConvertError on anything
 * else.
 */
#include "platform/Conversions.h"

#include <QDateTime>
#include <QLocale>
#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>

namespace platform {

namespace {

// Decimal digits of |value|, exact far beyond the 17 digits a double needs: the digits of the
// exact binary value, correctly rounded to 41 (as glibc's printf gives them, without its
// arbitrary-precision arithmetic), so an exact tie shows as 5 followed by zeros and nothing
// else does.
struct Digits {
    std::string digits; // first digit stands for 10^exponent
    int exponent = 0;
};

// Parses the scientific text "d.ddd…e±x": buf[0] is the leading digit, buf[1] the point, and the
// 40 digits up to 'e' follow. For 0.003914214 the digits begin "3914214" and the exponent is -3.
Digits DigitsOf(double absValue)
{
    char buf[64]; // d.<40 digits>e-308 at most
    const char *const end = std::to_chars(buf, buf + sizeof buf, absValue, std::chars_format::scientific, 40).ptr;
    const char *const e = std::find(static_cast<const char *>(buf), end, 'e');
    Digits d;
    d.digits.reserve(e - buf - 1);
    d.digits.push_back(buf[0]);
    d.digits.append(buf + 2, e - (buf + 2));
    const char *exponent = e + 1;
    if (*exponent == '+')
        ++exponent; // from_chars takes a minus sign only
    std::from_chars(exponent, end, d.exponent);
    return d;
}

// Rounds to the digit standing for 10^lastPos, ties away from zero. Returns the integer M with
// |value| ~= M * 10^lastPos, as decimal digits without leading zeros ("0" for zero).
std::string RoundAt(const Digits &d, int lastPos)
{
    // n counts the digits from 10^exponent down to 10^lastPos. For 0.3125 (digits "3125…",
    // exponent -1) with lastPos -3, n is 3, kept is "312", and the following '5' rounds it to
    // "313".
    const int n = d.exponent - lastPos + 1; // digits kept
    if (n < 0)
        return "0";
    // The leading digit sits just below 10^lastPos, so it alone decides: 0.6 rounded to units
    // gives "1".
    if (n == 0)
        return d.digits[0] >= '5' ? "1" : "0";
    std::string kept = d.digits.substr(0, std::min<size_t>(n, d.digits.size()));
    // Pads with zeros when lastPos lies below the 41 known digits.
    kept.append(n > static_cast<int>(kept.size()) ? n - kept.size() : 0, '0');
    if (n < static_cast<int>(d.digits.size()) && d.digits[n] >= '5') {
        int i = n - 1;
        // The carry runs through trailing nines: "999" becomes "000" and then "1000", one digit
        // longer, which callers detect by its length.
        while (i >= 0 && kept[i] == '9')
            kept[i--] = '0';
        if (i < 0)
            kept.insert(kept.begin(), '1');
        else
            ++kept[i];
    }
    // The digits of a zero value are all zeros, so stripping leaves "0".
    const auto nz = kept.find_first_not_of('0');
    return nz == std::string::npos ? "0" : kept.substr(nz);
}

QString NonFinite(double value)
{
    if (std::isnan(value))
        return QStringLiteral("NAN");
    return value < 0 ? QStringLiteral("-INF") : QStringLiteral("INF");
}

} // namespace

QChar DecimalSeparator()
{
    const QString p = QLocale().decimalPoint();
    return p.isEmpty() ? QChar('.') : p.at(0);
}

QString FloatToStrExp(double value, int digits)
{
    if (!std::isfinite(value))
        return NonFinite(value);
    digits = std::max(1, digits);
    Digits d = DigitsOf(std::fabs(value));
    // Zero skips rounding and shows `digits` zeros with exponent 0, so 0.0 with 7 digits is
    // "0,000000E+0". -0.0 also compares equal to zero and gets no sign.
    std::string m = value == 0.0 ? std::string(digits, '0') : RoundAt(d, d.exponent - digits + 1);
    int exponent = value == 0.0 ? 0 : d.exponent;
    if (static_cast<int>(m.size()) > digits) { // 9.9999995 became 10.000000
        // Dropping the last digit loses nothing, because after the carry only zeros follow the
        // leading 1.
        m.resize(digits);
        ++exponent;
    }
    QString out;
    if (value < 0 && m.find_first_not_of('0') != std::string::npos)
        out += '-';
    out += QChar(m[0]);
    if (digits > 1) {
        out += DecimalSeparator();
        out += QString::fromLatin1(m.c_str() + 1);
    }
    out += exponent < 0 ? QStringLiteral("E-") : QStringLiteral("E+");
    out += QString::number(std::abs(exponent));
    return out;
}

QString FloatToStrFixed(double value, int decimals, int precision)
{
    if (!std::isfinite(value))
        return NonFinite(value);
    decimals = std::max(0, decimals);
    precision = std::max(1, precision);
    std::string full; // |value| * 10^decimals, rounded, as digits
    if (value == 0.0) {
        full = "0";
    } else {
        const Digits d = DigitsOf(std::fabs(value));
        // A value with more integer digits than precision goes to scientific form: 123456.0 with
        // precision 5 has exponent 5.
        if (d.exponent + 1 > precision)
            return FloatToStrExp(value, precision);
        // lastPos is the coarser of the decimals limit and the precision limit. For 123.456789
        // with 8 decimals and precision 5, lastPos is -2, RoundAt gives "12346", and six zeros
        // make "12346000000", shown as "123,46000000".
        const int lastPos = std::max(-decimals, d.exponent - precision + 1);
        full = RoundAt(d, lastPos);
        if (full != "0")
            full.append(lastPos + decimals, '0');
        // 99999.6 with no decimals and precision 5 rounds to "100000", which has six digits, and
        // is shown as "1,0000E+5".
        if (static_cast<int>(full.size()) - decimals > precision) // rounding carried into a new digit
            return FloatToStrExp(value, precision);
    }
    // Left-pads so that at least one integer digit comes before the decimals: 0.0123 with 3
    // decimals gives "12", padded to "0012" and shown as "0,012".
    if (static_cast<int>(full.size()) <= decimals)
        full.insert(0, decimals + 1 - full.size(), '0');
    QString out;
    // The sign is shown only with a nonzero digit, so -0.0004 with 3 decimals gives "0,000".
    if (value < 0 && full.find_first_not_of('0') != std::string::npos)
        out += '-';
    out += QString::fromLatin1(full.substr(0, full.size() - decimals).c_str());
    if (decimals > 0) {
        out += DecimalSeparator();
        out += QString::fromLatin1(full.substr(full.size() - decimals).c_str());
    }
    return out;
}

QString IntToStr(long long value) { return QString::number(value); }

double StrToFloat(const QString &text)
{
    const QChar sep = DecimalSeparator();
    const QString t = text.trimmed();
    // s collects a copy of the number in C form for from_chars, with the locale's separator turned
    // into '.': "-1,5E-3" becomes "-1.5e-3".
    std::string s;
    int i = 0, mantissaDigits = 0;
    const int n = t.size();
    auto digitsRun = [&](int &count) {
        while (i < n && t[i] >= '0' && t[i] <= '9') {
            s += static_cast<char>(t[i].unicode());
            ++i;
            ++count;
        }
    };
    if (i < n && (t[i] == '+' || t[i] == '-'))
        s += static_cast<char>(t[i++].unicode());
    digitsRun(mantissaDigits);
    if (i < n && t[i] == sep) {
        s += '.';
        ++i;
        digitsRun(mantissaDigits);
    }
    bool ok = mantissaDigits > 0;
    if (ok && i < n && (t[i] == 'e' || t[i] == 'E')) {
        s += 'e';
        ++i;
        if (i < n && (t[i] == '+' || t[i] == '-'))
            s += static_cast<char>(t[i++].unicode());
        int expDigits = 0;
        digitsRun(expDigits);
        ok = expDigits > 0;
    }
    double value = 0;
    // i == n requires the whole trimmed text to have been read, so a '.' under a comma locale or
    // trailing letters raise the error.
    if (ok && i == n) {
        const char *b = s.c_str();
        // from_chars takes no leading plus, so it is skipped.
        if (*b == '+')
            ++b;
        const auto r = std::from_chars(b, s.c_str() + s.size(), value);
        ok = r.ec == std::errc() && r.ptr == s.c_str() + s.size() && std::isfinite(value);
    } else {
        ok = false;
    }
    if (!ok)
        throw EConvertError(QStringLiteral("'%1' is not a valid floating point value").arg(text));
    return value;
}

int StrToInt(const QString &text)
{
    const QString t = text.trimmed();
    bool ok = !t.isEmpty();
    // Allows only digits, plus one sign as the first character when more characters follow, so "+"
    // and "1-2" fail before toInt. toInt then fails on values outside the int range.
    for (int i = 0; ok && i < t.size(); ++i)
        ok = (t[i] >= '0' && t[i] <= '9') || (i == 0 && (t[i] == '-' || t[i] == '+') && t.size() > 1);
    const int value = ok ? t.toInt(&ok) : 0;
    if (!ok)
        throw EConvertError(QStringLiteral("'%1' is not a valid integer value").arg(text));
    return value;
}

int StrToIntDef(const QString &text, int fallback)
{
    // Only EConvertError becomes the fallback; other exceptions pass through.
    try {
        return StrToInt(text);
    } catch (const EConvertError &) {
        return fallback;
    }
}

QString ShortDateNow() { return QLocale().toString(QDate::currentDate(), QLocale::ShortFormat); }
QString LongTimeNow() { return QLocale().toString(QTime::currentTime(), QLocale::LongFormat); }

} // namespace platform
