/*
 * Runs one verification. Start checks the version, reads the coefficient fields of columns A..C
 * into the table and writes the log header. Tick then repeats Step within a time budget; each step
 * either evaluates the schedule's current temperatures or finishes. Verdicts go through reports_
 * to the log and to the optional observer. running_ gates every step, and a restart clears the
 * table and the reports first.
 */
#include "metrology/VerificationRun.h"

#include "metrology/NumberFormats.h"
#include "platform/Conversions.h"

#include <algorithm>

namespace metrology {

namespace {

QString HeaderLabel(int column, int continuationSelected)
{
    // Continuation entries relabel columns 0..2 as TS/D..TS/F; column must be 0..2.
    static const char *const first[] = {"TS/A: ", "TS/B: ", "TS/C: "};
    static const char *const continuation[] = {"TS/D: ", "TS/E: ", "TS/F: "};
    return QString::fromLatin1(continuationSelected == 1 ? continuation[column] : first[column]);
}

} // namespace

QString DateTimeNow() { return platform::ShortDateNow() + QStringLiteral(" ") + platform::LongTimeNow(); }

// A null clock falls back to DateTimeNow, so the header and the closing lines always get a time.
VerificationRun::VerificationRun(RichLog &log, const CoefficientPanel &panel, StatusLine &status, Clock dateTime)
    : log_(log), panel_(panel), status_(status), dateTime_(dateTime ? std::move(dateTime) : Clock(DateTimeNow)),
      reports_(log)
{
}

void VerificationRun::SetObserver(RunObserver *observer)
{
    // reports_ gets the same pointer; null stops the RunStarted and RunFinished calls made here.
    observer_ = observer;
    reports_.SetObserver(observer);
}

void VerificationRun::Start(const RunHeader &header)
{
    // Without one of the four versions there is no absolute limit to judge against.
    if (!SensorVersion::IsKnown(header.versionIndex)) {
        status_.ShowStatus(QStringLiteral(" Ошибка!!! Не выбрано исполнение датчика температуры !"), LogColour::Red);
        // Returns before running_ is cleared, so an unknown version leaves a run in progress
        // going.
        return;
    }

    // A restart abandons the run in progress, whatever the checks below find.
    running_ = false;
    table_.Clear();
    reports_.ClearRuns();

    // Column A without module data: nothing to verify. A module R0 of 0 ("0,0": no module
    // data) is as absent as an empty field; scanning against R(t) = 0 would fill the log with
    // verdicts on a thermometer that has none.
    const QString moduleR0 = panel_.Text(0, CoefField::ModuleR0);
    if (moduleR0.isEmpty() || platform::StrToFloat(moduleR0) == 0)
        return;
    // Progress is reset only after column A's module data passes, so an earlier return keeps the
    // old values.
    progressMaximum_ = ScanSchedule::Evaluations;
    progressPosition_ = 0;
    // Without an experimental R0 for column A, the run ends here with the table cleared and
    // running_ false.
    if (panel_.Text(0, CoefField::TestR0).isEmpty())
        return;

    // B and C are read only when their experimental R0 is filled. Unread columns stay zero, so
    // Present reports them absent.
    ReadColumn(0);
    for (int column = 1; column < 3; ++column)
        if (!panel_.Text(column, CoefField::TestR0).isEmpty())
            ReadColumn(column);

    reports_.ClearMaximumLines();
    reports_.ResetMaximumLevels();
    reports_.Configure(SensorVersion(header.versionIndex), header.continuationSelected);
    schedule_.Reset();
    // The observer receives a copy of the table as read, before any header line.
    if (observer_)
        observer_->RunStarted({header.serial, header.moduleText, header.versionText, header.versionIndex,
                               header.continuationSelected, table_});
    WriteHeader(header);
    reports_.ResetMaximumLevels();
    running_ = true;
}

void VerificationRun::ReadColumn(int column)
{
    auto read = [&](CoefField f) { return platform::StrToFloat(panel_.Text(column, f)); };
    ColumnSets &s = table_[column];
    s.module = {read(CoefField::ModuleR0), read(CoefField::ModuleA), read(CoefField::ModuleB)};
    s.experimental = {read(CoefField::TestR0), read(CoefField::TestA), read(CoefField::TestB)};
}

void VerificationRun::WriteHeader(const RunHeader &header)
{
    log_.Reset();
    log_.Write(QStringLiteral("зав. № Q24: ") + header.serial);
    log_.Write(QStringLiteral("Модуль: ") + header.moduleText);
    log_.Write(QStringLiteral("Данные: "));

    for (int column = 0; column < 3; ++column) {
        // Column A is always listed; B and C only when their module R0 is non-zero.
        if (column > 0 && !table_.Present(column))
            continue;
        const ColumnSets &s = table_[column];
        const QString label = HeaderLabel(column, header.continuationSelected);
        const struct {
            QString text;
            CoefField field;
        } lines[] = {
            {label + QStringLiteral("R0 ( Q24 ) = ") + FormatResistance(s.module.R0) + QStringLiteral(", Ом"),
             CoefField::ModuleR0},
            {label + QStringLiteral("A ( Q24 ) = ") + FormatCoefficient(s.module.A), CoefField::ModuleA},
            {label + QStringLiteral("B ( Q24 ) = ") + FormatCoefficient(s.module.B), CoefField::ModuleB},
            {label + QStringLiteral("R0 ( Эксперимент ) = ") + FormatResistance(s.experimental.R0) +
                 QStringLiteral(", Ом"),
             CoefField::TestR0},
            {label + QStringLiteral("A ( Эксперимент ) = ") + FormatCoefficient(s.experimental.A), CoefField::TestA},
            {label + QStringLiteral("B ( Эксперимент ) = ") + FormatCoefficient(s.experimental.B), CoefField::TestB},
        };
        log_.Reset();
        log_.Write(QString(36, QLatin1Char('-')));
        // Source 10*column + field + 1 falls in 1..6, 11..16 or 21..26, the ranges SetRichEdit
        // colours by field. For example, column 2 with a field of value 0 gives 21.
        for (const auto &line : lines) {
            // Each coefficient line repeats a field in that field's colour.
            log_.SetRichEdit(column, 0, 0, 10 * column + static_cast<int>(line.field) + 1);
            log_.Write(line.text);
        }
    }

    log_.Reset();
    log_.Write(QStringLiteral("Запуск поверки погрешности измерения температуры Q24 №") + header.serial);
    log_.Write(header.versionText);
    log_.Write(dateTime_());
}

void VerificationRun::Tick(const ReportSettings &settings)
{
    if (!running_)
        return;
    // do-while: at least one step runs per tick, even with a zero budget.
    const auto begin = std::chrono::steady_clock::now();
    do
        Step(settings);
    while (running_ && std::chrono::steady_clock::now() - begin < budget_);
}

void VerificationRun::Step(const ReportSettings &settings)
{
    schedule_.BeginTick();
    progressPosition_ = std::min(progressPosition_ + 1, progressMaximum_);
    // Finish clears running_, so Tick's loop stops after the finishing step.
    if (schedule_.Finished())
        Finish(settings);
    else
        EvaluatePair(settings);
    schedule_.EndTick();
}

void VerificationRun::EvaluatePair(const ReportSettings &settings)
{
    // While this field is empty, a step only shows a status, but the schedule still advances.
    if (panel_.Text(0, CoefField::TestR0).isEmpty()) {
        status_.ShowStatus(QStringLiteral(" Не выбраны данные термометра А "), std::nullopt);
        return;
    }
    const double tA = schedule_.tA, tB = schedule_.tB, tC = schedule_.tC;
    const bool hasB = table_.Present(1), hasC = table_.Present(2);

    // B and C are refreshed only when present; stale entries are never read because the pair
    // checks return first.
    points_[0] = table_.EvaluateColumn(0, tA);
    if (hasB)
        points_[1] = table_.EvaluateColumn(1, tB);
    if (hasC)
        points_[2] = table_.EvaluateColumn(2, tC);
    reports_.BeginPair();

    // Calc_AbsDelta overwrites the shared result, so each call must be viewed before the next one.
    if (tA == tB) {
        table_.Calc_AbsDelta(0, tB);
        reports_.View_AbsDelta(0, table_.Result(), settings);
        if (hasB) {
            table_.Calc_AbsDelta(1, tB);
            reports_.View_AbsDelta(1, table_.Result(), settings);
        }
    }
    // Pairs are judged only when both temperatures are non-negative; skipping A-B also skips A-C.
    if (!hasB || tA < 0 || tB < 0)
        return;
    // Errors 0.02 and -0.01 give d = 0.03; d is undefined if either error is.
    reports_.JudgePair(Pair::AB, points_[0], points_[1], Difference(points_[0].error, points_[1].error), settings);

    if (!hasC)
        return;
    if (tA == tC) {
        table_.Calc_AbsDelta(2, tC);
        reports_.View_AbsDelta(2, table_.Result(), settings);
    }
    reports_.JudgePair(Pair::AC, points_[0], points_[2], Difference(points_[0].error, points_[2].error), settings);
}

void VerificationRun::Finish(const ReportSettings &settings)
{
    // Cleared first so that Tick's loop ends after this step.
    running_ = false;
    // Written with the attributes of the last line, as the closing lines always were.
    log_.Write(QStringLiteral(" --------------------------"));
    reports_.WriteSummary(settings);
    log_.Write(QStringLiteral(" Поверка завершена"));
    log_.Write(dateTime_());
    if (observer_)
        observer_->RunFinished();
}

} // namespace metrology
