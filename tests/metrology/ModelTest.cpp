// The resistance-temperature model, its number formats and the log attributes.
#include "MetrologyTestSupport.h"
#include "metrology/NumberFormats.h"
#include "metrology/ResistanceModel.h"

#include <gtest/gtest.h>
#include <cmath>
#include <random>

namespace metrology {
namespace {

TEST(ResistanceModel, Calc_dRtTakesTheQuadraticScaleFirst)
{
    struct Case {
        double b, a, r0, t, expected;
    } cases[] = {
        {10, 10, 10, 0, 10},
        {10, 10, 10, 100, 13.91225},
        {0, 10, 10, 100, 13.97},            // only the linear term
        {10, 0, 10, 100, 10 - 0.05775},     // only the quadratic term: order matters
        {1000, 1000, 1000, -30, 1000 - 119.1 - 0.51975},
    };
    for (const Case &c : cases)
        EXPECT_NEAR(Calc_dRt(c.b, c.a, c.r0, c.t), c.expected, 1e-9) << c.b << ' ' << c.a << ' ' << c.t;
}

TEST(ResistanceModel, ModuleSetShownInRatioForm)
{
    const auto set = ModuleSetToRatio({10, 10, 10});
    ASSERT_TRUE(set);
    EXPECT_EQ(FormatResistance(set->R0), "1000,0000");
    EXPECT_EQ(FormatCoefficient(set->A), "3,970000E-3");
    EXPECT_EQ(FormatCoefficient(set->B), "-5,775000E-7");

    // A stored R0 of 0, or a value that is not a number, means the channel holds no data.
    EXPECT_FALSE(ModuleSetToRatio({0, 10, 10}));
    EXPECT_FALSE(ModuleSetToRatio({10, std::nanf(""), 10}));
}

TEST(ResistanceModel, InversionGivesBackTheTemperatureOverTheScanRange)
{
    std::mt19937_64 random(7);
    std::uniform_real_distribution<double> r0(50, 2000), a(0.0035, 0.0043), b(-8e-7, -3e-7);
    for (int k = 0; k < 200; ++k) {
        const RatioSet set{r0(random), a(random), b(random)};
        for (int t = -30; t <= 170; ++t) {
            const auto back = TemperatureAt(set, ResistanceAt(set, t));
            ASSERT_TRUE(back);
            ASSERT_NEAR(*back, t, 1e-9) << set.R0 << ' ' << set.A << ' ' << set.B;
            // Identical module and experimental sets: the error is 0, not merely small.
            ASSERT_EQ(EvaluatePoint(set, set, t).error, 0.0) << t;
        }
    }
}

TEST(ResistanceModel, PositiveErrorMeansTheModuleShowsHigher)
{
    // The experimental thermometer reads 0.05 degrees lower for the same resistance: the
    // module's set makes it show 0.05 higher.
    const RatioSet module{1000, 0.00397, -5.775e-7};
    const double shift = 0.05;
    const RatioSet experimental{ResistanceAt(module, shift), (0.00397 + 2 * -5.775e-7 * shift) * 1000 /
                                                                 ResistanceAt(module, shift),
                                -5.775e-7 * 1000 / ResistanceAt(module, shift)};
    VerificationTable table;
    table[0] = {module, experimental};
    for (double t : {-30.0, 0.0, 100.0, 170.0}) {
        const auto error = table.Calc_AbsDelta(0, t);
        ASSERT_TRUE(error);
        EXPECT_NEAR(*error, 0.05, 1e-9);
        // The result variables hold the last call.
        EXPECT_EQ(table.Result().t, t);
        EXPECT_NEAR(table.Result().R, ResistanceAt(module, t), 1e-9);
        EXPECT_NEAR(*table.Result().tCalc, t - 0.05, 1e-9);
    }
    // The per-column form computes the same without touching the result variables.
    const PointResult p = table.EvaluateColumn(0, 20);
    EXPECT_NEAR(*p.error, 0.05, 1e-9);
    EXPECT_EQ(table.Result().t, 170.0);
}

TEST(ResistanceModel, PointsWithoutARootAreUndefined)
{
    const RatioSet module{1000, 0.00397, -5.775e-7};
    struct Case {
        const char *what;
        RatioSet experimental;
        double t;
    } cases[] = {
        {"B = 0", {1000, 0.00397, 0}, 20},
        {"R0 = 0", {0, 0.00397, -5.775e-7}, 20},
        {"negative discriminant", {1000, 0.00397, 1e-3}, -30},
        {"not a number", {1000, std::nan(""), -5.775e-7}, 20},
    };
    for (const Case &c : cases) {
        const PointResult p = EvaluatePoint(module, c.experimental, c.t);
        EXPECT_FALSE(p.tCalc) << c.what;
        EXPECT_FALSE(p.error) << c.what;
        // Shown as a clear text, never as a number that is none; judged as failing everything.
        EXPECT_EQ(FormatError(p.error), "не определена") << c.what;
        EXPECT_EQ(Magnitude(p.error), INFINITY) << c.what;
    }
    EXPECT_FALSE(Difference(0.1, std::nullopt));
    EXPECT_EQ(FormatResistance(NAN), "не определена");
    EXPECT_EQ(FormatCoefficient(INFINITY), "не определена");
}

TEST(NumberFormats, EachQuantityInItsFormat)
{
    EXPECT_EQ(FormatResistance(1039.64225), "1039,6423");
    EXPECT_EQ(FormatCoefficient(3.914214e-3), "3,914214E-3");
    EXPECT_EQ(FormatCoefficient(-6.10833e-7), "-6,108330E-7");
    EXPECT_EQ(FormatScanTemperature(-30), "-30,0");
    EXPECT_EQ(FormatComputedTemperature(12.3456), "12,346");
    EXPECT_EQ(FormatError(-0.0004), "0,000"); // rounds to zero: no minus sign
    EXPECT_EQ(FormatLimit(5.0 / 3 + 0.067), "1,734");
    EXPECT_EQ(ZeroFieldText(), "0,0");
}

TEST(RichLog, AttributesFollowTheEditedColumnsAndTheSources)
{
    testing::RunFixture f;
    f.panel.edited = {0, 1, 0};
    f.panel.colours[2][4] = LogColour::Red; // A_2_test typed into
    auto written = [&](int column, int mode, int small, int source) {
        f.log.SetRichEdit(column, mode, small, source);
        f.log.Write("x");
        return f.sink.lines.back();
    };
    using testing::Black;
    using testing::Red;
    EXPECT_EQ(written(0, 0, 0, 255), Black("x"));
    EXPECT_EQ(written(1, 0, 1, 0), Red("x", SmallPointSize));
    EXPECT_EQ(written(2, 0, 0, 0), Black("x"));
    EXPECT_EQ(written(2, 1, 0, 0), Black("x"));       // column 2 plus column 0: neither edited
    f.panel.edited = {1, 0, 0};
    EXPECT_EQ(written(2, 1, 1, 0), Red("x", SmallPointSize)); // column 0 edited counts for pairs
    EXPECT_EQ(written(2, 0, 1, 0), Black("x", SmallPointSize));
    EXPECT_EQ(written(0, 0, 1, 1), (LogLine{"x", LogColour::Navy, SmallPointSize})); // colour only
    EXPECT_EQ(written(1, 0, 0, 14), testing::Teal("x"));
    EXPECT_EQ(written(0, 0, 0, 25), Red("x"));
    EXPECT_EQ(written(0, 0, 1, 255), Black("x"));      // 255 wins over the small size
    EXPECT_EQ(written(0, 0, 0, 7), Red("x"));          // no such source: steps before stay
}

TEST(RichLog, SourceNumbersNameTheSixFieldsOfEachColumn)
{
    const struct {
        int source;
        std::optional<int> column;
        CoefField field;
    } cases[] = {
        {1, 0, CoefField::ModuleR0},  {3, 0, CoefField::ModuleB},  {4, 0, CoefField::TestR0},
        {6, 0, CoefField::TestB},     {11, 1, CoefField::ModuleR0}, {15, 1, CoefField::TestA},
        {21, 2, CoefField::ModuleR0}, {26, 2, CoefField::TestB},
        // Not a field: the row digit outside 1..6, a fourth column, the reset source, below 1.
        {0, {}, {}}, {7, {}, {}}, {10, {}, {}}, {17, {}, {}}, {20, {}, {}}, {27, {}, {}},
        {31, {}, {}}, {255, {}, {}}, {-1, {}, {}}, {-11, {}, {}},
    };
    for (const auto &c : cases) {
        const auto named = FieldOfSource(c.source);
        ASSERT_EQ(named.has_value(), c.column.has_value()) << c.source;
        if (named) {
            EXPECT_EQ(named->column, *c.column) << c.source;
            EXPECT_EQ(named->field, c.field) << c.source;
        }
    }
}

} // namespace
} // namespace metrology
