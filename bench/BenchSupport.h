#pragma once
// Pieces the benchmarks share: the median of a sample, a number from the command line, and a three-column verification run without
// a window, collected as the program collects it (verdicts and the log lines).
#include "metrology/RichLog.h"
#include "metrology/VerificationRun.h"
#include "metrology/WindowFields.h"
#include "report/Protocol.h"
#include "report/VerdictModel.h"

#include <QString>
#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace bench {

inline double Median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// The number after `name` on the command line, or `fallback` when it is not given.
inline int ArgValue(int argc, char **argv, const char *name, int fallback)
{
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], name) == 0)
            return std::atoi(argv[i + 1]);
    return fallback;
}

struct ThreeColumnFindings {
    report::VerdictModel model;
    std::vector<metrology::LogLine> log;
};

// Column A off in A and B, column B exact, column C slightly off: a mix of passes and failures.
inline ThreeColumnFindings RunThreeColumnVerification()
{
    metrology::CoefficientPanelData panel;
    metrology::MemoryLog sink;
    metrology::RichLog log(sink, panel);
    metrology::StatusLineData status;
    metrology::VerificationRun run(log, panel, status);
    report::VerdictCollector collector;
    run.SetObserver(&collector);
    const std::array<QString, 3> nominal{"1000,0000", "3,970000E-3", "-5,775000E-7"};
    const std::array<QString, 3> experimental[] = {
        {"1,00000000000000E+03", "3,97357621859674E-03", "-5,78540905010887E-07"},
        {"1000,0000", "3,970000E-3", "-5,775000E-7"},
        {"1,00000000000000E+03", "3,97079415883177E-03", "-5,77731069318485E-07"}};
    for (int c = 0; c < 3; ++c)
        panel.SetColumn(c, {nominal[0], nominal[1], nominal[2], experimental[c][0], experimental[c][1],
                            experimental[c][2]});
    run.Start({"01234", "Модуль 1", "TS исп. S", 0, 0});
    while (run.Running())
        run.Tick({});
    return {collector.Model(), sink.lines};
}

// The reference points shown with that run.
inline std::vector<report::ReferencePoint> ThreeReferencePoints()
{
    return {{"-0,012", {"999,9520", "999,9530", "999,9510"}},
            {"99,987", {"1385,0100", "1385,0200", "1385,0000"}},
            {"159,993", {"1601,3000", "1601,3100", "1601,2900"}}};
}

} // namespace bench
