/*
 * Checks number-to-text and text-to-number conversions that follow the default locale's decimal
 * separator. Most cases expect a comma. Fixed notation rounds ties away from zero and keeps ten
 * significant digits, and failed parsing throws EConvertError quoting the input.
 */
#include "platform/Conversions.h"

#include <QLocale>
#include <gtest/gtest.h>

using namespace platform;

namespace {

struct FixedCase {
    double value;
    int decimals;
    const char *text;
};

// 123456.123456 keeps ten significant digits, 123456.1235, and is then padded with zeros to six
// decimals.
TEST(Conversions, FixedRoundsLikeAPersonAndKeepsTenDigits)
{
    const FixedCase cases[] = {
        {1000.0, 4, "1000,0000"},
        {0.3125, 3, "0,313"},      // exact tie goes away from zero
        {-0.3125, 3, "-0,313"},
        {0.3124999, 3, "0,312"},
        {-0.0004, 3, "0,000"},     // rounds to zero: no minus sign
        {0.0, 1, "0,0"},
        {170.0, 1, "170,0"},
        {9.9996, 3, "10,000"},
        {429496.7295, 4, "429496,7295"},
        {123456.123456, 6, "123456,123500"}, // only 10 significant digits, then zeros
        {2.5, 0, "3"},
        {1e-9, 4, "0,0000"},
        {13.91225, 5, "13,91225"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(FloatToStrFixed(c.value, c.decimals), QString::fromUtf8(c.text)) << c.value;
    // Twelve integer digits exceed the ten kept, so the output switches to exponent form.
    EXPECT_EQ(FloatToStrFixed(123456789012.0, 4), "1,234567890E+11");
}

TEST(Conversions, ScientificHasSevenDigitsAndShortExponent)
{
    EXPECT_EQ(FloatToStrExp(0.00397), "3,970000E-3");
    EXPECT_EQ(FloatToStrExp(-5.775e-7), "-5,775000E-7");
    EXPECT_EQ(FloatToStrExp(0.003914214), "3,914214E-3");
    EXPECT_EQ(FloatToStrExp(-6.10833e-7), "-6,108330E-7");
    EXPECT_EQ(FloatToStrExp(0.0), "0,000000E+0");
    // The mantissa rounds up to 10,000000, which moves it into the next exponent.
    EXPECT_EQ(FloatToStrExp(9.9999996), "1,000000E+1");
    EXPECT_EQ(FloatToStrExp(1234.5), "1,234500E+3");
}

TEST(Conversions, ParsesTheLocaleSeparatorOnly)
{
    EXPECT_DOUBLE_EQ(StrToFloat("1,5"), 1.5);
    EXPECT_DOUBLE_EQ(StrToFloat(" -3,970000E-3 "), -0.00397);
    EXPECT_DOUBLE_EQ(StrToFloat("1e3"), 1000.0);
    EXPECT_DOUBLE_EQ(StrToFloat(",5"), 0.5);
    // Each input fails for a different reason: it is empty, has a foreign separator, a bare or
    // signless exponent, two separators, inner space, or overflows.
    for (const char *bad : {"", "abc", "1.5", "1e", "-", "1,5,0", "1e+", "--1", "1 5", "1e999"})
        EXPECT_THROW(StrToFloat(QString::fromLatin1(bad)), EConvertError) << bad;
    try {
        StrToFloat("abc");
        FAIL();
    } catch (const EConvertError &e) {
        EXPECT_TRUE(e.Message().contains("'abc'"));
    }
}

TEST(Conversions, FullStopLocaleRoundTrips)
{
    QLocale::setDefault(QLocale::c());
    EXPECT_EQ(FloatToStrFixed(0.3125, 3), "0.313");
    EXPECT_DOUBLE_EQ(StrToFloat("2.25"), 2.25);
    EXPECT_THROW(StrToFloat("2,25"), EConvertError);
    // Puts a comma locale back, because QLocale::setDefault is global and later tests expect the
    // comma.
    QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));
}

TEST(Conversions, Integers)
{
    EXPECT_EQ(StrToInt("1500"), 1500);
    EXPECT_EQ(StrToInt("-7"), -7);
    // 99999999999 is too large for int, so it is rejected rather than wrapped.
    for (const char *bad : {"", "abc", "1,5", "99999999999", "+", "12a"})
        EXPECT_THROW(StrToInt(QString::fromLatin1(bad)), EConvertError) << bad;
    EXPECT_EQ(StrToIntDef("abc", 50), 50);
    EXPECT_EQ(IntToStr(-42), "-42");
}

} // namespace
