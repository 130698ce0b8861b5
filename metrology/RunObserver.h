#pragma once
// What a verification run hands to whoever keeps its findings (the verdict summary, the protocol,
// the export): every judged point with the limit it was judged against, as the run computes it.
// The observer sees the numbers, never the log's texts, and writes nothing to the log.
//
// Called on the GUI thread, from inside Start and Tick, in the order the run evaluates. A
// restart calls RunStarted again; everything seen before belongs to the abandoned run.
#include "metrology/ResistanceModel.h"
#include "metrology/SensorVersion.h"

#include <QString>
#include <optional>

namespace metrology {

// What the run was started with.
struct RunStartInfo {
    QString serial;      // text of SerialMain
    QString moduleText;  // text of SelectModule
    QString versionText; // text of ComboBox5
    int versionIndex = 0;
    int continuationSelected = 0;
    VerificationTable table; // the coefficient sets as read from the fields
};

// One judged absolute error: column 0..2, the point at p.t, and the limit at p.t.
struct JudgedColumnPoint {
    int column = 0;
    PointResult point;
    double limit = 0;
};

// One judged difference: tA and the second member's temperature, d = eA - eSecond (undefined when
// either error is), and the limit for |tA - tSecond|.
struct JudgedPairPoint {
    Pair pair = Pair::AB;
    double tA = 0, tSecond = 0;
    std::optional<double> d;
    double limit = 0;
};

class RunObserver {
public:
    virtual ~RunObserver() = default;
    virtual void RunStarted(const RunStartInfo &info) = 0;
    virtual void ColumnJudged(const JudgedColumnPoint &point) = 0;
    virtual void PairJudged(const JudgedPairPoint &point) = 0;
    // The scan reached its end; not called for a run that was restarted or never got going.
    virtual void RunFinished() = 0;
};

} // namespace metrology
