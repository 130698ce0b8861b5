#pragma once
// Verification runs with a verdict collector attached, on the metrology tests' fixtures, and
// experimental sets whose error is a known function of t (e(t) = delta + c*t).
#include "../metrology/MetrologyTestSupport.h"
#include "report/VerdictModel.h"

#include <QStringList>

namespace report::testing {

using metrology::testing::Column;
using metrology::testing::Nominal;
using metrology::testing::Texts;

// Experimental sets of a nominal 1000-ohm thermometer, typed with 15 significant digits.
inline const std::array<QString, 3> ErrorPoint0009T{"1,00000000000000E+03", "3,97357621859674E-03",
                                                    "-5,78540905010887E-07"};
inline const std::array<QString, 3> Error005Plus2e6T{"1,00019849895325E+03", "3,96916231522005E-03",
                                                     "-5,77387699153032E-07"};
inline const std::array<QString, 3> ErrorPoint0002T{"1,00000000000000E+03", "3,97079415883177E-03",
                                                    "-5,77731069318485E-07"};
inline const std::array<QString, 3> Error0262Minus0004T{"1,00103595668927E+03", "3,94979125069670E-03",
                                                        "-5,72314679674892E-07"};

inline Texts Typed(const std::array<QString, 3> &experimental) { return Column(Nominal, experimental); }
inline const Texts Equal = Column(Nominal, Nominal);

struct CollectedRun : metrology::testing::RunFixture {
    VerdictCollector collector;
    CollectedRun() { run.SetObserver(&collector); }
};

} // namespace report::testing

namespace report::testing {

// A finished three-column run: A fails version S (0.153 at 170), B and C pass.
inline VerdictModel ThreeColumnModel(QString *logText = nullptr)
{
    CollectedRun f;
    f.panel.SetColumn(0, Typed(ErrorPoint0009T));
    f.panel.SetColumn(1, Equal);
    f.panel.SetColumn(2, Typed(ErrorPoint0002T));
    f.RunToEnd();
    if (logText) {
        QStringList lines;
        for (const metrology::LogLine &line : f.sink.lines)
            lines << line.text;
        *logText = lines.join('\n');
    }
    return f.collector.Model();
}

} // namespace report::testing
