// The verdict model is built from the run's own numbers; here every verdict is held against what
// the same run's log says: the maximum lines must name the same point, error and limit, and a
// verdict fails exactly when the log has a range line (a run of points outside the limit) for
// that column or pair.
#include "ReportTestSupport.h"
#include "metrology/NumberFormats.h"

#include <gtest/gtest.h>

namespace report {
namespace {

using namespace report::testing;
using metrology::LogLine;
using metrology::Pair;

// Only a prefix match is needed: the line's text must begin with start.
bool LogHas(const std::vector<LogLine> &log, const QString &start)
{
    for (const LogLine &line : log)
        if (line.text.startsWith(start))
            return true;
    return false;
}

// Returns the first line with this prefix, or an empty string. The tests compare the whole text,
// so later lines with the same prefix are never checked.
QString LogLineStarting(const std::vector<LogLine> &log, const QString &start)
{
    for (const LogLine &line : log)
        if (line.text.startsWith(start))
            return line.text;
    return {};
}

// Rebuilds the log's column maximum line from the verdict's fields with the same formatters,
// keeping the two spaces before "( Предел".
QString ColumnMaximumText(const ColumnVerdict &v)
{
    return QStringLiteral("Максимальная абсолютная погрешность: ") + v.label + QStringLiteral(" ( ") +
           metrology::FormatScanTemperature(v.maxAt) + QStringLiteral(" `C ) Погр. = ") +
           metrology::FormatError(v.maxError) + QStringLiteral("  ( Предел погр. = ") +
           metrology::FormatLimit(v.limitAtMax) + QStringLiteral(" )");
}

QString PairMaximumText(const PairVerdict &v)
{
    // The two pair lines are spaced differently: "TS/A ( " for A–B but "TS/A( " for A–C, and each
    // names its own second column.
    const QString first = v.pair == Pair::AB ? QStringLiteral("TS/A ( ") : QStringLiteral("TS/A( ");
    const QString second = v.pair == Pair::AB ? QStringLiteral(" `C ) - TS/B ( ") : QStringLiteral(" `C ) - TS/C ( ");
    return QStringLiteral("Максимальная погрешность разности температур: ") + first +
           metrology::FormatScanTemperature(v.maxTA) + second + metrology::FormatScanTemperature(v.maxTSecond) +
           QStringLiteral(" `C ) Погр. = ") + metrology::FormatError(v.maxDifference) +
           QStringLiteral("  ( Предел погр. = ") + metrology::FormatLimit(v.limitAtMax) + QStringLiteral(" )");
}

TEST(VerdictModel, EveryVerdictAgreesWithTheLogOfTheSameRun)
{
    // Each case gives a version for SetVersion, up to three column texts (an empty one leaves that
    // column unset), the expected pass of each column and pair verdict, and whether undefined
    // points are expected. The vector sizes also fix how many verdicts must exist; for example,
    // column A alone gives one column verdict and no pair.
    struct Case {
        const char *what;
        int version;
        std::array<std::optional<Texts>, 3> columns;
        std::vector<bool> columnPass, pairPass;
        bool undefined = false;
    } cases[] = {
        {"S: 0.153 at 170 fails 0.1", 0, {Typed(ErrorPoint0009T), {}, {}}, {false}, {}},
        {"E: 0.153 within 0.2", 1, {Typed(ErrorPoint0009T), {}, {}}, {true}, {}},
        {"P: fails from 34 with 0.03", 2, {Typed(ErrorPoint0009T), {}, {}}, {false}, {}},
        {"A: within 0.15 + 0.002|t|", 3, {Typed(ErrorPoint0009T), {}, {}}, {true}, {}},
        {"P: constant 0.05 fails from 0 only", 2, {Typed(Error005Plus2e6T), {}, {}}, {false}, {}},
        {"equal sets pass everywhere", 0, {Equal, Equal, Equal}, {true, true, true}, {true, true}},
        // The pair's largest difference keeps within its limit, yet points at d near 150 do not.
        {"failing column B and failing pair", 1, {Equal, Typed(Error0262Minus0004T), {}}, {true, false}, {false}},
        {"column C fails, pair A-C within its limit", 0, {Equal, Equal, Typed(ErrorPoint0009T)}, {true, true, false}, {true, true}},
        {"undefined points", 0,
         {Column(Nominal, {"1000,0000", "3,970000E-3", "0,0"}), {}, {}}, {false}, {}, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        CollectedRun f;
        f.SetVersion(c.version);
        for (int column = 0; column < 3; ++column)
            if (c.columns[column])
                f.panel.SetColumn(column, *c.columns[column]);
        const std::vector<LogLine> &log = f.RunToEnd();
        ASSERT_TRUE(f.collector.HasResult());
        const VerdictModel &m = f.collector.Model();

        ASSERT_EQ(m.columnVerdicts.size(), c.columnPass.size());
        for (size_t i = 0; i < c.columnPass.size(); ++i) {
            const ColumnVerdict &v = m.columnVerdicts[i];
            SCOPED_TRACE(v.label.toStdString());
            EXPECT_EQ(v.pass, c.columnPass[i]) << v.reason.toStdString();
            // Column C at index 2 judges 171 points, and the others judge 201.
            EXPECT_EQ(v.pointCount, i == 2 ? 171 : 201);
            EXPECT_EQ(!v.pass, LogHas(log, "Погрешность измерения температуры: " + v.label + " ("));
            // A column whose errors are all exactly 0 has no maximum line in the log.
            const QString logged = LogLineStarting(log, "Максимальная абсолютная погрешность: " + v.label + " (");
            // The check runs only if the log has the line or the maximum error is non-zero. An
            // all-zero column, which logs no maximum line, is therefore skipped.
            if (!logged.isEmpty() || metrology::Magnitude(v.maxError) != 0) {
                EXPECT_EQ(logged, ColumnMaximumText(v));
            }
            EXPECT_EQ(v.undefinedCount > 0, c.undefined);
            if (c.undefined) {
                EXPECT_TRUE(v.reason.contains("не определена")) << v.reason.toStdString();
            }
        }
        ASSERT_EQ(m.pairVerdicts.size(), c.pairPass.size());
        for (size_t i = 0; i < c.pairPass.size(); ++i) {
            const PairVerdict &v = m.pairVerdicts[i];
            SCOPED_TRACE(v.label.toStdString());
            EXPECT_EQ(v.pass, c.pairPass[i]) << v.reason.toStdString();
            // Matched as " - T" + second, this gives " - TS/B (" or " - TS/C (".
            const QString second = v.pair == Pair::AB ? "S/B" : "S/C";
            bool failedInLog = false;
            // The results are OR-ed over the whole log, so a single range line for this pair marks
            // it as failed.
            for (const LogLine &line : log)
                failedInLog |= line.text.startsWith("Погрешность разницы температур: TS/A (") &&
                               line.text.contains(" - T" + second + " (");
            EXPECT_EQ(!v.pass, failedInLog);
            const QString head = v.pair == Pair::AB ? "Максимальная погрешность разности температур: TS/A ( "
                                                    : "Максимальная погрешность разности температур: TS/A( ";
            // Unlike for columns, the pair's maximum line must be in the log even when every
            // difference is zero.
            EXPECT_EQ(LogLineStarting(log, head), PairMaximumText(v));
        }
        EXPECT_EQ(m.Passed(), std::all_of(c.columnPass.begin(), c.columnPass.end(), [](bool p) { return p; }) &&
                                  std::all_of(c.pairPass.begin(), c.pairPass.end(), [](bool p) { return p; }));
    }
}

TEST(VerdictModel, AColumnTheScanNeverReachesFailsInsteadOfMissing)
{
    // Column C with module data but no column B: the scan judges no point of C.
    CollectedRun f;
    // A and C are set but B is not, so there are two column verdicts, and C's is at index 1.
    f.panel.SetColumn(0, Equal);
    f.panel.SetColumn(2, Equal);
    f.RunToEnd();
    const VerdictModel &m = f.collector.Model();
    ASSERT_EQ(m.columnVerdicts.size(), 2u);
    EXPECT_TRUE(m.columnVerdicts[0].pass);
    EXPECT_FALSE(m.columnVerdicts[1].pass);
    EXPECT_EQ(m.columnVerdicts[1].pointCount, 0);
    EXPECT_FALSE(m.Passed());
}

TEST(VerdictModel, ARestartForgetsTheAbandonedRunAndAnUnfinishedRunFails)
{
    CollectedRun f;
    f.panel.SetColumn(0, Typed(ErrorPoint0009T));
    // With a zero tick budget, 500 ticks do not finish the run, as the HasResult check below
    // shows.
    f.run.SetTickBudget(std::chrono::nanoseconds(0));
    f.run.Start(f.header);
    for (int i = 0; i < 500; ++i)
        f.run.Tick(f.settings);
    EXPECT_FALSE(f.collector.HasResult());
    // The model can be read before the run ends. Judging a copy of the partial points fails column
    // A's verdict.
    VerdictModel partial = f.collector.Model();
    partial.Judge();
    ASSERT_EQ(partial.columnVerdicts.size(), 1u);
    EXPECT_FALSE(partial.columnVerdicts[0].pass);

    // The finished run holds exactly 201 points, so nothing from the abandoned run is carried into
    // it.
    f.panel.SetColumn(0, Equal);
    f.RunToEnd();
    ASSERT_TRUE(f.collector.HasResult());
    EXPECT_EQ(f.collector.Model().Column(0)->points.size(), 201u);
    EXPECT_TRUE(f.collector.Model().Passed());
}

} // namespace
} // namespace report
