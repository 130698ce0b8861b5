#pragma once
// The log panel as the metrology reports see it: SetRichEdit chooses the colour and size of the
// next lines, Write appends one line with them. The lines go to an abstract sink (the window's
// rich-text panel, or a list of lines in tests), so whole logs can be compared without a window.
#include "metrology/WindowFields.h"

#include <QString>
#include <vector>

namespace metrology {

inline constexpr int NormalPointSize = 10;
inline constexpr int SmallPointSize = 6;

struct LogAttributes {
    LogColour colour = LogColour::Black;
    int pointSize = NormalPointSize;
};

struct LogLine {
    QString text;
    LogColour colour = LogColour::Black;
    int pointSize = NormalPointSize;
    bool operator==(const LogLine &) const = default;
};

class LogSink {
public:
    virtual ~LogSink() = default;
    virtual void AppendLine(const LogLine &line) = 0;
};

// Keeps every line; used by tests and the benchmark.
class MemoryLog : public LogSink {
public:
    void AppendLine(const LogLine &line) override { lines.push_back(line); }
    std::vector<LogLine> lines;
};

class RichLog {
public:
    // The panel supplies the ColumnEdited flags and the field colours; both must outlive the log.
    RichLog(LogSink &sink, const CoefficientPanel &panel) : sink_(sink), panel_(panel) {}

    // Colour red when the column counts as edited (mode 1: the column's flag plus column 0's),
    // else black; 6 points when small is non-zero, else 10; source 1..6, 11..16, 21..26 takes the
    // colour of that coefficient field; source 255 gives black 10 points whatever came before.
    void SetRichEdit(int column, int mode, int small, int source);
    // SetRichEdit(0, 0, 0, 255): black, 10 points.
    void Reset() { SetRichEdit(0, 0, 0, 255); }
    // Appends one line with the attributes chosen last.
    void Write(const QString &text) { sink_.AppendLine({text, current_.colour, current_.pointSize}); }

    LogAttributes Current() const { return current_; }
    // Takes over the attributes another writer of the same panel chose last, so that a line
    // written "with the current attributes" gets the ones the panel really has.
    void SetCurrent(LogAttributes attributes) { current_ = attributes; }

private:
    LogSink &sink_;
    const CoefficientPanel &panel_;
    LogAttributes current_;
};

} // namespace metrology
