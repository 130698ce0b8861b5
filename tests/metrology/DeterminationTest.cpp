// Coefficient determination from the reference points and the coefficient report.
#include "MetrologyTestSupport.h"
#include "metrology/CoefficientDetermination.h"
#include "platform/Conversions.h"
#include "platform/Exceptions.h"

#include <gtest/gtest.h>
#include <cmath>

namespace metrology {
namespace {

using testing::Black;

// Resistance of a nominal 1000-ohm thermometer (R0 = A' = B' = 1000) at t, as field text.
QString NominalText(double t, double r0 = 1000)
{
    // The same value is passed as R0, A' and B'. Formatting with six decimals and swapping the
    // point for a comma gives the text the fields hold.
    const double r = Calc_dRt(r0, r0, r0, t);
    return QString::number(r, 'f', 6).replace('.', ',');
}

struct DeterminationFixture {
    CoefficientPanelData panel;
    MemoryLog sink;
    RichLog log{sink, panel};
    StatusLineData status;
    CoefficientDetermination determination{log, panel, status};
    ReferenceTexts in;
    ReportContext ctx;
    // Columns 0, 1 and 2 start on channels 0, 1 and 2, so a channel's index is also its column
    // unless a test passes other columns.
    ColumnChannels columns{0, 1, 2};

    DeterminationFixture()
    {
        // Every resistance field starts at "0,0", the start text that the channel tests treat as
        // no data.
        for (auto &point : in.resistance)
            point.fill("0,0");
        // Every module set starts at {10, 10, 10}, which the periodic tests rely on for B'.
        for (auto &m : ctx.module)
            m = {10, 10, 10};
        ctx.versionText = "TS исп. S";
    }
    // Channel k measured a nominal thermometer of the given R0 at the three temperatures.
    void Measure(int channel, std::array<double, 3> t, double r0 = 1000)
    {
        // Only the given channel's three texts are written, one per reference point, so the other
        // channels keep "0,0".
        for (int p = 0; p < 3; ++p)
            in.resistance[p][channel] = NominalText(t[p], r0);
    }
    void Temperatures(const QString &t0, const QString &t1, const QString &t2) { in.temperature = {t0, t1, t2}; }
};

TEST(Determination, MethodChoiceByTheThirdTemperature)
{
    // An empty or zero third temperature selects Periodic, any other number selects Primary, and
    // text that is not a number throws instead of picking a method.
    EXPECT_EQ(ChooseMethod(""), DeterminationMethod::Periodic);
    EXPECT_EQ(ChooseMethod("0,0"), DeterminationMethod::Periodic);
    EXPECT_EQ(ChooseMethod("100,0"), DeterminationMethod::Primary);
    EXPECT_THROW(ChooseMethod("1o0"), platform::EConvertError);

    // Without a module entry, the columns follow the thermometer buttons that are down.
    EXPECT_EQ(ChannelsFromButtons({NoChannel, 4, 5}, {true, false, true}), (ColumnChannels{0, 4, 2}));
}

TEST(Determination, PrimaryRecoversANominalThermometer)
{
    DeterminationFixture f;
    f.Temperatures("10,0", "50,0", "100,0");
    f.Measure(0, {10, 50, 100});
    f.determination.Primary(f.in, f.columns, f.ctx);

    const ScaledSet &e = f.determination.Experimental(0);
    EXPECT_NEAR(e.r0, 1000, 0.01);
    EXPECT_NEAR(e.a, 1000, 0.01);
    // Single precision limits B' to about four significant digits.
    EXPECT_NEAR(e.b, 1000, 0.1);
    // A primary determination leaves the periodic flag clear.
    EXPECT_FALSE(f.determination.PeriodicFlag());

    EXPECT_EQ(f.sink.lines.front(), Black("Выполняется расчет - Первичная поверка"));
    // The computed R0 also reaches the experimental R0 field of column 0 as comma text.
    EXPECT_NEAR(platform::StrToFloat(f.panel.Text(0, CoefField::TestR0)), 1000, 0.01);
}

TEST(Determination, PeriodicKeepsTheModulesQuadraticCoefficient)
{
    DeterminationFixture f;
    f.Temperatures("10,0", "100,0", "0,0");
    f.Measure(0, {10, 100, 0});
    f.ctx.module[0] = {10, 9, 10}; // module B' = 10 (units of 100 ohm): Bf = 1000
    f.determination.Periodic(f.in, f.columns, f.ctx);

    const ScaledSet &e = f.determination.Experimental(0);
    // Exact equality: the periodic path must return the nominal set bit for bit.
    EXPECT_EQ(e.r0, 1000.0f);
    EXPECT_EQ(e.a, 1000.0f);
    EXPECT_EQ(e.b, 1000.0f);
    EXPECT_TRUE(f.determination.PeriodicFlag());
    EXPECT_EQ(f.sink.lines.front(), Black("Выполняется расчет - Периодическая поверка"));

    // The B shown for the experimental set is the module's B of that channel, exactly.
    f.determination.View_SensorData(0, 0, 0, f.ctx);
    EXPECT_EQ(f.panel.Text(0, CoefField::TestB), f.panel.Text(0, CoefField::ModuleB));
    // Non-round module values must still give B text identical to the module's own field.
    f.ctx.module[0] = {10.5f, 9, 10.3f};
    f.determination.Periodic(f.in, f.columns, f.ctx);
    f.determination.View_SensorData(0, 0, 0, f.ctx);
    EXPECT_EQ(f.panel.Text(0, CoefField::TestB), f.panel.Text(0, CoefField::ModuleB));
    EXPECT_EQ(f.panel.Text(0, CoefField::TestB), "-5,665000E-7");
}

TEST(Determination, ZeroFirstTemperatureIsUsedAsOneTenThousandthOnlyAtPointOne)
{
    // Each call builds a fresh fixture, so no set carries over from one determination to the next.
    auto primary = [](const QString &t0, const QString &t1, const QString &t2) {
        DeterminationFixture f;
        f.Temperatures(t0, t1, t2);
        for (int p = 0; p < 3; ++p)
            f.in.resistance[p][0] = std::array{"1000,0", "1198,5", "1390,0"}[p];
        f.determination.Primary(f.in, f.columns, f.ctx);
        return f.determination.Experimental(0);
    };
    // Exact comparison: a replacement at point one must give the very same floats.
    auto same = [](const ScaledSet &x, const ScaledSet &y) { return x.r0 == y.r0 && x.a == y.a && x.b == y.b; };
    EXPECT_TRUE(same(primary("0,0", "50,0", "100,0"), primary("0,0001", "50,0", "100,0")));
    // At point two, zero is taken as zero, so the two sets must differ.
    EXPECT_FALSE(same(primary("50,0", "0,0", "100,0"), primary("50,0", "0,0001", "100,0")));

    auto periodic = [](const QString &t0, const QString &t1) {
        DeterminationFixture f;
        f.Temperatures(t0, t1, "");
        f.in.resistance[0][0] = "1000,0";
        f.in.resistance[1][0] = "1390,0";
        f.determination.Periodic(f.in, f.columns, f.ctx);
        return f.determination.Experimental(0);
    };
    EXPECT_TRUE(same(periodic("0,0", "100,0"), periodic("0,0001", "100,0")));
    // Periodic behaves the same way: only its first reference temperature has the substitution.
    EXPECT_FALSE(same(periodic("100,0", "0,0"), periodic("100,0", "0,0001")));
}

TEST(Determination, ChannelsWithoutDataKeepTheirSet)
{
    DeterminationFixture f;
    f.Temperatures("10,0", "50,0", "100,0");
    // Channel index 1 is measured with R0 = 500, so its set is distinct from the nominal 1000.
    f.Measure(1, {10, 50, 100}, 500);
    f.determination.Primary(f.in, f.columns, f.ctx);
    const ScaledSet before = f.determination.Experimental(1);
    EXPECT_NEAR(before.r0, 500, 0.01);

    // Channel 2 back at its start text: it keeps its set. Channel 1 is always computed, even
    // from "0,0" (a set with R0 = 0 then, which its column reports as having no data).
    f.in.resistance[0][1] = "0,0";
    f.Measure(2, {10, 50, 100}, 100);
    f.determination.Primary(f.in, f.columns, f.ctx);
    EXPECT_EQ(f.determination.Experimental(1).r0, before.r0);
    EXPECT_NEAR(f.determination.Experimental(2).r0, 100, 0.01);
    // Index 0, whose texts are all "0,0", holds R0 = 0. Index 3 is in no column and stays zero.
    EXPECT_EQ(f.determination.Experimental(0).r0, 0.0f);
    EXPECT_EQ(f.determination.Experimental(3).r0, 0.0f);
}

TEST(Determination, MissingTemperatureGivesTheRedStatusAndNoLog)
{
    struct Case {
        bool primary;
        std::array<QString, 3> t;
    } cases[] = {
        {true, {"10,0", "", "100,0"}}, {true, {"10,0", "50,0", ""}}, {false, {"", "50,0", ""}},
        {false, {"10,0", "", "100,0"}},
    };
    for (const Case &c : cases) {
        DeterminationFixture f;
        f.in.temperature = c.t;
        f.Measure(0, {10, 50, 100});
        if (c.primary)
            f.determination.Primary(f.in, f.columns, f.ctx);
        else
            f.determination.Periodic(f.in, f.columns, f.ctx);
        EXPECT_EQ(f.status.text, " Ошибка!!! Недостаточно данных !");
        EXPECT_EQ(f.status.colour, LogColour::Red);
        // The check for missing data comes before anything is logged, and the set is left
        // untouched.
        EXPECT_TRUE(f.sink.lines.empty());
        EXPECT_EQ(f.determination.Experimental(0).r0, 0.0f);
    }
}

TEST(Determination, EqualReferenceTemperaturesAreRefusedWithAMessage)
{
    for (bool primary : {true, false}) {
        DeterminationFixture f;
        f.Temperatures("50,0", "50,0", primary ? "100,0" : "");
        f.Measure(0, {50, 50, 100});
        // Both calls return void, so the conditional expression can stand as a statement.
        primary ? f.determination.Primary(f.in, f.columns, f.ctx) : f.determination.Periodic(f.in, f.columns, f.ctx);
        // Two lines: the line announcing the determination, then the refusal.
        ASSERT_EQ(f.sink.lines.size(), 2u);
        EXPECT_EQ(f.sink.lines[1], Black("Ошибка!!! Образцовые температуры совпадают - расчет невозможен !"));
        EXPECT_EQ(f.status.colour, LogColour::Red);
        EXPECT_EQ(f.determination.Experimental(0).r0, 0.0f); // nothing changed
        EXPECT_TRUE(f.panel.Text(0, CoefField::TestR0).isEmpty());
    }
}

TEST(Determination, BadResistanceTextStopsWhereItWas)
{
    DeterminationFixture f;
    f.Temperatures("10,0", "50,0", "100,0");
    f.Measure(0, {10, 50, 100});
    f.Measure(1, {10, 50, 100});
    // The fault is at channel index 1, point 1. Channels are processed in order, and channel 0's
    // finished set is not rolled back by the throw.
    f.in.resistance[1][1] = "12x";
    EXPECT_THROW(f.determination.Primary(f.in, f.columns, f.ctx), platform::EConvertError);
    EXPECT_NEAR(f.determination.Experimental(0).r0, 1000, 0.01); // computed before the fault
}

TEST(CoefficientReport, GoldenLinesOfTheThreeKinds)
{
    DeterminationFixture f;
    f.ctx.module[3] = {10, 10, 10};
    // Only column 1 is marked edited, which makes its report lines red below.
    f.panel.edited = {0, 1, 0};
    f.determination.View_SensorData(3, 1, 0, f.ctx);
    // Kind 1 after a periodic determination that gives back the nominal set exactly.
    f.Temperatures("10,0", "100,0", "");
    f.Measure(0, {10, 100, 0});
    f.sink.lines.clear();
    // Only column A carries a channel, so the report holds a single block.
    f.determination.Periodic(f.in, {0, NoChannel, NoChannel}, f.ctx);

    using testing::Red;
    const std::vector<LogLine> expected{
        Black("Выполняется расчет - Периодическая поверка"),
        Black("---------------------------"),
        Black("TS/A: R0 ( Эксперимент ) = 1000,0000, Ом"),
        Black("TS/A: A ( Эксперимент ) = 3,970000E-3"),
        Black("TS/A: B ( Эксперимент ) = -5,775000E-7"),
        Black(" "),
    };
    testing::ExpectSameLog(expected, f.sink.lines);
    // Kind 1 fills only the three experimental fields, leaving the module fields of column 0
    // empty.
    EXPECT_EQ(f.panel.texts[0], (testing::Texts{"", "", "", "1000,0000", "3,970000E-3", "-5,775000E-7"}));

    // Kind 0 for channel 4 (T4) in column B, which is edited: red lines.
    f.sink.lines.clear();
    f.determination.View_SensorData(3, 1, 0, f.ctx);
    // Channel index 3 is labelled T4, and column 1 is labelled TS/B.
    testing::ExpectSameLog({Red("---------------------------"), Red("№T4 = TS исп. S"),
                            Red("TS/B: R0 ( Q24 ) = 1000,0000, Ом"), Red("TS/B: A ( Q24 ) = 3,970000E-3"),
                            Red("TS/B: B ( Q24 ) = -5,775000E-7")},
                           f.sink.lines);
    // Kind 0 fills the three module fields of column 1 and leaves the experimental ones empty.
    EXPECT_EQ(f.panel.texts[1], (testing::Texts{"1000,0000", "3,970000E-3", "-5,775000E-7", "", "", ""}));

    // The continuation's labels, and a module set without data shown as zeros.
    f.sink.lines.clear();
    // With the continuation selected, column 2 is labelled TS/F rather than TS/C.
    f.ctx.continuationSelected = 1;
    f.ctx.module[5] = {0, 0, 0};
    f.determination.View_SensorData(5, 2, 0, f.ctx);
    EXPECT_EQ(f.sink.lines[2].text, "TS/F: R0 ( Q24 ) = 0,0000, Ом");
    // A zero module set is formatted as 0,0000 for R0 and 0,000000E+0 for the coefficients, not
    // left blank.
    EXPECT_EQ(f.sink.lines[4].text, "TS/F: B ( Q24 ) = 0,000000E+0");

    // Kind 2 empties the six fields and logs nothing.
    f.sink.lines.clear();
    f.determination.View_SensorData(0, 1, 2, f.ctx);
    EXPECT_TRUE(f.sink.lines.empty());
    // Kind 2 resets all six texts of column 1 to empty.
    EXPECT_EQ(f.panel.texts[1], testing::Texts{});
}

TEST(CoefficientReport, ChannelNeverComputedIsReportedWithoutNumbers)
{
    DeterminationFixture f;
    f.Temperatures("10,0", "50,0", "100,0");
    f.Measure(0, {10, 50, 100});
    f.panel.SetText(1, CoefField::TestR0, "old");
    // Column B is mapped to channel index 4, which has never been computed.
    f.determination.Primary(f.in, {0, 4, NoChannel}, f.ctx); // channel 5 has no data
    // Only the last three lines are checked: separator, the no-data line and the blank line.
    const std::vector<LogLine> tail(f.sink.lines.end() - 3, f.sink.lines.end());
    testing::ExpectSameLog({Black("---------------------------"), Black("TS/B: Нет экспериментальных данных"), Black(" ")},
                           tail);
    // The stale "old" text is cleared along with the other experimental fields.
    EXPECT_TRUE(f.panel.Text(1, CoefField::TestR0).isEmpty());
    EXPECT_TRUE(f.panel.Text(1, CoefField::TestA).isEmpty());
}

} // namespace
} // namespace metrology
