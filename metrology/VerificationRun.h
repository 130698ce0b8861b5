#pragma once
// The verification run: checks the module's coefficients against the experimental ones over
// -30..+170 degrees C. A start writes the report header and arms the run; every timer tick then
// walks the scan schedule, evaluating temperature pairs, until the finish writes the summary.
//
// A tick evaluates as many pairs as fit into its time budget (4 ms by default) instead of one
// pair per 1 ms timer event; the log it produces is the same line for line, because the pairs
// are evaluated in the same order with the same inputs. The window stays responsive between
// ticks, advances its progress bar to ProgressPosition() and may restart the run at any time.
//
// Everything runs on the GUI thread. The window keeps Timer3 enabled while Running() and the
// log panel disabled for input meanwhile.
#include "metrology/DeltaReports.h"
#include "metrology/ResistanceModel.h"
#include "metrology/RichLog.h"
#include "metrology/WindowFields.h"

#include <QString>
#include <array>
#include <chrono>
#include <functional>

namespace metrology {

// The temperatures of one tick. tA sweeps from max(tB - 1, -30) to 170 for every tB from -30 to
// 170; tC always equals tB.
class ScanSchedule {
public:
    static constexpr double First = -30, Last = 170;
    static constexpr int Evaluations = 20501;

    void Reset() { tA = tB = tC = First; }
    // Step 1 of a tick: after a sweep of column A, the next sweep starts one degree below the
    // new tB.
    void BeginTick()
    {
        if (tA > Last) {
            tA = tB;
            tB += 1;
            tC += 1;
        }
    }
    bool Finished() const { return tB > Last; }
    // Step 4 of a tick (also after the finish).
    void EndTick() { tA += 1; }

    double tA = First, tB = First, tC = First;
};

// What the start reads besides the coefficient fields.
struct RunHeader {
    QString serial;      // text of SerialMain
    QString moduleText;  // text of SelectModule
    QString versionText; // text of ComboBox5
    int versionIndex = 0; // item index of ComboBox5, -1 when typed over
    int continuationSelected = 0;
};

class VerificationRun {
public:
    using Clock = std::function<QString()>;

    // dateTime gives "date time" in the locale's short date and long time formats.
    VerificationRun(RichLog &log, const CoefficientPanel &panel, StatusLine &status, Clock dateTime = {});

    // BitBtn36Click. A conversion error of a field text propagates (platform::EConvertError);
    // the run is then not running.
    void Start(const RunHeader &header);
    // Timer3Timer: evaluates pairs until the budget is used up or the run finishes.
    void Tick(const ReportSettings &settings);
    // BitBtn37Click: evaluation of the current temperature pair.
    void EvaluatePair(const ReportSettings &settings);

    bool Running() const { return running_; }
    int ProgressMaximum() const { return progressMaximum_; }
    int ProgressPosition() const { return progressPosition_; }

    // Receives the run's start, every judged point and its end; nullptr for none. Not owned; it
    // must outlive the run or be removed first.
    void SetObserver(RunObserver *observer);
    RunObserver *Observer() const { return observer_; }

    // A zero budget evaluates exactly one pair per tick, as a 1 ms timer with nothing else did.
    void SetTickBudget(std::chrono::nanoseconds budget) { budget_ = budget; }
    static constexpr std::chrono::milliseconds DefaultTickBudget{4};

    const ScanSchedule &Schedule() const { return schedule_; }
    const VerificationTable &Table() const { return table_; }
    const DeltaReports &Reports() const { return reports_; }

private:
    void ReadColumn(int column);
    void WriteHeader(const RunHeader &header);
    void Step(const ReportSettings &settings); // one tick of one pair
    void Finish(const ReportSettings &settings);

    RichLog &log_;
    const CoefficientPanel &panel_;
    StatusLine &status_;
    Clock dateTime_;
    RunObserver *observer_ = nullptr;
    VerificationTable table_;
    DeltaReports reports_;
    ScanSchedule schedule_;
    std::array<PointResult, 3> points_{}; // per-column results of the current pair
    bool running_ = false;
    int progressMaximum_ = 170, progressPosition_ = 0; // the bar's design values until a start
    std::chrono::nanoseconds budget_ = DefaultTickBudget;
};

// The date and time line of the report: short date, one blank, long time.
QString DateTimeNow();

} // namespace metrology
