/*
 * Builds RTF bytes from stored paragraphs. AddParagraph enters each run's colour in the table on
 * first use. Document writes the header, the font table and the colour table, then each paragraph
 * with its runs' colour indexes and half-point sizes, passing the text through EscapeText so it
 * cannot become markup. ParagraphsOf turns a QTextDocument into such paragraphs, one per block.
 */
#include "app/RtfWriter.h"
#include "components/Cp1251.h"

#include <QTextBlock>
#include <QTextDocument>
#include <QTextFragment>
#include <algorithm>
#include <cmath>
#include <cstdint>

namespace
{

// Half points, as \fs wants them; a size RTF cannot hold falls back to 10 points.
int HalfPoints(double points)
{
    // 10.3 points gives 21 half points; zero, a negative size or more than 3276 half points (1638
    // points) gives 20.
    const long half = std::lround(points * 2);
    return half > 0 && half <= 3276 ? int(half) : 20;
}

void AppendNumber(QByteArray &out, long long value)
{
    out += QByteArray::number(value);
}

void AppendHex(QByteArray &out, unsigned char byte)
{
    static const char digits[] = "0123456789abcdef";
    // A backslash, a quote and two lowercase hex digits: byte 0xE0 is written \'e0.
    out += "\\'";
    out += digits[byte >> 4];
    out += digits[byte & 0x0F];
}

// The font's name inside the font table: it ends at ';', so the name cannot carry one.
QByteArray FontTableName(const QString &name)
{
    QString clean = name;
    clean.remove(QLatin1Char(';'));
    return TRtfWriter::EscapeText(clean);
}

} // namespace

TRtfWriter::TRtfWriter(QString fontName) : fontName_(std::move(fontName)) {}

void TRtfWriter::AddParagraph(RtfParagraph paragraph)
{
    // ColourIndex gives 0 for an unlisted colour, so each distinct RGB value is added once; alpha
    // plays no part in the comparison.
    for (const RtfRun &run : paragraph.Runs)
        if (ColourIndex(run.Colour) == 0)
            colours_.push_back(run.Colour.toRgb());
    paragraphs_.push_back(std::move(paragraph));
}

void TRtfWriter::AddLine(const QString &text, const QColor &colour, double points)
{
    RtfParagraph p;
    p.Runs.push_back({text, colour, points});
    p.EmptyPoints = points;
    AddParagraph(std::move(p));
}

// 1-based index into the colour table; 0 (the reader's automatic colour) when not listed.
int TRtfWriter::ColourIndex(const QColor &colour) const
{
    const QRgb rgb = colour.toRgb().rgb();
    const auto it =
        std::find_if(colours_.begin(), colours_.end(), [rgb](const QColor &c) { return c.rgb() == rgb; });
    // Index 0 is the empty first entry Document writes, so the first listed colour is 1.
    return it == colours_.end() ? 0 : int(it - colours_.begin()) + 1;
}

QByteArray TRtfWriter::EscapeText(const QString &text)
{
    QByteArray out;
    out.reserve(text.size() + 8);
    for (const QChar qc : text) {
        const char16_t c = qc.unicode();
        if (c == u'\\' || c == u'{' || c == u'}') {
            out += '\\';
            out += char(c);
        } else if (c == u'\t') {
            out += "\\tab ";
        } else if (c == u'\n' || c == u'\r' || c == 0x2028 || c == 0x2029 || c == 0x0B) {
            // Each break character counts alone, so a CR LF pair gives two line breaks.
            out += "\\line ";
        } else if (c == 0) {
            // left out: see the header
        } else if (c < 0x20 || c == 0x7F) {
            AppendHex(out, static_cast<unsigned char>(c));
        } else if (c < 0x80) {
            out += char(c);
        } else {
            // \u takes a signed 16-bit number; the fallback byte follows (\uc1 in the header).
            out += "\\u";
            // U+0416 is written as 1046; a code unit above 0x7FFF comes out negative, as the
            // signed form requires.
            AppendNumber(out, static_cast<std::int16_t>(c));
            const QByteArray fallback = components::EncodeCp1251(QString(qc));
            const unsigned char byte = fallback.isEmpty() ? '?' : static_cast<unsigned char>(fallback[0]);
            if (byte < 0x80)
                out += '?'; // the code page lacks the character (EncodeCp1251 gave '?')
            else
                AppendHex(out, byte);
        }
    }
    return out;
}

QByteArray TRtfWriter::Document() const
{
    QByteArray out;
    // Code page 1251 and language 1049 match the fallback bytes EscapeText writes.
    out += "{\\rtf1\\ansi\\ansicpg1251\\deff0\\deflang1049";
    out += "{\\fonttbl{\\f0\\fswiss\\fcharset204 " + FontTableName(fontName_) + ";}}\r\n";
    out += "{\\colortbl ;";
    for (const QColor &c : colours_) {
        out += "\\red";
        AppendNumber(out, c.red());
        out += "\\green";
        AppendNumber(out, c.green());
        out += "\\blue";
        AppendNumber(out, c.blue());
        out += ';';
    }
    out += "}\r\n\\viewkind4\\uc1\r\n";
    for (const RtfParagraph &p : paragraphs_) {
        out += "\\pard\\plain\\f0";
        // A paragraph with no runs still sets a size so the blank line keeps its height; otherwise
        // each run sets its own.
        if (p.Runs.empty()) {
            out += "\\fs";
            AppendNumber(out, HalfPoints(p.EmptyPoints));
        }
        for (const RtfRun &run : p.Runs) {
            out += "\\cf";
            AppendNumber(out, ColourIndex(run.Colour));
            out += "\\fs";
            AppendNumber(out, HalfPoints(run.Points));
            out += ' '; // ends the control word; the reader drops it
            out += EscapeText(run.Text);
        }
        out += "\\par\r\n";
    }
    out += "}\r\n";
    return out;
}

std::vector<RtfParagraph> TRtfWriter::ParagraphsOf(const QTextDocument &document, double defaultPoints)
{
    std::vector<RtfParagraph> paragraphs;
    if (document.isEmpty())
        return paragraphs;
    auto pointsOf = [defaultPoints](const QTextCharFormat &f) {
        const double points = f.fontPointSize();
        return points > 0 ? points : defaultPoints;
    };
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        RtfParagraph p;
        // The block's own format sizes the line when it has no fragments.
        p.EmptyPoints = pointsOf(block.charFormat());
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            if (!fragment.isValid())
                continue;
            const QTextCharFormat f = fragment.charFormat();
            // A format with no brush sets no colour; it is written black, not as the reader's
            // automatic colour.
            const QColor colour =
                f.foreground().style() == Qt::NoBrush ? QColor(Qt::black) : f.foreground().color();
            p.Runs.push_back({fragment.text(), colour, pointsOf(f)});
        }
        paragraphs.push_back(std::move(p));
    }
    return paragraphs;
}
