#pragma once
// Shared fixtures of the metrology tests: readable log lines, a verification run on a plain-data
// panel with a fixed clock, and the coefficient texts used throughout.
#include "metrology/RichLog.h"
#include "metrology/VerificationRun.h"

#include <gtest/gtest.h>
#include <ostream>
#include <vector>

// Readable QStrings in failure messages.
inline void PrintTo(const QString &s, std::ostream *os) { *os << '"' << s.toStdString() << '"'; }

namespace metrology {

inline void PrintTo(const LogLine &line, std::ostream *os)
{
    static const char *const colours[] = {"black", "red", "navy", "teal"};
    *os << colours[static_cast<int>(line.colour)] << ' ' << line.pointSize << " \"" << line.text.toStdString()
        << '"';
}

} // namespace metrology

namespace metrology::testing {

using Texts = std::array<QString, CoefFieldCount>;

// A 1000-ohm thermometer with nominal coefficients, as the fields show it.
inline const std::array<QString, 3> Nominal{"1000,0000", "3,970000E-3", "-5,775000E-7"};

inline Texts Column(const std::array<QString, 3> &module, const std::array<QString, 3> &experimental)
{
    return {module[0], module[1], module[2], experimental[0], experimental[1], experimental[2]};
}

inline LogLine Black(const QString &text, int size = NormalPointSize) { return {text, LogColour::Black, size}; }
inline LogLine Red(const QString &text, int size = NormalPointSize) { return {text, LogColour::Red, size}; }
inline LogLine Navy(const QString &text) { return {text, LogColour::Navy, NormalPointSize}; }
inline LogLine Teal(const QString &text) { return {text, LogColour::Teal, NormalPointSize}; }

// Compares two logs line by line, naming the first line that differs.
inline void ExpectSameLog(const std::vector<LogLine> &expected, const std::vector<LogLine> &actual)
{
    const size_t n = std::min(expected.size(), actual.size());
    for (size_t i = 0; i < n; ++i) {
        if (!(expected[i] == actual[i])) {
            ADD_FAILURE() << "log line " << i << " differs:\n  expected " << ::testing::PrintToString(expected[i])
                          << "\n  actual   " << ::testing::PrintToString(actual[i]);
            return;
        }
    }
    EXPECT_EQ(expected.size(), actual.size()) << "logs differ in length; first extra line: "
                                              << ::testing::PrintToString(expected.size() > n ? expected[n]
                                                                                              : actual[n]);
}

inline const QString FixedDateTime = QStringLiteral("06.12.2026 10:11:12");

struct RunFixture {
    CoefficientPanelData panel;
    MemoryLog sink;
    RichLog log{sink, panel};
    StatusLineData status;
    VerificationRun run{log, panel, status, [] { return FixedDateTime; }};
    RunHeader header{"01234", "Модуль 1", "TS исп. S", 0, 0};
    ReportSettings settings;
    int ticks = 0;

    void SetVersion(int index)
    {
        static const char *const names[] = {"TS исп. S", "TS исп. Е", "TS исп. P", "TS исп. A"};
        header.versionIndex = index;
        header.versionText = QString::fromUtf8(names[index]);
    }
    // Starts and ticks until the run has finished.
    const std::vector<LogLine> &RunToEnd()
    {
        run.Start(header);
        while (run.Running() && ticks < 100000) {
            run.Tick(settings);
            ++ticks;
        }
        return sink.lines;
    }
};

// The header a run writes; `shown` gives, per column with a module R0 not 0, the six values as
// the header formats them. Each coefficient line takes the colour of its field.
inline std::vector<LogLine> RunHeaderLines(const RunFixture &f, const std::vector<std::pair<int, Texts>> &shown)
{
    std::vector<LogLine> out{Black("зав. № Q24: " + f.header.serial), Black("Модуль: " + f.header.moduleText),
                             Black("Данные: ")};
    static const char *const labels[] = {"TS/A: ", "TS/B: ", "TS/C: "};
    static const char *const heads[] = {"R0 ( Q24 ) = ", "A ( Q24 ) = ", "B ( Q24 ) = ",
                                        "R0 ( Эксперимент ) = ", "A ( Эксперимент ) = ", "B ( Эксперимент ) = "};
    for (const auto &[c, values] : shown) {
        out.push_back(Black(QString(36, '-')));
        for (int k = 0; k < CoefFieldCount; ++k) {
            QString text = QString::fromLatin1(labels[c]) + QString::fromUtf8(heads[k]) + values[k];
            if (k == 0 || k == 3)
                text += ", Ом";
            out.push_back({text, f.panel.colours[c][k], NormalPointSize});
        }
    }
    out.push_back(Black("Запуск поверки погрешности измерения температуры Q24 №" + f.header.serial));
    out.push_back(Black(f.header.versionText));
    out.push_back(Black(FixedDateTime));
    return out;
}

inline std::vector<LogLine> Concat(std::vector<LogLine> a, const std::vector<LogLine> &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

} // namespace metrology::testing
