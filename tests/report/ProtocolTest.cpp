// The protocol PDF read back by poppler (pdftotext for the words, pdftoppm for the picture) and
// the chart drawing on its own.
#include "ReportTestSupport.h"
#include "report/Chart.h"
#include "report/Protocol.h"
#include "report/VerdictCharts.h"
#include "metrology/NumberFormats.h"

#include <QDateTime>
#include <QImage>
#include <QPainter>
#include <QPrinter>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace report {
namespace {

using namespace report::testing;

// ThreeColumnModel fills logText with the run's log lines joined by newlines. The protocol's
// appendix is built from that text.
ProtocolInput SampleInput()
{
    ProtocolInput in;
    in.verdicts = ThreeColumnModel(&in.logText);
    in.serial = in.verdicts.serial;
    in.sensorVersion = in.verdicts.versionText;
    in.moduleText = in.verdicts.moduleText;
    in.dateTime = QDateTime(QDate(2026, 12, 6), QTime(10, 11, 12));
    in.operatorName = QStringLiteral("Петрова");
    in.programVersion = QStringLiteral("1.0.0");
    // There are three reference points, each a temperature text with three reading texts, all
    // written with decimal commas as the program's inputs are.
    in.referencePoints = {{"-0,012", {"999,9520", "999,9530", "999,9510"}},
                          {"99,987", {"1385,0100", "1385,0200", "1385,0000"}},
                          {"159,993", {"1601,3000", "1601,3100", "1601,2900"}}};
    return in;
}

QString RunTool(const QString &program, const QStringList &arguments)
{
    QProcess p;
    p.start(program, arguments);
    // A timeout or a non-zero exit adds a failure but returns an empty string, so the text checks
    // after it fail instead of stopping the test.
    if (!p.waitForFinished(120000) || p.exitCode() != 0) {
        ADD_FAILURE() << program.toStdString() << ": " << p.readAllStandardError().toStdString();
        return {};
    }
    return QString::fromUtf8(p.readAllStandardOutput());
}

// Pixels of a colour (within a tolerance) in a region of an image.
int CountNear(const QImage &image, const QRect &region, const QColor &colour, int tolerance = 60)
{
    // QRect's bottom() and right() are inclusive, so these loops visit exactly the region's
    // pixels.
    int n = 0;
    for (int y = region.top(); y <= region.bottom(); ++y)
        for (int x = region.left(); x <= region.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            // The colour distance is the sum of the absolute RGB differences and must be strictly
            // below tolerance, and alpha is ignored. With the default of 60, a pixel off by 20, 20
            // and 19 counts (59); one off by 20, 20 and 20 does not.
            if (std::abs(c.red() - colour.red()) + std::abs(c.green() - colour.green()) +
                    std::abs(c.blue() - colour.blue()) <
                tolerance)
                ++n;
        }
    return n;
}

class ProtocolPdf : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // The PDF is written once for all tests. Deleting dir_ in TearDownTestSuite removes it
        // along with the rendered page image.
        dir_ = new QTemporaryDir;
        input_ = new ProtocolInput(SampleInput());
        // The file name comes from the serial and the date, the same way the test below checks for
        // ProtocolFileName.
        path_ = dir_->filePath(ProtocolFileName(input_->serial, input_->dateTime.date()));
        QString error;
        ASSERT_TRUE(ProtocolDocument(*input_).SavePdf(path_, &error)) << error.toStdString();
    }
    static void TearDownTestSuite()
    {
        delete input_;
        delete dir_;
    }
    static QTemporaryDir *dir_;
    static ProtocolInput *input_;
    static QString path_;
};
QTemporaryDir *ProtocolPdf::dir_ = nullptr;
ProtocolInput *ProtocolPdf::input_ = nullptr;
QString ProtocolPdf::path_;

TEST_F(ProtocolPdf, NameFollowsTheResultsFile)
{
    EXPECT_EQ(ProtocolFileName("01234", QDate(2026, 12, 6)), "Q24T01234#06.12.2026.pdf");
}

TEST_F(ProtocolPdf, TextHoldsSerialVersionAndEveryVerdict)
{
    // With -layout, each table row stays on one text line, which rowOf below depends on.
    const QString text = RunTool("pdftotext", {"-layout", path_, "-"});
    EXPECT_TRUE(text.contains("ПРОТОКОЛ ПОВЕРКИ"));
    EXPECT_TRUE(text.contains("01234"));
    EXPECT_TRUE(text.contains("TS исп. S"));
    EXPECT_TRUE(text.contains("Петрова"));
    EXPECT_TRUE(text.contains("1.0.0"));
    EXPECT_TRUE(text.contains("Заключение: не годен"));
    // One table row per verdict: its label and its word on the same line.
    const QStringList lines = text.split('\n');
    // The first line that begins with the label and a space and contains "годен" is returned. That
    // word matches both "годен" and "не годен", and an empty string means no row was found.
    auto rowOf = [&](const QString &label) {
        for (const QString &line : lines)
            if (line.trimmed().startsWith(label + " ") && (line.contains("годен")))
                return line;
        return QString();
    };
    for (const ColumnVerdict &v : input_->verdicts.columnVerdicts) {
        const QString row = rowOf(v.label);
        SCOPED_TRACE(row.toStdString());
        EXPECT_EQ(row.contains("не годен"), !v.pass);
        // The row must show the maximum error in the same FormatError text the log uses.
        EXPECT_TRUE(row.contains(metrology::FormatError(v.maxError)));
    }
    for (const PairVerdict &v : input_->verdicts.pairVerdicts) {
        const QString row = rowOf(v.label);
        SCOPED_TRACE(row.toStdString());
        EXPECT_FALSE(row.isEmpty());
        EXPECT_EQ(row.contains("не годен"), !v.pass);
    }
    // The coefficients and the log appendix, to its last line.
    EXPECT_TRUE(text.contains("3,973576E-3"));
    EXPECT_TRUE(text.contains("Приложение. Журнал поверки"));
    EXPECT_TRUE(text.contains("Максимальная абсолютная погрешность: TS/A ( 170,0 `C ) Погр. = 0,153"));
    EXPECT_TRUE(text.contains("Поверка завершена"));
}

TEST_F(ProtocolPdf, FirstPageShowsTheChart)
{
    const QString prefix = dir_->filePath("page");
    // Only page 1 is rendered, at 60 dpi. -singlefile makes pdftoppm write prefix + ".png" without
    // a page-number suffix.
    RunTool("pdftoppm", {"-r", "60", "-f", "1", "-l", "1", "-png", "-singlefile", path_, prefix});
    const QImage page(prefix + ".png");
    ASSERT_FALSE(page.isNull());
    // The absolute-error chart sits in the lower part of page 1: its curves and its limit band.
    const QRect lower(0, page.height() / 2, page.width(), page.height() / 2 - 1);
    EXPECT_GT(CountNear(page, lower, ColumnColour(0)), 50);
    EXPECT_GT(CountNear(page, lower, ColumnColour(1)), 50);
    // This green is checked as the limit band's colour, next to the two column curve colours.
    EXPECT_GT(CountNear(page, lower, QColor(0, 140, 0)), 50);
    // And the verdict table's colours above it.
    const QRect upper(0, 0, page.width(), page.height() / 2);
    // A tight tolerance of 20 picks out the verdict table's two pale fills, each of which must
    // cover more than 200 pixels.
    EXPECT_GT(CountNear(page, upper, QColor(255, 205, 205), 20), 200);
    EXPECT_GT(CountNear(page, upper, QColor(200, 240, 200), 20), 200);
}

TEST(Chart, DrawsSeriesInsideThePlotOnATimeAxisWithABand)
{
    ChartSpec spec;
    spec.title = "Тренд";
    spec.x = {"время", "", AxisKind::Time, 0, 0, false};
    spec.y = {"t", "°C", AxisKind::Value, 0, 0, false};
    // The x values are seconds from start: 61 points ten seconds apart. y rises from 20 to 26, and
    // the translucent band spans 24 to 25 inside that range.
    const double start = QDateTime(QDate(2026, 12, 6), QTime(10, 0)).toSecsSinceEpoch();
    ChartSeries s{"T1", Qt::blue, SeriesStyle::Line, 0.6, false, {}};
    for (int i = 0; i <= 600; i += 10)
        s.points.push_back({start + i, 20 + 0.01 * i});
    spec.series.push_back(s);
    spec.bands.push_back({"порог", QColor(255, 0, 0, 60), Qt::red, {{start, 24}, {start + 600, 24}},
                          {{start, 25}, {start + 600, 25}}});

    QImage image(600, 400, QImage::Format_ARGB32);
    image.fill(Qt::gray);
    QPainter painter(&image);
    PaintChart(painter, QRectF(0, 0, 600, 400), spec);
    // PlotArea gives the inner rectangle that PaintChart drew into, so the pixel regions below are
    // measured against it.
    const QRectF plot = PlotArea(painter, QRectF(0, 0, 600, 400), spec);
    painter.end();

    EXPECT_GT(plot.width(), 400);
    EXPECT_GT(plot.height(), 200);
    // The line runs from bottom left to top right of the plot (y range is the data's).
    EXPECT_GT(CountNear(image, QRect(plot.left(), plot.center().y(), plot.width() / 4, plot.height() / 2),
                        Qt::blue), 10);
    EXPECT_GT(CountNear(image, QRect(plot.center().x() + plot.width() / 4, plot.top(), plot.width() / 4,
                                     plot.height() / 2), Qt::blue), 10);
    EXPECT_EQ(CountNear(image, QRect(plot.left() + 5, plot.top() + 5, plot.width() / 4, plot.height() / 4),
                        Qt::blue), 0);
    // With a tolerance of 3, no gray background pixel may remain anywhere in the image.
    EXPECT_EQ(CountNear(image, image.rect(), Qt::gray, 3), 0); // the whole area is painted

    // Too small an area, or no data at all, draws without harm.
    QImage tiny(20, 10, QImage::Format_ARGB32);
    QPainter p2(&tiny);
    PaintChart(p2, QRectF(0, 0, 20, 10), spec);
    PaintChart(p2, QRectF(0, 0, 20, 10), ChartSpec{});
}

TEST(Chart, DifferenceChartShowsTheEnvelopePerDistance)
{
    const VerdictModel m = ThreeColumnModel();
    const ChartSpec spec = DifferenceErrorChart(m, metrology::Pair::AC);
    ASSERT_EQ(spec.series.size(), 2u);
    // One point for each whole d from 3 to 150 inclusive, which gives 150 - 3 + 1 = 148 points.
    EXPECT_EQ(spec.series[0].points.size(), 148u); // d = 3 .. 150
    for (size_t i = 0; i < spec.series[0].points.size(); ++i)
        EXPECT_GE(spec.series[0].points[i].y(), spec.series[1].points[i].y());
    ASSERT_EQ(spec.bands.size(), 1u);
    EXPECT_NEAR(spec.bands[0].upper.front().y(), 5.0 / 3 + 0.067, 1e-12);
}

} // namespace
} // namespace report

namespace report {
namespace {

TEST(ProtocolPrint, APrinterGetsTheSamePages)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("printed.pdf");
    // Print goes to a high-resolution printer that writes a PDF, so the printed pages can be read
    // back with the same tools.
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(path);
    ProtocolDocument(SampleInput()).Print(printer);
    const QString text = RunTool("pdftotext", {"-layout", path, "-"});
    EXPECT_TRUE(text.contains("ПРОТОКОЛ ПОВЕРКИ"));
    EXPECT_TRUE(text.contains("Приложение. Журнал поверки"));
    // pdfinfo's "Pages:" line must report five pages.
    EXPECT_EQ(RunTool("pdfinfo", {path}).contains(QRegularExpression("Pages:\\s+5")), true);
}

} // namespace
} // namespace report
