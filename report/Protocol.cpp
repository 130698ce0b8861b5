/*
 * Renders one module's verification protocol as pages. Render lays out, top to bottom through a
 * PageWriter that breaks pages as needed: a title, a details table, the overall verdict and a
 * table of verdicts, the reference points, the coefficients, the charts and the log. PdfBytes and
 * Print each set up an A4 device with the same margins and hand it to Render. SavePdf writes the
 * PDF bytes through WriteFileAtomically.
 */
#include "report/Protocol.h"

#include "metrology/NumberFormats.h"
#include "report/Chart.h"
#include "report/Export.h"
#include "report/VerdictCharts.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QLocale>
#include <QPageLayout>
#include <QPainter>
#include <QPdfWriter>
#include <QPrinter>
#include <algorithm>
#include <optional>

namespace report {

namespace {

QString Tr(const char *text) { return QCoreApplication::translate("report::Protocol", text); }

// The pass and fail colours mark the verdict cells and the overall verdict line; the grey fill
// marks every header row.
const QColor PassFill(200, 240, 200), FailFill(255, 205, 205), HeaderFill(230, 230, 230);
const QColor PassText(0, 110, 0), FailText(180, 0, 0);

QString Verdict(bool pass) { return pass ? Tr("годен") : Tr("не годен"); }

// The one-argument constructor lets a plain QString stand where a Cell is expected, so rows can be
// brace-initialised from text alone. An empty fill or ink means a white background or black text.
struct Cell {
    Cell(QString text_ = {}) : text(std::move(text_)) {} // NOLINT: a plain text is a cell
    Cell(QString text_, std::optional<QColor> fill_, std::optional<QColor> ink_, bool bold_)
        : text(std::move(text_)), fill(fill_), ink(ink_), bold(bold_)
    {
    }
    QString text;
    std::optional<QColor> fill;
    std::optional<QColor> ink;
    bool bold = false;
};

// Lays text and tables down a page from top to bottom and starts a new page when the next
// piece does not fit. Positions are device pixels, converted from millimetres.
class PageWriter {
public:
    PageWriter(QPagedPaintDevice &device, QPainter &painter, QString running)
        : device_(device), painter_(painter), running_(std::move(running))
    {
        // Device pixels per millimetre. At the 300 dpi that SetUpPdf sets, this is 300 / 25.4,
        // about 11.8, so Mm(8) is about 94 pixels.
        px_ = device.logicalDpiX() / 25.4;
        const QRect paint = device.pageLayout().paintRectPixels(device.logicalDpiX());
        // Coordinates start at the device's paint rectangle. The content band leaves 8 mm at the
        // top for the running title, drawn in the first 5 mm. It leaves 8 mm at the bottom for the
        // page number, which StartPage draws 3 mm below the content.
        content_ = QRectF(0, Mm(8), paint.width(), paint.height() - Mm(16));
        // The first page needs its running title and number too, so the constructor starts it
        // instead of waiting for a NewPage.
        StartPage();
    }

    double Mm(double mm) const { return mm * px_; }
    int Pages() const { return pages_; }
    double Remaining() const { return content_.bottom() - y_; }
    const QRectF &Content() const { return content_; }

    void NewPage()
    {
        device_.newPage();
        // Counting before StartPage makes the footer of the new page show its own number.
        ++pages_;
        StartPage();
    }
    void Space(double mm) { y_ += Mm(mm); }
    void Ensure(double height)
    {
        // A piece that does not fit moves to a new page, unless the current page is still empty.
        // In that case it is drawn anyway, so a piece taller than a whole page gives one
        // overflowing page instead of an endless run of blank ones.
        if (y_ + height > content_.bottom() && y_ > content_.top())
            NewPage();
    }

    QFont Font(double pt, bool bold = false) const
    {
        QFont f(QStringLiteral("DejaVu Sans"));
        f.setPointSizeF(pt);
        f.setBold(bold);
        return f;
    }

    void Paragraph(const QString &text, double pt, bool bold = false, Qt::Alignment align = Qt::AlignLeft,
                   const QColor &ink = Qt::black)
    {
        painter_.setFont(Font(pt, bold));
        const int flags = static_cast<int>(align) | Qt::TextWordWrap;
        // Measuring in a box 1e6 pixels tall gives the height the text takes once wrapped to the
        // content width. That height decides the page break and how far y_ advances.
        const QRectF bound = painter_.boundingRect(QRectF(content_.left(), 0, content_.width(), 1e6), flags, text);
        Ensure(bound.height());
        painter_.setPen(ink);
        painter_.drawText(QRectF(content_.left(), y_, content_.width(), bound.height()), flags, text);
        y_ += bound.height();
    }

    // A table with relative column widths; the first row is the header.
    void Table(const std::vector<double> &widths, const std::vector<std::vector<Cell>> &rows, double pt)
    {
        // Widths are relative: with {1, 2} the first column gets a third of the content width and
        // the second gets two thirds.
        double total = 0;
        for (double w : widths)
            total += w;
        const double pad = Mm(1);
        for (size_t r = 0; r < rows.size(); ++r) {
            const bool header = r == 0;
            // Row height: the tallest wrapped cell.
            double height = 0;
            // Cells beyond the number of widths are neither measured nor drawn. Each cell is
            // measured in its own font (bold in the header or where the cell asks) and inside its
            // padding, the same box that drawText uses below.
            for (size_t c = 0; c < rows[r].size() && c < widths.size(); ++c) {
                painter_.setFont(Font(pt, header || rows[r][c].bold));
                const double w = content_.width() * widths[c] / total - 2 * pad;
                height = std::max(height, painter_.boundingRect(QRectF(0, 0, w, 1e6), Qt::TextWordWrap,
                                                                rows[r][c].text).height());
            }
            height += 2 * pad;
            // A row is never split; the whole row moves to the next page, and the table continues
            // there without repeating its header row.
            Ensure(height);
            double x = content_.left();
            for (size_t c = 0; c < rows[r].size() && c < widths.size(); ++c) {
                const Cell &cell = rows[r][c];
                const double w = content_.width() * widths[c] / total;
                const QRectF box(x, y_, w, height);
                if (header)
                    painter_.fillRect(box, HeaderFill);
                else if (cell.fill)
                    painter_.fillRect(box, *cell.fill);
                // The pen is set again for each cell because drawing the previous cell's text left
                // the pen in that cell's ink.
                painter_.setPen(QPen(Qt::black, Mm(0.2)));
                painter_.drawRect(box);
                painter_.setFont(Font(pt, header || cell.bold));
                painter_.setPen(cell.ink ? *cell.ink : QColor(Qt::black));
                painter_.drawText(box.adjusted(pad, pad, -pad, -pad), Qt::TextWordWrap | Qt::AlignTop, cell.text);
                x += w;
            }
            y_ += height;
        }
    }

    // A chart of the given height (shrunk to what is left of the page when at least minMm).
    void Chart(const ChartSpec &spec, double heightMm, double minMm)
    {
        // Example: a 95 mm chart with 70 mm left and a 65 mm minimum is drawn 70 mm high on this
        // page. With 50 mm left, the full 95 mm chart goes onto a new page through Ensure.
        double height = Mm(heightMm);
        if (Remaining() < height)
            height = Remaining() >= Mm(minMm) ? Remaining() : height;
        Ensure(height);
        PaintChart(painter_, QRectF(content_.left(), y_, content_.width(), height), spec);
        y_ += height;
    }

private:
    void StartPage()
    {
        // Resets the cursor to the top of the content, then draws the running title and the
        // right-aligned page number. The pen is put back to black for the text that follows.
        y_ = content_.top();
        painter_.setFont(Font(7));
        painter_.setPen(QColor(90, 90, 90));
        painter_.drawText(QRectF(content_.left(), 0, content_.width(), Mm(5)), Qt::AlignLeft | Qt::AlignVCenter,
                          running_);
        painter_.drawText(QRectF(content_.left(), content_.bottom() + Mm(3), content_.width(), Mm(5)),
                          Qt::AlignRight | Qt::AlignVCenter, Tr("Стр. %1").arg(pages_));
        painter_.setPen(Qt::black);
    }

    QPagedPaintDevice &device_;
    QPainter &painter_;
    QString running_;
    double px_ = 1;
    QRectF content_;
    double y_ = 0;
    int pages_ = 1;
};

QString Degrees(double t) { return metrology::FormatScanTemperature(t) + QStringLiteral(" °C"); }

// Builds a header row, then one row per column verdict and one per pair verdict, in the model's
// order. A column with no points shows dashes for its error, place and limit. The verdict cell
// adds the reason after a colon.
std::vector<std::vector<Cell>> VerdictRows(const VerdictModel &m)
{
    std::vector<std::vector<Cell>> rows{{{Tr("Термометр / пара")},
                                         {Tr("Наибольшая погрешность, °C")},
                                         {Tr("Где")},
                                         {Tr("Предел, °C")},
                                         {Tr("Заключение")}}};
    auto verdictCell = [](bool pass, const QString &reason) {
        QString text = Verdict(pass);
        if (!reason.isEmpty())
            text += QStringLiteral(": ") + reason;
        return Cell{text, pass ? PassFill : FailFill, pass ? PassText : FailText, true};
    };
    for (const ColumnVerdict &v : m.columnVerdicts)
        rows.push_back({{v.label},
                        {v.pointCount ? metrology::FormatError(v.maxError) : QStringLiteral("—")},
                        {v.pointCount ? QStringLiteral("t = ") + Degrees(v.maxAt) : QStringLiteral("—")},
                        {v.pointCount ? metrology::FormatLimit(v.limitAtMax) : QStringLiteral("—")},
                        verdictCell(v.pass, v.reason)});
    for (const PairVerdict &v : m.pairVerdicts)
        rows.push_back({{v.label},
                        {metrology::FormatError(v.maxDifference)},
                        {Degrees(v.maxTA) + QStringLiteral(" – ") + Degrees(v.maxTSecond)},
                        {metrology::FormatLimit(v.limitAtMax)},
                        verdictCell(v.pass, v.reason)});
    return rows;
}

} // namespace

QString ProtocolFileName(const QString &serial, const QDate &date)
{
    // The date follows the current locale, so the name depends on it. Backslashes become dashes as
    // well as slashes, so the date stays one path component on either separator.
    QString shown = QLocale().toString(date, QLocale::ShortFormat);
    shown.replace(QLatin1Char('/'), QLatin1Char('-')).replace(QLatin1Char('\\'), QLatin1Char('-'));
    return QStringLiteral("Q24T") + serial + QLatin1Char('#') + shown + QStringLiteral(".pdf");
}

ProtocolDocument::ProtocolDocument(ProtocolInput input) : input_(std::move(input)) {}

int ProtocolDocument::Render(QPagedPaintDevice &device, QPainter &painter) const
{
    const ProtocolInput &in = input_;
    const VerdictModel &m = in.verdicts;
    PageWriter page(device, painter, Tr("Протокол поверки модуля Q24 № %1").arg(in.serial));

    page.Paragraph(Tr("ПРОТОКОЛ ПОВЕРКИ"), 14, true, Qt::AlignHCenter);
    page.Paragraph(Tr("термометров сопротивления модуля измерения температуры Q24"), 10, false, Qt::AlignHCenter);
    page.Space(4);

    // Short date and time with seconds, as the log's date-time lines.
    const QString when = QLocale().toString(in.dateTime.date(), QLocale::ShortFormat) + QLatin1Char(' ') +
                         in.dateTime.time().toString(QStringLiteral("HH:mm:ss"));
    // The first row acts as the header. Serial and sensor version are bold.
    page.Table({1, 2},
               {{{Tr("Сведения")}, {QString()}},
                {{Tr("Заводской номер модуля")}, {in.serial, {}, {}, true}},
                {{Tr("Модуль")}, {in.moduleText}},
                {{Tr("Исполнение датчиков")}, {in.sensorVersion, {}, {}, true}},
                {{Tr("Дата и время")}, {when}},
                {{Tr("Оператор")}, {in.operatorName}},
                {{Tr("Версия программы")}, {in.programVersion}}},
               9);
    page.Space(3);

    // Passed is false when the model holds no column verdicts, so a run that judged nothing prints
    // as failed.
    const bool passed = m.Passed();
    page.Paragraph(Tr("Заключение: %1").arg(Verdict(passed)), 12, true, Qt::AlignLeft, passed ? PassText : FailText);
    page.Space(2);
    page.Table({1.2, 1.6, 2.2, 1.1, 2.6}, VerdictRows(m), 8.5);
    page.Space(3);

    // Reference points: the thermometers that have a resistance in any point.
    if (!in.referencePoints.empty()) {
        // The table gets as many resistance columns as the highest thermometer index with a value
        // in any point. If only T1 and T3 are filled anywhere, three columns appear and T2 stays
        // empty.
        int thermometers = 0;
        for (const ReferencePoint &p : in.referencePoints)
            for (int i = 0; i < p.resistances.size(); ++i)
                if (!p.resistances[i].isEmpty())
                    thermometers = std::max(thermometers, i + 1);
        std::vector<std::vector<Cell>> rows{{{Tr("Точка")}, {Tr("t эталона, °C")}}};
        std::vector<double> widths{0.8, 1.3};
        for (int i = 0; i < thermometers; ++i) {
            rows[0].push_back({Tr("T%1, Ом").arg(i + 1)});
            widths.push_back(1);
        }
        for (size_t k = 0; k < in.referencePoints.size(); ++k) {
            const ReferencePoint &p = in.referencePoints[k];
            std::vector<Cell> row{{QString::number(k + 1)}, {p.temperature}};
            for (int i = 0; i < thermometers; ++i)
                row.push_back({i < p.resistances.size() ? p.resistances[i] : QString()});
            rows.push_back(row);
        }
        page.Paragraph(Tr("Опорные точки"), 10, true);
        page.Space(1);
        page.Table(widths, rows, 8);
        page.Space(3);
    }

    // Coefficients as the run verified them.
    std::vector<std::vector<Cell>> coefficients{{{Tr("Термометр")},
                                                 {Tr("R0 (Q24), Ом")},
                                                 {Tr("A (Q24)")},
                                                 {Tr("B (Q24)")},
                                                 {Tr("R0 (эксперимент), Ом")},
                                                 {Tr("A (эксперимент)")},
                                                 {Tr("B (эксперимент)")}}};
    for (const ColumnFindings &f : m.columns) {
        // The module and experimental coefficient sets are looked up by column number, one row for
        // each column that took part.
        const metrology::ColumnSets &s = m.table[f.column];
        coefficients.push_back({{ColumnName(f.column, m.continuationSelected)},
                                {metrology::FormatResistance(s.module.R0)},
                                {metrology::FormatCoefficient(s.module.A)},
                                {metrology::FormatCoefficient(s.module.B)},
                                {metrology::FormatResistance(s.experimental.R0)},
                                {metrology::FormatCoefficient(s.experimental.A)},
                                {metrology::FormatCoefficient(s.experimental.B)}});
    }
    page.Paragraph(Tr("Коэффициенты"), 10, true);
    page.Space(1);
    page.Table({0.9, 1.1, 1.1, 1.1, 1.6, 1.35, 1.35}, coefficients, 8);
    page.Space(3);

    const std::vector<ChartSpec> charts = ProtocolCharts(m);
    for (size_t i = 0; i < charts.size(); ++i) {
        // Each chart asks for 95 mm but accepts down to 65 mm to stay on the current page.
        page.Chart(charts[i], 95, 65);
        page.Space(3);
    }

    // The log, line by line, as the appendix.
    page.NewPage();
    page.Paragraph(Tr("Приложение. Журнал поверки"), 11, true);
    page.Space(2);
    for (const QString &line : in.logText.split(QLatin1Char('\n')))
        page.Paragraph(line.isEmpty() ? QStringLiteral(" ") : line, 7);
    return page.Pages();
}

namespace {

void SetUpPdf(QPdfWriter &writer, const ProtocolInput &in)
{
    // The resolution sets the pixel scale that PageWriter converts millimetres with. Print sets
    // the same A4 portrait layout and margins.
    writer.setResolution(300);
    writer.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF(20, 12, 12, 12),
                                     QPageLayout::Millimeter));
    writer.setTitle(Tr("Протокол поверки модуля Q24 № %1").arg(in.serial));
    writer.setCreator(QCoreApplication::applicationName());
}

} // namespace

QByteArray ProtocolDocument::PdfBytes() const
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    {
        QPdfWriter writer(&buffer);
        SetUpPdf(writer, input_);
        QPainter painter(&writer);
        Render(writer, painter);
    }
    return bytes;
}

bool ProtocolDocument::SavePdf(const QString &path, QString *error) const
{
    // The whole PDF is built in memory first, so the file is only touched once the bytes are
    // ready.
    return WriteFileAtomically(path, PdfBytes(), error);
}

void ProtocolDocument::Print(QPrinter &printer) const
{
    // The layout is forced to match the PDF's, so a printed protocol breaks pages in the same
    // places.
    printer.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF(20, 12, 12, 12),
                                      QPageLayout::Millimeter));
    QPainter painter(&printer);
    Render(printer, painter);
}

} // namespace report
