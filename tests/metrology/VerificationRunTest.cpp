// Whole verification runs compared line by line (text, colour, size) with the logs they must
// produce. The experimental sets are built so that the error is a known function of t:
// e(t) = delta + c*t, which makes every verdict derivable by hand (and checked independently).
#include "MetrologyTestSupport.h"
#include "metrology/VerificationRun.h"
#include "platform/Exceptions.h"

#include <gtest/gtest.h>

namespace metrology {
namespace {

using namespace metrology::testing;

// Experimental sets of a nominal 1000-ohm thermometer whose error is e(t) = delta + c*t, typed
// with 15 significant digits, and the same values as the run header formats them.
struct Designed {
    std::array<QString, 3> typed, shown;
};
const Designed ErrorPoint0009T{{"1,00000000000000E+03", "3,97357621859674E-03", "-5,78540905010887E-07"},
                               {"1000,0000", "3,973576E-3", "-5,785409E-7"}};
const Designed Error005Plus2e6T{{"1,00019849895325E+03", "3,96916231522005E-03", "-5,77387699153032E-07"},
                                {"1000,1985", "3,969162E-3", "-5,773877E-7"}};
const Designed ErrorPoint0004T{{"1,00000000000000E+03", "3,97158863545418E-03", "-5,77962277347914E-07"},
                               {"1000,0000", "3,971589E-3", "-5,779623E-7"}};
const Designed ErrorPoint0002T{{"1,00000000000000E+03", "3,97079415883177E-03", "-5,77731069318485E-07"},
                               {"1000,0000", "3,970794E-3", "-5,777311E-7"}};
const Designed Error0262Minus0004T{{"1,00103595668927E+03", "3,94979125069670E-03", "-5,72314679674892E-07"},
                                   {"1001,0360", "3,949791E-3", "-5,723147E-7"}};

Texts Shown(const Designed &d) { return Column(Nominal, d.shown); }
Texts Typed(const Designed &d) { return Column(Nominal, d.typed); }
const Texts Equal = Column(Nominal, Nominal);

const QString HeaderS = "Предел абсолютной погрешности = 0.1 ( -30 .. +170 `C )";
const QString HeaderE = "Предел  абсолютной погрешности = 0.2 ( -30 .. +170 `C )";
const QString HeaderPBelow0 = "Предел  абсолютной  погрешности = 0.1 ( -30 .. 0 `C )";
const QString HeaderPFrom0 = "Предел  абсолютной погрешности = 0.03 ( 0 .. +170 `C )";

std::vector<LogLine> Finish(std::vector<LogLine> summary, int size = NormalPointSize,
                            LogColour dashes = LogColour::Black)
{
    std::vector<LogLine> out{{" --------------------------", dashes, size}};
    out.insert(out.end(), summary.begin(), summary.end());
    const LogAttributes last = summary.empty() ? LogAttributes{dashes, size}
                                               : LogAttributes{summary.back().colour, summary.back().pointSize};
    out.push_back({" Поверка завершена", last.colour, last.pointSize});
    out.push_back({FixedDateTime, last.colour, last.pointSize});
    return out;
}

TEST(VerificationRun, EachSensorVersionJudgesItsOwnLimit)
{
    // Column A alone with e(t) = 0.0009 t: 0.153 at 170, 0.027 at -30.
    struct Case {
        int version;
        std::vector<LogLine> scan;
        QString limitAt170;
    } cases[] = {
        {0, {Black(HeaderS), Black("Погрешность измерения температуры: TS/A ( 112,0 `C .. 170,0`C ) Погр. max = 0,153")},
         "0,100"},
        {1, {Black(HeaderE)}, "0,200"},
        {2,
         {Black(HeaderPBelow0), Black(HeaderPFrom0),
          Black("Погрешность измерения температуры: TS/A ( 34,0 `C .. 170,0`C ) Погр. max = 0,153")},
         "0,030"},
        {3, {}, "0,490"},
    };
    for (const Case &c : cases) {
        RunFixture f;
        f.SetVersion(c.version);
        f.panel.SetColumn(0, Typed(ErrorPoint0009T));
        const auto expected = Concat(
            Concat(RunHeaderLines(f, {{0, Shown(ErrorPoint0009T)}}), c.scan),
            Finish({Black("Максимальная абсолютная погрешность: TS/A ( 170,0 `C ) Погр. = 0,153  ( Предел погр. = " +
                          c.limitAt170 + " )")}));
        SCOPED_TRACE(c.version);
        ExpectSameLog(expected, f.RunToEnd());
    }
}

TEST(VerificationRun, ConstantErrorWithVersionPFailsFromZeroOnly)
{
    // e(t) = 0.05 + 2e-6 t: shown as 0,050 everywhere, largest at 170.
    RunFixture f;
    f.SetVersion(2);
    f.panel.SetColumn(0, Typed(Error005Plus2e6T));
    const auto expected = Concat(
        RunHeaderLines(f, {{0, Shown(Error005Plus2e6T)}}),
        Concat({Black(HeaderPBelow0), Black(HeaderPFrom0),
                Black("Погрешность измерения температуры: TS/A ( 0,0 `C .. 170,0`C ) Погр. max = 0,050")},
               Finish({Black("Максимальная абсолютная погрешность: TS/A ( 170,0 `C ) Погр. = 0,050  ( Предел погр. = "
                             "0,030 )")})));
    ExpectSameLog(expected, f.RunToEnd());
}

TEST(VerificationRun, EqualSetsWriteNoRangeAndNoColumnMaximum)
{
    RunFixture f;
    for (int c = 0; c < 3; ++c)
        f.panel.SetColumn(c, Equal);
    // Every error is exactly 0: the pairs' maximum lines take the last judged pair (equal
    // magnitudes replace), the columns' lines stay empty.
    const auto expected = Concat(
        RunHeaderLines(f, {{0, Equal}, {1, Equal}, {2, Equal}}),
        Concat({Black(HeaderS)},
               Finish({Black("Максимальная погрешность разности температур: TS/A ( 170,0 `C ) - TS/B ( 167,0 `C ) "
                             "Погр. = 0,000  ( Предел погр. = 1,734 )"),
                       Black("Максимальная погрешность разности температур: TS/A( 170,0 `C ) - TS/C ( 167,0 `C ) "
                             "Погр. = 0,000  ( Предел погр. = 1,734 )")})));
    ExpectSameLog(expected, f.RunToEnd());
}

TEST(VerificationRun, DifferenceLimitsAtThreeAndAtOneHundredFiftyDegrees)
{
    struct Case {
        const char *what;
        int version;
        const Designed *a; // nullptr: identical sets
        const Designed *b;
        QString pairLine, aLine, bLine;
    } cases[] = {
        // eA = 0, eB = 0.0004 t: the largest difference -0,067 at tB = 167, d = 3.
        {"d=3 S", 0, nullptr, &ErrorPoint0004T,
         "TS/A ( 170,0 `C ) - TS/B ( 167,0 `C ) Погр. = -0,067  ( Предел погр. = 1,734 )", "",
         "TS/B ( 170,0 `C ) Погр. = 0,068  ( Предел погр. = 0,100 )"},
        {"d=3 E", 1, nullptr, &ErrorPoint0004T,
         "TS/A ( 170,0 `C ) - TS/B ( 167,0 `C ) Погр. = -0,067  ( Предел погр. = 3,200 )", "",
         "TS/B ( 170,0 `C ) Погр. = 0,068  ( Предел погр. = 0,200 )"},
        // eA = 0.0004 t, eB = 0.0002 t: the largest difference 0,064 at (170, 20), d = 150.
        {"d=150 S", 0, &ErrorPoint0004T, &ErrorPoint0002T,
         "TS/A ( 170,0 `C ) - TS/B ( 20,0 `C ) Погр. = 0,064  ( Предел погр. = 0,100 )",
         "TS/A ( 170,0 `C ) Погр. = 0,068  ( Предел погр. = 0,100 )",
         "TS/B ( 170,0 `C ) Погр. = 0,034  ( Предел погр. = 0,100 )"},
        {"d=150 E", 1, &ErrorPoint0004T, &ErrorPoint0002T,
         "TS/A ( 170,0 `C ) - TS/B ( 20,0 `C ) Погр. = 0,064  ( Предел погр. = 0,260 )",
         "TS/A ( 170,0 `C ) Погр. = 0,068  ( Предел погр. = 0,200 )",
         "TS/B ( 170,0 `C ) Погр. = 0,034  ( Предел погр. = 0,200 )"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        RunFixture f;
        f.SetVersion(c.version);
        f.panel.SetColumn(0, c.a ? Typed(*c.a) : Equal);
        f.panel.SetColumn(1, Typed(*c.b));
        std::vector<LogLine> summary{Black("Максимальная погрешность разности температур: " + c.pairLine)};
        if (!c.aLine.isEmpty())
            summary.push_back(Black("Максимальная абсолютная погрешность: " + c.aLine));
        summary.push_back(Black("Максимальная абсолютная погрешность: " + c.bLine));
        const auto expected =
            Concat(RunHeaderLines(f, {{0, c.a ? Shown(*c.a) : Equal}, {1, Shown(*c.b)}}),
                   Concat({Black(c.version == 0 ? HeaderS : HeaderE)}, Finish(summary)));
        ExpectSameLog(expected, f.RunToEnd());
    }
}

// eA = 0, eB = 0.262 - 0.004 t with version E: column B fails below 16 and above 115; the only
// failing differences are (146..150, 0), one run in which member B stays at 0.
struct StaysFixture : RunFixture {
    StaysFixture()
    {
        SetVersion(1);
        panel.SetColumn(0, Equal);
        panel.SetColumn(1, Typed(Error0262Minus0004T));
    }
    std::vector<LogLine> Header() const { return RunHeaderLines(*this, {{0, Equal}, {1, Shown(Error0262Minus0004T)}}); }
};

const QString StaysPairRange =
    "Погрешность разницы температур: TS/A ( 146,0 `C .. 150,0 `C ) - TS/B ( 0,0 `C ) Погр. max = -0,262";
const QString StaysRangeLow = "Погрешность измерения температуры: TS/B ( -30,0 `C .. 15,0`C ) Погр. max = 0,382";
const QString StaysRangeHigh = "Погрешность измерения температуры: TS/B ( 116,0 `C .. 170,0`C ) Погр. max = -0,418";
const QString StaysPairMax = "Максимальная погрешность разности температур: TS/A ( 170,0 `C ) - TS/B ( 167,0 `C ) "
                             "Погр. = 0,406  ( Предел погр. = 3,200 )";
const QString StaysColumnMax =
    "Максимальная абсолютная погрешность: TS/B ( 170,0 `C ) Погр. = -0,418  ( Предел погр. = 0,200 )";

TEST(VerificationRun, DifferenceRunWhoseSecondMemberStaysAtOneTemperature)
{
    StaysFixture f;
    const auto expected = Concat(f.Header(), Concat({Black(HeaderE), Black(StaysPairRange), Black(StaysRangeLow),
                                                     Black(StaysRangeHigh)},
                                                    Finish({Black(StaysPairMax), Black(StaysColumnMax)})));
    ExpectSameLog(expected, f.RunToEnd());
}

TEST(VerificationRun, WithoutDeltaDetailLinesNoDifferenceLineIsWritten)
{
    StaysFixture f;
    f.settings.deltaDetailLines = 0;
    const auto expected = Concat(f.Header(), Concat({Black(HeaderE), Black(StaysRangeLow), Black(StaysRangeHigh)},
                                                    Finish({Black(StaysColumnMax)})));
    ExpectSameLog(expected, f.RunToEnd());
}

TEST(VerificationRun, EditedColumnsComeOutRed)
{
    StaysFixture f;
    f.panel.edited = {0, 1, 0};
    f.panel.colours[1][4] = LogColour::Red; // A_1_test typed into
    // Pair lines and column B's maximum are red; absolute range lines are always black.
    const auto expected = Concat(f.Header(), Concat({Black(HeaderE), Red(StaysPairRange), Black(StaysRangeLow),
                                                     Black(StaysRangeHigh)},
                                                    Finish({Red(StaysPairMax), Red(StaysColumnMax)})));
    ASSERT_EQ(expected[3 + 7 + 5].colour, LogColour::Red); // the header's A ( Эксперимент ) of TS/B
    ExpectSameLog(expected, f.RunToEnd());
}

TEST(VerificationRun, ColumnWhoseModuleR0ReadsZeroTakesNoPart)
{
    // Column B without module data: skipped in the header, and the scan stops before every
    // difference (so column C is not evaluated either).
    RunFixture f;
    f.panel.SetColumn(0, Equal);
    f.panel.SetColumn(1, Column({"0,0", "0,0", "0,0"}, Nominal));
    f.panel.SetColumn(2, Typed(ErrorPoint0004T));
    const auto expected = Concat(RunHeaderLines(f, {{0, Equal}, {2, Shown(ErrorPoint0004T)}}),
                                 Concat({Black(HeaderS)}, Finish({})));
    ExpectSameLog(expected, f.RunToEnd());
    EXPECT_EQ(f.run.ProgressPosition(), ScanSchedule::Evaluations);
}

TEST(VerificationRun, ColumnAWithoutModuleDataDoesNothing)
{
    for (const QString &r0 : {QString(), QString("0,0"), QString("0,0000")}) {
        RunFixture f;
        f.panel.SetColumn(0, Column({r0, "0,0", "0,0"}, Nominal));
        f.panel.SetColumn(1, Equal);
        f.run.Start(f.header);
        EXPECT_FALSE(f.run.Running());
        EXPECT_TRUE(f.sink.lines.empty());
        EXPECT_EQ(f.run.ProgressMaximum(), 170); // not even the progress bar is touched
    }
    // Without column A's experimental R0 the bar is reset, nothing else.
    RunFixture f;
    f.panel.SetColumn(0, Column(Nominal, {"", "", ""}));
    f.run.Start(f.header);
    EXPECT_FALSE(f.run.Running());
    EXPECT_TRUE(f.sink.lines.empty());
    EXPECT_EQ(f.run.ProgressMaximum(), ScanSchedule::Evaluations);
    EXPECT_EQ(f.run.ProgressPosition(), 0);
}

TEST(VerificationRun, ATypedOverVersionRefusesTheRun)
{
    RunFixture f;
    f.panel.SetColumn(0, Equal);
    f.header.versionIndex = -1;
    f.header.versionText = "TS исп. X";
    f.run.Start(f.header);
    EXPECT_FALSE(f.run.Running());
    EXPECT_TRUE(f.sink.lines.empty());
    EXPECT_EQ(f.status.text, " Ошибка!!! Не выбрано исполнение датчика температуры !");
    EXPECT_EQ(f.status.colour, LogColour::Red);
}

TEST(VerificationRun, ANonNumericFieldStopsTheStart)
{
    RunFixture f;
    f.panel.SetColumn(0, Column(Nominal, {"1000,0", "3,97E-3", "abc"}));
    EXPECT_THROW(f.run.Start(f.header), platform::EConvertError);
    EXPECT_FALSE(f.run.Running());
    EXPECT_TRUE(f.sink.lines.empty());
}

TEST(VerificationRun, UndefinedPointsAreReportedAsFailedPoints)
{
    // B = 0 and R0 = 0 leave no root anywhere; a positive B leaves none below about 0 degrees.
    struct Case {
        const char *what;
        std::array<QString, 3> experimental;
        QString range, maximum;
    } cases[] = {
        {"B = 0", {"1000,0000", "3,970000E-3", "0,0"},
         "Погрешность измерения температуры: TS/A ( -30,0 `C .. 170,0`C ) Погр. max = не определена",
         "Максимальная абсолютная погрешность: TS/A ( -30,0 `C ) Погр. = не определена  ( Предел погр. = 0,100 )"},
        {"R0 = 0", {"0,0000", "3,970000E-3", "-5,775000E-7"},
         "Погрешность измерения температуры: TS/A ( -30,0 `C .. 170,0`C ) Погр. max = не определена",
         "Максимальная абсолютная погрешность: TS/A ( -30,0 `C ) Погр. = не определена  ( Предел погр. = 0,100 )"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        RunFixture f;
        f.panel.SetColumn(0, Column(Nominal, c.experimental));
        const auto &log = f.RunToEnd();
        ASSERT_GE(log.size(), 4u);
        EXPECT_EQ(log[log.size() - 5], Black(c.range));
        EXPECT_EQ(log[log.size() - 3], Black(c.maximum));
    }

    // Mixed: every line of a full run with details stays free of non-numbers, pairs included.
    RunFixture f;
    f.settings.viewAll = true;
    f.panel.SetColumn(0, Column(Nominal, {"1000,0000", "3,970000E-3", "1,0E-3"}));
    f.panel.SetColumn(1, Equal);
    f.panel.SetColumn(2, Column(Nominal, {"1000,0000", "3,970000E-3", "0,0"}));
    int undefined = 0;
    for (const LogLine &line : f.RunToEnd()) {
        EXPECT_FALSE(line.text.contains("NAN", Qt::CaseInsensitive)) << line.text.toStdString();
        EXPECT_FALSE(line.text.contains("INF", Qt::CaseInsensitive)) << line.text.toStdString();
        undefined += line.text.contains("не определена");
    }
    EXPECT_GT(undefined, 1000);
}

TEST(VerificationRun, AStartClearsTheVerdictsOfTheRunBefore)
{
    // First run: errors in column A (a maximum line) and a pair A-C; the second run has equal
    // sets in A only: no earlier maximum line may be printed again.
    RunFixture f;
    f.panel.SetColumn(0, Typed(ErrorPoint0009T));
    f.panel.SetColumn(1, Equal);
    f.panel.SetColumn(2, Equal);
    f.RunToEnd();
    f.sink.lines.clear();
    f.panel.SetColumn(0, Equal);
    f.panel.SetColumn(1, Texts{});
    f.panel.SetColumn(2, Texts{});
    const auto expected = Concat(RunHeaderLines(f, {{0, Equal}}), Concat({Black(HeaderS)}, Finish({})));
    ExpectSameLog(expected, f.RunToEnd());
}

TEST(VerificationRun, ViewAllWritesADetailLineForEveryPoint)
{
    // R(t) = 100 + 0.4 t - 0.0001 t^2 exactly; identical sets: t' = t, error 0. Version P: the
    // header at 0 follows a small detail line and so comes out small, as do the closing lines.
    RunFixture f;
    f.SetVersion(2);
    f.settings.viewAll = true;
    const std::array<QString, 3> set{"100,0000", "4,000000E-3", "-1,000000E-6"};
    f.panel.SetColumn(0, Column(set, set));
    std::vector<LogLine> scan{Black(HeaderPBelow0)};
    for (int t = -30; t <= 170; ++t) {
        if (t == 0)
            scan.push_back(Black(HeaderPFrom0, SmallPointSize));
        const long long r = 1000000 + 4000LL * t - 1LL * t * t; // in units of 0.0001 ohm
        const QString rText = QString("%1,%2").arg(r / 10000).arg(r % 10000, 4, 10, QChar('0'));
        const QString tText = QString::number(t) + ",0";
        scan.push_back(Black("TS/A( " + tText + " `C  R(t) = " + rText + " ) Tрасч. " + QString::number(t) +
                                 ",000 `C ) Погр. = 0,000  ( Предел погр. = " + (t < 0 ? "0,100" : "0,030") + " )",
                             SmallPointSize));
    }
    const auto expected =
        Concat(RunHeaderLines(f, {{0, Column(set, set)}}), Concat(scan, Finish({}, SmallPointSize)));
    ExpectSameLog(expected, f.RunToEnd());
}

TEST(VerificationRun, ViewAllAddsOnlySmallLinesToTheReport)
{
    auto run = [](bool viewAll) {
        RunFixture f;
        f.settings.viewAll = viewAll;
        f.panel.SetColumn(0, Typed(ErrorPoint0004T));
        f.panel.SetColumn(1, Typed(Error0262Minus0004T));
        f.panel.SetColumn(2, Typed(ErrorPoint0002T));
        return f.RunToEnd();
    };
    const auto plain = run(false), detailed = run(true);
    std::vector<QString> plainTexts, normalTexts;
    int absolute[3] = {}, pairs[2] = {};
    for (const LogLine &l : plain)
        plainTexts.push_back(l.text);
    for (const LogLine &l : detailed) {
        if (l.pointSize == NormalPointSize) {
            normalTexts.push_back(l.text);
            continue;
        }
        if (l.text.startsWith("TS/Aпров.")) {
            ++pairs[l.text.contains("TS/Bпров.") ? 0 : 1];
            EXPECT_EQ(l.colour, LogColour::Black);
        } else if (l.text.startsWith("TS/")) {
            ++absolute[l.text[3].unicode() - 'A'];
        } else {
            normalTexts.push_back(l.text); // closing lines, written with the small size of the last detail
        }
    }
    EXPECT_EQ(normalTexts, plainTexts);
    EXPECT_EQ(absolute[0], 201);
    EXPECT_EQ(absolute[1], 201);
    EXPECT_EQ(absolute[2], 171); // column C is evaluated only from 0 and only with column B present
    // Judged pairs: both temperatures from 0, 3 <= tA - tB <= 150.
    EXPECT_EQ(pairs[0], 13986);
    EXPECT_EQ(pairs[1], 13986);
}

TEST(VerificationRun, ScheduleVisitsEveryPairOnce)
{
    ScanSchedule s;
    s.Reset();
    int evaluations = 0, equal = 0, oneBelow = 0, ticks = 0;
    for (;;) {
        ++ticks;
        s.BeginTick();
        if (s.Finished())
            break;
        ++evaluations;
        equal += s.tA == s.tB;
        oneBelow += s.tA == s.tB - 1;
        EXPECT_EQ(s.tB, s.tC);
        s.EndTick();
    }
    EXPECT_EQ(evaluations, 20501);
    EXPECT_EQ(equal, 201);
    EXPECT_EQ(oneBelow, 200);
    EXPECT_EQ(ticks, 20502);

    RunFixture f;
    f.panel.SetColumn(0, Equal);
    f.run.SetTickBudget(std::chrono::nanoseconds(0));
    f.RunToEnd();
    EXPECT_EQ(f.ticks, 20502); // one pair per tick, and the tick that finishes
    EXPECT_EQ(f.run.ProgressMaximum(), 20501);
    EXPECT_EQ(f.run.ProgressPosition(), 20501); // the finishing step is capped by the bar
}

TEST(VerificationRun, ManyPairsPerTickWriteTheSameLogAsOnePairPerTick)
{
    auto run = [](std::chrono::nanoseconds budget) {
        StaysFixture f;
        f.settings.viewAll = true;
        f.panel.SetColumn(2, Typed(ErrorPoint0002T));
        f.panel.edited = {0, 0, 1};
        f.run.SetTickBudget(budget);
        f.RunToEnd();
        return std::pair{f.sink.lines, f.ticks};
    };
    const auto [onePerTick, ticksOne] = run(std::chrono::nanoseconds(0));
    const auto [budgeted, ticksBudgeted] = run(VerificationRun::DefaultTickBudget);
    const auto [allAtOnce, ticksAll] = run(std::chrono::hours(1));
    EXPECT_EQ(ticksOne, 20502);
    EXPECT_LT(ticksBudgeted, ticksOne);
    EXPECT_EQ(ticksAll, 1);
    EXPECT_TRUE(onePerTick == budgeted);
    EXPECT_TRUE(onePerTick == allAtOnce);
}

TEST(VerificationRun, ASecondStartRestartsTheRun)
{
    RunFixture f;
    f.panel.SetColumn(0, Equal);
    f.run.SetTickBudget(std::chrono::nanoseconds(0));
    f.run.Start(f.header);
    for (int i = 0; i < 500; ++i)
        f.run.Tick(f.settings);
    EXPECT_EQ(f.run.ProgressPosition(), 500);
    f.sink.lines.clear();
    f.RunToEnd();
    const auto expected = Concat(RunHeaderLines(f, {{0, Equal}}), Concat({Black(HeaderS)}, Finish({})));
    ExpectSameLog(expected, f.sink.lines);
    EXPECT_EQ(f.ticks, 20502);

    // Restarting without column A's data abandons the run in progress.
    f.run.Start(f.header);
    f.run.Tick(f.settings);
    f.panel.SetColumn(0, Texts{});
    f.run.Start(f.header);
    EXPECT_FALSE(f.run.Running());
}

TEST(VerificationRun, EmptiedExperimentalFieldOnlyShowsAStatusText)
{
    RunFixture f;
    f.panel.SetColumn(0, Typed(ErrorPoint0009T));
    f.run.Start(f.header);
    const size_t headerLines = f.sink.lines.size();
    f.panel.SetText(0, CoefField::TestR0, "");
    while (f.run.Running())
        f.run.Tick(f.settings);
    EXPECT_EQ(f.status.text, " Не выбраны данные термометра А ");
    // No verdict lines, only the closing ones.
    const std::vector<LogLine> tail(f.sink.lines.begin() + headerLines, f.sink.lines.end());
    ExpectSameLog(Finish({}), tail);
}

} // namespace
} // namespace metrology
