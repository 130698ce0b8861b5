#pragma once
// TRtfWriter: turns the log panel's lines into a Rich Text Format document, the results file.
//
// Every paragraph keeps its runs of text in order, each with its colour and point size. The
// document declares code page 1251 and a Cyrillic font; every character outside printable ASCII
// is written as a Unicode escape (\uN) followed by its code-page-1251 byte as the fallback for
// readers without Unicode, so Cyrillic shows in every word processor. Text can never become
// markup: backslashes and braces are escaped, a tab becomes \tab, line breaks inside a run
// become \line, other control characters are written as hex escapes, and NUL (which many
// readers take for the end of the text) is left out.
//
// Pure: no files, no widgets. Any thread, one writer per thread.
#include <QByteArray>
#include <QColor>
#include <QString>
#include <vector>

class QTextDocument;

struct RtfRun {
    QString Text;
    QColor Colour{0, 0, 0};
    double Points = 10; // font size in points; rounded to the half point RTF can express
};

// One line of the log: its runs in order. A paragraph without runs is an empty line.
struct RtfParagraph {
    std::vector<RtfRun> Runs;
    double EmptyPoints = 10; // the size of an empty line
};

class TRtfWriter
{
public:
    // `fontName` is the one font of the document (the log panel's).
    explicit TRtfWriter(QString fontName = QStringLiteral("MS Sans Serif"));

    void AddParagraph(RtfParagraph paragraph);
    // Convenience for a line of one colour and size.
    void AddLine(const QString &text, const QColor &colour, double points);

    // The whole document; with no paragraphs it is a valid document without text.
    QByteArray Document() const;

    // Escapes `text` for the body of a document (exposed for tests of the escaping).
    static QByteArray EscapeText(const QString &text);

    // The paragraphs of a rich-text document, one per block, each fragment a run with the colour
    // of its foreground (black when it has none) and its point size (`defaultPoints` when the
    // format sets none). An empty document gives no paragraphs.
    static std::vector<RtfParagraph> ParagraphsOf(const QTextDocument &document, double defaultPoints = 10);

private:
    int ColourIndex(const QColor &colour) const;

    QString fontName_;
    std::vector<RtfParagraph> paragraphs_;
    std::vector<QColor> colours_; // the colour table, in order of first use
};
