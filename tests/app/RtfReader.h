#pragma once
// A small RTF reader for the tests, written apart from the program's writer and sharing no code
// with it: it reads a document the way a word processor does (groups, control words, hex and
// Unicode escapes with their fallbacks, the colour table, \cf, \fs, \par) and gives back the
// paragraphs with their runs. It reports a document that is not well formed instead of guessing.
#include <QByteArray>
#include <QColor>
#include <QString>
#include <optional>
#include <vector>

namespace rtftest
{

// One stretch of text in a single colour and size; put starts a new one whenever either changes.
struct Run {
    QString Text;
    QColor Colour;  // invalid = the reader's automatic colour
    int HalfPoints; // \fs
};

struct Paragraph {
    std::vector<Run> Runs;
    QString Text() const
    {
        QString t;
        for (const Run &r : Runs)
            t += r.Text;
        return t;
    }
};

struct Document {
    QString Error; // empty when well formed
    // Stays 0 when the document has no \ansicpg.
    int CodePage = 0;
    std::vector<Paragraph> Paragraphs;
    bool Valid() const { return Error.isEmpty(); }
};

// Code page 1251 as far as the tests need it: ASCII, А..я, Ё, ё, №. Anything else is U+FFFD.
inline QChar Cp1251(unsigned char b)
{
    // The ranges are tested in order, so each byte falls into exactly one branch.
    if (b < 0x80)
        return QChar(b);
    // 0xC0..0xFF map in order onto U+0410..U+044F: 0xC0 gives U+0410 and 0xFF gives U+044F.
    if (b >= 0xC0)
        return QChar(char16_t(0x0410 + (b - 0xC0)));
    if (b == 0xA8)
        return QChar(char16_t(0x0401));
    if (b == 0xB8)
        return QChar(char16_t(0x0451));
    if (b == 0xB9)
        return QChar(char16_t(0x2116)); // №
    return QChar(char16_t(0xFFFD));
}

// `unicodeAware` false reads like an old word processor: \uN is skipped, the fallback shown.
inline Document Read(const QByteArray &rtf, bool unicodeAware = true)
{
    Document doc;
    // Skip is set by \* and drops all text for the rest of that group.
    enum class Dest { Body, FontTable, ColourTable, Skip };
    struct State {
        Dest dest = Dest::Body;
        int cf = 0;
        int fs = 24; // RTF's default, 12 points
        int uc = 1;
    };
    // Holds the state in force at each open brace, so the matching '}' restores it exactly.
    std::vector<State> stack;
    State st;
    std::vector<QColor> colours;
    // -1 means that component has not been seen since the last ';'.
    int red = -1, green = -1, blue = -1;
    Paragraph current;
    bool started = false, finished = false;
    qsizetype i = 0;
    const qsizetype n = rtf.size();

    // Returns the document with Error set, together with any paragraphs already completed.
    auto fail = [&](const QString &why) {
        doc.Error = why;
        return doc;
    };
    auto put = [&](QChar c) {
        if (st.dest != Dest::Body)
            return;
        // Index 0, or one past the table, gives an invalid QColor, the automatic colour. With the
        // table ";\red255\green0\blue0;", \cf1 is red and \cf0 is automatic.
        const QColor colour = st.cf > 0 && st.cf < int(colours.size()) ? colours[st.cf] : QColor();
        // Adjacent text with the same colour and size joins the last run, so a uniform line reads
        // back as one run.
        if (current.Runs.empty() || current.Runs.back().Colour != colour ||
            current.Runs.back().HalfPoints != st.fs)
            current.Runs.push_back({QString(), colour, st.fs});
        current.Runs.back().Text += c;
    };
    // Skips one character of a Unicode escape's fallback.
    auto skipFallback = [&]() {
        // One fallback character is a \'hh escape (4 bytes), a control word with its optional
        // parameter and delimiting space, or one plain byte. Braces are never consumed, so the
        // group structure stays intact.
        if (i >= n)
            return;
        if (rtf[i] == '\\' && i + 1 < n && rtf[i + 1] == '\'')
            i += 4;
        else if (rtf[i] == '\\' && i + 1 < n) {
            ++i;
            while (i < n && QChar(rtf[i]).isLetter())
                ++i;
            if (i < n && (rtf[i] == '-' || QChar(rtf[i]).isDigit()))
                while (i < n && (rtf[i] == '-' || QChar(rtf[i]).isDigit()))
                    ++i;
            if (i < n && rtf[i] == ' ')
                ++i;
        } else if (rtf[i] != '{' && rtf[i] != '}')
            ++i;
    };

    while (i < n) {
        const char c = rtf[i];
        // After the closing brace only CR, LF, spaces and NUL bytes may follow.
        if (finished) {
            if (c != '\r' && c != '\n' && c != ' ' && c != '\0')
                return fail(QStringLiteral("text after the document's closing brace at %1").arg(i));
            ++i;
            continue;
        }
        if (c == '{') {
            if (!started) {
                // Checked only at the very first brace; nested groups need no header.
                if (!rtf.mid(i).startsWith("{\\rtf1"))
                    return fail(QStringLiteral("does not start with {\\rtf1"));
                started = true;
            }
            stack.push_back(st);
            ++i;
        } else if (c == '}') {
            if (stack.empty())
                return fail(QStringLiteral("unbalanced closing brace at %1").arg(i));
            st = stack.back();
            stack.pop_back();
            ++i;
            // The brace that empties the stack closes the whole document.
            if (stack.empty())
                finished = true;
        } else if (!started) {
            return fail(QStringLiteral("text before the document"));
        } else if (c == '\\') {
            if (i + 1 >= n)
                return fail(QStringLiteral("backslash at the end"));
            const char d = rtf[i + 1];
            // Only ASCII letters form a control word, so a Cyrillic byte after a backslash is not
            // read as one.
            if (QChar(d).isLetter() && uchar(d) < 0x80) {
                qsizetype j = i + 1;
                while (j < n && QChar(rtf[j]).isLetter() && uchar(rtf[j]) < 0x80)
                    ++j;
                const QByteArray word = rtf.mid(i + 1, j - i - 1);
                std::optional<int> param;
                qsizetype k = j;
                // A '-' counts only when a digit follows it; otherwise the parameter is absent and
                // the '-' is left as text.
                if (k < n && rtf[k] == '-')
                    ++k;
                if (k < n && QChar(rtf[k]).isDigit()) {
                    while (k < n && QChar(rtf[k]).isDigit())
                        ++k;
                    param = rtf.mid(j, k - j).toInt();
                    j = k;
                }
                // One space after a control word is its delimiter, not text.
                if (j < n && rtf[j] == ' ')
                    ++j;
                i = j;
                if (word == "ansicpg")
                    doc.CodePage = param.value_or(0);
                else if (word == "fonttbl")
                    st.dest = Dest::FontTable;
                else if (word == "colortbl")
                    st.dest = Dest::ColourTable;
                else if (word == "red")
                    red = param.value_or(0);
                else if (word == "green")
                    green = param.value_or(0);
                else if (word == "blue")
                    blue = param.value_or(0);
                else if (word == "plain") {
                    st.cf = 0;
                    st.fs = 24;
                } else if (word == "cf")
                    st.cf = param.value_or(0);
                else if (word == "fs")
                    st.fs = param.value_or(24);
                else if (word == "uc")
                    st.uc = param.value_or(1);
                else if (word == "par") {
                    // \par inside the font or colour table does not create a paragraph.
                    if (st.dest == Dest::Body) {
                        doc.Paragraphs.push_back(current);
                        current = Paragraph();
                    }
                } else if (word == "line")
                    put(QChar(u'\n'));
                else if (word == "tab")
                    put(QChar(u'\t'));
                else if (word == "u") {
                    int v = param.value_or(0);
                    if (v < 0)
                        v += 65536;
                    if (unicodeAware) {
                        put(QChar(char16_t(v)));
                        for (int s = 0; s < st.uc; ++s)
                            skipFallback();
                    }
                }
                // any other control word changes nothing these tests look at
            } else if (d == '\'') {
                if (i + 3 >= n)
                    return fail(QStringLiteral("short hex escape"));
                bool ok = false;
                // The two bytes after \' must be hex digits, or the document is rejected.
                const int b = rtf.mid(i + 2, 2).toInt(&ok, 16);
                if (!ok)
                    return fail(QStringLiteral("bad hex escape at %1").arg(i));
                put(Cp1251(uchar(b)));
                i += 4;
            } else if (d == '\\' || d == '{' || d == '}') {
                put(QChar(d));
                i += 2;
            } else if (d == '*') {
                st.dest = Dest::Skip;
                i += 2;
            } else if (d == '\r' || d == '\n') {
                if (st.dest == Dest::Body) {
                    doc.Paragraphs.push_back(current);
                    current = Paragraph();
                }
                i += 2;
            } else {
                i += 2; // other control symbols: nothing the tests look at
            }
        } else if (c == '\r' || c == '\n') {
            // Raw CR and LF outside escapes are only formatting and add no text.
            ++i;
        } else if (st.dest == Dest::ColourTable) {
            // Only ';' counts in the colour table. An entry with no \red, such as the leading ";",
            // is stored as the automatic colour.
            if (c == ';') {
                colours.push_back(red < 0 ? QColor()
                                          : QColor(red, green < 0 ? 0 : green, blue < 0 ? 0 : blue));
                red = green = blue = -1;
            }
            ++i;
        } else {
            put(Cp1251(uchar(c)));
            ++i;
        }
    }
    // Input without any '{' is rejected, so an empty byte array never counts as valid.
    if (!started)
        return fail(QStringLiteral("empty"));
    if (!finished)
        return fail(QStringLiteral("unclosed group"));
    // A final paragraph with no \par is kept if it holds text. An empty one is dropped, so an
    // empty document has no paragraphs.
    if (!current.Runs.empty())
        doc.Paragraphs.push_back(current);
    return doc;
}

} // namespace rtftest
