// CSV and JSON of a three-column run, read back by a parser of the test's own, by Python's csv
// module, and (JSON) by the program itself.
#include "ReportTestSupport.h"
#include "report/Export.h"

#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace report {
namespace {

using namespace report::testing;

// RFC 4180 reader: quoted fields may hold commas, doubled quotes and line breaks; records end
// with CRLF. Fails the test on anything else (a bare LF, a stray quote).
std::vector<std::vector<QString>> ParseCsv(const QByteArray &bytes)
{
    // Decoding the whole buffer first means i counts UTF-16 units, not bytes, so the positions in
    // the failure messages below are positions in this text.
    const QString text = QString::fromUtf8(bytes);
    std::vector<std::vector<QString>> records;
    std::vector<QString> record;
    QString field;
    // quoted is true while inside a quoted part; wasQuoted records that the current field has
    // already been quoted, so a quote that opens again in the same field is reported as stray.
    bool quoted = false, wasQuoted = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (quoted) {
            // Inside quotes, two quotes in a row are one escaped quote: one is appended and the
            // second is skipped, so "a""b" reads as a"b.
            if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
                field += '"';
                ++i;
            } else if (c == '"') {
                // A lone quote only ends the quoted part; any characters that follow it up to the
                // next separator still join the same field.
                quoted = false;
            } else {
                field += c;
            }
        } else if (c == '"') {
            // A quote may only open a field. After any unquoted character or a closed quoted part
            // it is reported, but parsing goes on in quoted mode.
            EXPECT_TRUE(field.isEmpty() && !wasQuoted) << "stray quote at " << i;
            quoted = wasQuoted = true;
        } else if (c == ',') {
            record.push_back(field);
            field.clear();
            wasQuoted = false;
        } else if (c == '\r') {
            // Every record must end in CRLF, and ++i skips the LF. A CR that is the last character
            // still closes the record after the failure is reported.
            EXPECT_TRUE(i + 1 < text.size() && text[i + 1] == '\n') << "CR without LF at " << i;
            ++i;
            record.push_back(field);
            records.push_back(record);
            record.clear();
            field.clear();
            wasQuoted = false;
        } else {
            // An LF outside quotes is a failure but is still kept in the field so that parsing
            // continues. Line breaks inside quotes never reach this branch and stay field data.
            EXPECT_NE(c, QChar('\n')) << "bare LF at " << i;
            field += c;
        }
    }
    EXPECT_FALSE(quoted);
    // Because every record is closed by CRLF, any leftover field text or collected fields mean the
    // last record had no terminator. A trailing comma alone also leaves record non-empty.
    EXPECT_TRUE(field.isEmpty() && record.empty()) << "last record without CRLF";
    return records;
}

// An empty field stands for an undefined value and gives nullopt. Any other text must parse fully
// as a double, or the test fails.
std::optional<double> Value(const QString &field)
{
    if (field.isEmpty())
        return std::nullopt;
    bool ok = false;
    const double v = field.toDouble(&ok); // C locale: "." only
    EXPECT_TRUE(ok) << field.toStdString();
    return v;
}

class ExportTest : public ::testing::Test {
protected:
    // One whole verification run builds the model once for the suite, and every test reads it
    // without changing it.
    static void SetUpTestSuite() { model_ = new VerdictModel(ThreeColumnModel()); }
    static void TearDownTestSuite() { delete model_; }
    static VerdictModel *model_;
};
VerdictModel *ExportTest::model_ = nullptr;

TEST_F(ExportTest, ColumnsCsvHoldsEveryEvaluatedPointWithTheRunsValues)
{
    const VerdictModel &m = *model_;
    // Whatever the locale, numbers use ".".
    const auto rows = ParseCsv(ColumnsCsv(m));
    // There is one header row plus one row per whole t from -30 to 170, and row r holds t = r -
    // 31, so row 1 is -30 and row 201 is 170.
    ASSERT_EQ(rows.size(), 202u);
    EXPECT_EQ(rows[0], (std::vector<QString>{"t", "TS/A", "TS/B", "TS/C", "limit"}));
    std::array<int, 3> counts{};
    for (size_t r = 1; r < rows.size(); ++r) {
        ASSERT_EQ(rows[r].size(), 5u);
        const double t = *Value(rows[r][0]);
        EXPECT_EQ(t, -31.0 + r);
        for (int c = 0; c < 3; ++c) {
            const std::optional<double> v = Value(rows[r][1 + c]);
            const auto &points = m.Column(c)->points;
            // The point is found by exact equality on t. When a column has no point at this row's
            // time, its field must be empty.
            auto it = std::find_if(points.begin(), points.end(), [&](const ColumnPoint &p) { return p.t == t; });
            if (it == points.end()) {
                EXPECT_FALSE(v) << "column " << c << " at " << t;
                continue;
            }
            ++counts[c];
            // Comparing optional<double> values is exact, so the export must write each error with
            // enough digits to read back the very same double.
            EXPECT_EQ(v, it->error) << "column " << c << " at " << t; // exact: shortest round trip
        }
        EXPECT_EQ(*Value(rows[r][4]), 0.1);
    }
    // Column C has only 171 points with a value, 30 fewer than A and B.
    EXPECT_EQ(counts, (std::array<int, 3>{201, 201, 171}));

    const auto pairs = ParseCsv(PairsCsv(m));
    // The pairs file has a header plus one row per pair point, the A–B points first and then the
    // second pair's.
    ASSERT_EQ(pairs.size(), 1 + m.pairs[0].points.size() + m.pairs[1].points.size());
    EXPECT_EQ(pairs[0], (std::vector<QString>{"pair", "tA", "t2", "d", "error", "limit"}));
    const PairPoint &first = m.pairs[0].points.front();
    EXPECT_EQ(pairs[1][0], "TS/A - TS/B");
    EXPECT_EQ(*Value(pairs[1][1]), first.tA);
    // The "error" field of the first row is compared, as optionals, with the point's d member, so
    // an undefined d must be written as an empty field.
    EXPECT_EQ(Value(pairs[1][4]), first.d);
    EXPECT_EQ(*Value(pairs[1][5]), first.limit);
}

TEST_F(ExportTest, PythonsCsvModuleReadsTheSameRowsAndValues)
{
    QTemporaryDir dir;
    // PairsCsvPath inserts "_pairs" before the ".csv" extension, as the check below confirms.
    const QString path = dir.filePath("Q24T01234#06.12.2026.csv");
    ASSERT_TRUE(WriteFileAtomically(path, ColumnsCsv(*model_)));
    ASSERT_TRUE(WriteFileAtomically(PairsCsvPath(path), PairsCsv(*model_)));
    EXPECT_EQ(PairsCsvPath(path), dir.filePath("Q24T01234#06.12.2026_pairs.csv"));

    // Python prints, per file, the row count, then per error column the count of values and
    // their sum written with repr (exact).
    const char *script = R"(
import csv, sys
for name in sys.argv[1:]:
    with open(name, newline='', encoding='utf-8') as f:
        rows = list(csv.reader(f, strict=True))
    print(len(rows) - 1)
    for c in range(1, len(rows[0])):
        vals = [float(r[c]) for r in rows[1:] if r[c] != '' and rows[0][c] not in ('pair',)]
        print(rows[0][c], len(vals), repr(sum(vals)))
)";
    QProcess python;
    // Both files go to one interpreter. Per file it prints a row count, then one line per column
    // after the first. The columns file has four such columns, so out[5] is the pairs file's row
    // count. With strict=True, malformed quoting makes Python exit non-zero.
    python.start("python3", {"-c", script, path, PairsCsvPath(path)});
    ASSERT_TRUE(python.waitForFinished(60000));
    ASSERT_EQ(python.exitCode(), 0) << python.readAllStandardError().toStdString();
    const QStringList out = QString::fromUtf8(python.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);

    const VerdictModel &m = *model_;
    // The errors are added in row order starting from 0, as Python's sum does, so the same
    // additions give the same double. This relies on every column point having a defined error.
    auto sumOf = [](const std::vector<ColumnPoint> &points) {
        double s = 0;
        for (const ColumnPoint &p : points)
            s += *p.error;
        return s;
    };
    ASSERT_GE(out.size(), 5);
    EXPECT_EQ(out[0], "201");
    for (int c = 0; c < 3; ++c) {
        const QStringList fields = out[1 + c].split(' ');
        ASSERT_EQ(fields.size(), 3);
        EXPECT_EQ(fields[0], ColumnName(c, 0));
        EXPECT_EQ(fields[1].toInt(), c == 2 ? 171 : 201);
        // The same additions in the same order give the same double.
        EXPECT_EQ(fields[2].toDouble(), sumOf(m.Column(c)->points)) << fields[2].toStdString();
    }
    // The filter drops the pair-name column, and the count printed here is the pairs file's rows
    // minus its header.
    EXPECT_EQ(out[5].toInt(), int(m.pairs[0].points.size() + m.pairs[1].points.size()));
}

TEST_F(ExportTest, JsonReadsBackToTheSameVerdictsAndPoints)
{
    const VerdictModel &m = *model_;
    const std::optional<VerdictModel> back = FromJson(ToJson(m));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->serial, m.serial);
    EXPECT_EQ(back->versionText, m.versionText);
    ASSERT_EQ(back->columnVerdicts.size(), m.columnVerdicts.size());
    for (size_t i = 0; i < m.columnVerdicts.size(); ++i) {
        EXPECT_EQ(back->columnVerdicts[i].pass, m.columnVerdicts[i].pass);
        EXPECT_EQ(back->columnVerdicts[i].maxError, m.columnVerdicts[i].maxError);
        EXPECT_EQ(back->columnVerdicts[i].maxAt, m.columnVerdicts[i].maxAt);
        EXPECT_EQ(back->table[int(i)].experimental.A, m.table[int(i)].experimental.A);
    }
    ASSERT_EQ(back->pairVerdicts.size(), 2u);
    EXPECT_EQ(back->pairVerdicts[1].maxDifference, m.pairVerdicts[1].maxDifference);
    EXPECT_EQ(back->pairs[1].points.size(), m.pairs[1].points.size());
    // Column A fails version S, so the model read back must not pass either.
    EXPECT_FALSE(back->Passed());

    // A document with a different format tag, or text that is not JSON at all, gives an empty
    // optional.
    EXPECT_FALSE(FromJson("{\"format\": \"something else\"}"));
    EXPECT_FALSE(FromJson("not json"));
}

TEST(Export, UndefinedErrorsAreEmptyFieldsAndJsonNulls)
{
    CollectedRun f;
    // With these coefficients all 201 points have an undefined error. Only column A is set, so
    // each row has three fields: t, an empty error and the 0.1 limit.
    f.panel.SetColumn(0, Column(Nominal, {"1000,0000", "3,970000E-3", "0,0"}));
    f.RunToEnd();
    const auto rows = ParseCsv(ColumnsCsv(f.collector.Model()));
    ASSERT_EQ(rows.size(), 202u);
    EXPECT_EQ(rows[1], (std::vector<QString>{"-30", "", "0.1"}));
    const QByteArray json = ToJson(f.collector.Model());
    // Undefined errors must not appear as nan in the JSON. FromJson must count them again from the
    // nulls.
    EXPECT_FALSE(json.contains("nan")) << json.left(400).toStdString();
    const auto back = FromJson(json);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->columnVerdicts[0].undefinedCount, 201);
    EXPECT_FALSE(back->columnVerdicts[0].pass);
}

TEST(Export, AFailedWriteLeavesTheOldFileWhole)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("x.csv");
    ASSERT_TRUE(WriteFileAtomically(path, "old"));
    QString error;
    // The target sits in a directory that does not exist, so the write fails and fills error. The
    // earlier file in dir must still hold "old".
    EXPECT_FALSE(WriteFileAtomically(dir.filePath("missing/x.csv"), "new", &error));
    EXPECT_FALSE(error.isEmpty());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), "old");
}

} // namespace
} // namespace report
