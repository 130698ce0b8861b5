// The RTF writer, read back by the tests' own reader (RtfReader.h), which shares no code with it.
#include "app/RtfWriter.h"
#include "tests/app/RtfReader.h"

#include <QTextCursor>
#include <QTextDocument>
#include <gtest/gtest.h>

namespace
{

const QColor Black(0, 0, 0), Red(255, 0, 0), Navy(0, 0, 128), Teal(0, 128, 128);

struct Line {
    QString text;
    QColor colour;
    double points;
};

// True when no byte is 0x80 or above, meaning the writer escaped every character outside ASCII.
bool SevenBit(const QByteArray &bytes)
{
    for (char c : bytes)
        if (uchar(c) >= 0x80)
            return false;
    return true;
}

// Every paragraph read back must be one run with the line's text, colour and size.
void ExpectLines(const rtftest::Document &doc, const std::vector<Line> &lines)
{
    ASSERT_TRUE(doc.Valid()) << doc.Error.toStdString();
    ASSERT_EQ(doc.Paragraphs.size(), lines.size());
    for (size_t k = 0; k < lines.size(); ++k) {
        SCOPED_TRACE(k);
        const rtftest::Paragraph &p = doc.Paragraphs[k];
        EXPECT_EQ(p.Text(), lines[k].text);
        // An empty line reads back as a paragraph with no runs, so only its text is compared.
        if (lines[k].text.isEmpty())
            continue;
        ASSERT_EQ(p.Runs.size(), 1u);
        EXPECT_EQ(p.Runs[0].Colour, lines[k].colour);
        // Half-points are twice the points: 6 gives 12 and 10 gives 20.
        EXPECT_EQ(p.Runs[0].HalfPoints, int(lines[k].points * 2));
    }
}

// One AddLine per entry, in order; the document is taken only after all lines are added.
QByteArray Write(const std::vector<Line> &lines)
{
    TRtfWriter writer;
    for (const Line &l : lines)
        writer.AddLine(l.text, l.colour, l.points);
    return writer.Document();
}

// A report as the log holds it: four colours, two sizes, Cyrillic with Ё and ё, the grave
// accent as degree sign, texts that start with digits or blanks right after the size.
const std::vector<Line> &Report()
{
    static const std::vector<Line> lines = {
        {QStringLiteral("Запуск поверки погрешности измерения температуры Q24 №01234"), Black, 10},
        {QStringLiteral("TS/A: R0 ( Q24 ) = 1000,0000, Ом"), Navy, 10},
        {QStringLiteral("TS/A: A ( Эксперимент ) = 3,970000E-3"), Teal, 10},
        {QStringLiteral("  -30,0 `C  погрешность 0,012 `C"), Red, 6},
        {QStringLiteral("123 Ёлка и ёжик"), Teal, 6},
        {QStringLiteral(" Поверка завершена"), Black, 10},
    };
    return lines;
}

TEST(RtfWriter, LinesReadBackWithTextColourAndSizeInOrder)
{
    const QByteArray rtf = Write(Report());
    EXPECT_TRUE(SevenBit(rtf)) << "every character outside ASCII is escaped";
    const rtftest::Document doc = rtftest::Read(rtf);
    EXPECT_EQ(doc.CodePage, 1251);
    ExpectLines(doc, Report());
}

TEST(RtfWriter, ReaderWithoutUnicodeShowsTheCodePageFallback)
{
    // Expecting the same text here means each Cyrillic character's fallback is its code-page byte,
    // which the reader decodes with Cp1251.
    ExpectLines(rtftest::Read(Write(Report()), /*unicodeAware=*/false), Report());
}

TEST(RtfWriter, EmptyDocumentIsValidAndHoldsNoText)
{
    const rtftest::Document doc = rtftest::Read(TRtfWriter().Document());
    ASSERT_TRUE(doc.Valid()) << doc.Error.toStdString();
    EXPECT_TRUE(doc.Paragraphs.empty());
}

// No logged text can become markup: each hostile line reads back as the text it was, between
// two sentinel lines that keep their own colour and size.
TEST(RtfWriter, LoggedTextCannotBreakOrAlterTheDocument)
{
    struct Case {
        QString logged;
        QString readBack;
    };
    // Each pair is the logged text and what must be read back. Most must survive unchanged, byte
    // for byte.
    const Case cases[] = {
        {QStringLiteral("\\par"), QStringLiteral("\\par")},
        {QStringLiteral("}{\\rtf1 x}"), QStringLiteral("}{\\rtf1 x}")},
        {QStringLiteral("{\\b bold}\\cf0\\fs48 big"), QStringLiteral("{\\b bold}\\cf0\\fs48 big")},
        {QStringLiteral("}}}}"), QStringLiteral("}}}}")},
        {QStringLiteral("{{{{"), QStringLiteral("{{{{")},
        {QStringLiteral("C:\\Q24\\"), QStringLiteral("C:\\Q24\\")},
        {QStringLiteral("\\'e0\\u1040?"), QStringLiteral("\\'e0\\u1040?")},
        {QStringLiteral("a\tb"), QStringLiteral("a\tb")},
        {QStringLiteral("two\nlines\r\nhere"), QStringLiteral("two\nlines\n\nhere")},
        {QString::fromUtf16(u"bell\x0007 esc\x001b del\x007f"),
         QString::fromUtf16(u"bell\x0007 esc\x001b del\x007f")},
        {QString::fromUtf16(u"nul\x0000 end", 8), QStringLiteral("nul end")},
        {QStringLiteral("€ № « » — …"), QStringLiteral("€ № « » — …")},
        {QStringLiteral("漢字 😀"), QStringLiteral("漢字 😀")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.logged.toStdString());
        const QByteArray rtf =
            Write({{QStringLiteral("до"), Teal, 6}, {c.logged, Red, 10}, {QStringLiteral("после"), Navy, 6}});
        // Holds for every case, including the control characters and the non-Cyrillic ones.
        EXPECT_TRUE(SevenBit(rtf));
        ExpectLines(
            rtftest::Read(rtf),
            {{QStringLiteral("до"), Teal, 6}, {c.readBack, Red, 10}, {QStringLiteral("после"), Navy, 6}});
    }
}

TEST(RtfWriter, CharactersOutsideTheCodePageFallBackToAQuestionMark)
{
    // Unicode-unaware reading shows the fallbacks: the Han character has none in the code page and
    // becomes '?', while Ж keeps its code-page byte.
    const rtftest::Document doc = rtftest::Read(Write({{QStringLiteral("漢Ж"), Black, 10}}), false);
    ASSERT_TRUE(doc.Valid());
    ASSERT_EQ(doc.Paragraphs.size(), 1u);
    EXPECT_EQ(doc.Paragraphs[0].Text(), QStringLiteral("?Ж"));
}

TEST(RtfWriter, ParagraphsOfARichTextDocumentKeepEveryFragment)
{
    QTextDocument document;
    EXPECT_TRUE(TRtfWriter::ParagraphsOf(document).empty()) << "an empty document has no lines";

    QTextCursor cursor(&document);
    QTextCharFormat navy10, red6, plain;
    navy10.setForeground(Navy);
    navy10.setFontPointSize(10);
    red6.setForeground(Red);
    red6.setFontPointSize(6);
    cursor.insertText(QStringLiteral("R0 = "), navy10);
    cursor.insertText(QStringLiteral("1000,0000"), red6);
    cursor.insertBlock();
    // Two block breaks in a row leave an empty middle paragraph.
    cursor.insertBlock();
    cursor.insertText(QStringLiteral("без формата"), plain);

    TRtfWriter writer;
    // Fragments with no point size are given the 8 passed here, which reads back as 16
    // half-points.
    const std::vector<RtfParagraph> paragraphs = TRtfWriter::ParagraphsOf(document, 8);
    ASSERT_EQ(paragraphs.size(), 3u);
    for (const RtfParagraph &p : paragraphs)
        writer.AddParagraph(p);
    const rtftest::Document doc = rtftest::Read(writer.Document());
    ASSERT_TRUE(doc.Valid()) << doc.Error.toStdString();
    ASSERT_EQ(doc.Paragraphs.size(), 3u);
    ASSERT_EQ(doc.Paragraphs[0].Runs.size(), 2u);
    EXPECT_EQ(doc.Paragraphs[0].Runs[0].Text, QStringLiteral("R0 = "));
    EXPECT_EQ(doc.Paragraphs[0].Runs[0].Colour, Navy);
    EXPECT_EQ(doc.Paragraphs[0].Runs[0].HalfPoints, 20);
    EXPECT_EQ(doc.Paragraphs[0].Runs[1].Text, QStringLiteral("1000,0000"));
    EXPECT_EQ(doc.Paragraphs[0].Runs[1].Colour, Red);
    EXPECT_EQ(doc.Paragraphs[0].Runs[1].HalfPoints, 12);
    // An empty paragraph reads back with no runs.
    EXPECT_TRUE(doc.Paragraphs[1].Runs.empty());
    ASSERT_EQ(doc.Paragraphs[2].Runs.size(), 1u);
    EXPECT_EQ(doc.Paragraphs[2].Runs[0].Colour, Black) << "no foreground is black";
    EXPECT_EQ(doc.Paragraphs[2].Runs[0].HalfPoints, 16) << "no size is the default size";
}

} // namespace
