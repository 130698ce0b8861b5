#pragma once
// TContinuousMeasurement: the measuring cycle repeated every period, with each wired channel's
// readings kept in a window and judged for stability, so that a reference point is taken only
// once the bath and the thermometers have settled.
//
// Each cycle is an ordinary "Измерение" (TModuleDialogue::Measure): the fields and the status
// line change exactly as for a press of the button. The next cycle starts one period after the
// start of the one before, and never before the module has answered it, so the line carries no
// more than one measurement at a time. Between cycles one single-shot timer of the clock waits;
// nothing polls.
//
// A series ends when the operator stops it, when a port change, a connect or an accept takes the
// line, and on link trouble (a repeated request, or the port closed): the status line then
// already shows the dialogue's usual text. It also ends when a cycle makes no progress at all for
// longer than its requests could take (neither an answer nor a repetition): the exchange died,
// as when a write to an unplugged line failed and the exception box told why. The measurement in flight is not broken off, so the
// dialogue returns to idle and "Измерение" keeps working. A series keeps its figures after it
// ends until the next one starts; a connect or a port change clears them (another module).
//
// It installs itself on the dialogue's OnTakeOver, OnMeasurementShown, OnLinkTrouble and
// ConfirmAccept, and owns nothing else; the dialogue must not fire them once this object is gone
// (destroy the dialogue first, or never use it again). Channels are thermometers 0..5; a channel is wired when
// its thermometer button is down at the reading. GUI thread only, like the dialogue.
#include "dialogue/ModuleDialogue.h"
#include "metrology/Stability.h"
#include "platform/Clock.h"

#include <array>
#include <functional>
#include <memory>
#include <vector>

class TContinuousMeasurement {
public:
    static constexpr int DefaultPeriodMs = 10000;
    static constexpr int MinimumPeriodMs = 100;
    static constexpr int DefaultWindow = 10;
    static constexpr int Channels = CalibrationData::ThermometerCount;

    TContinuousMeasurement(TModuleDialogue &Dialogue, CalibrationData &Data, platform::Clock &Clock);
    ~TContinuousMeasurement();
    TContinuousMeasurement(const TContinuousMeasurement &) = delete;
    TContinuousMeasurement &operator=(const TContinuousMeasurement &) = delete;

    // ---- settings; a change applies from the next cycle (period) or at once (window, limits) ----
    int PeriodMs() const { return periodMs_; }
    void SetPeriodMs(int ms); // at least MinimumPeriodMs
    int WindowSize() const { return static_cast<int>(windows_[0].Capacity()); }
    void SetWindowSize(int readings); // at least 2
    const metrology::StabilityThresholds &Thresholds() const { return thresholds_; }
    void SetThresholds(const metrology::StabilityThresholds &limits);

    // ---- the series ----
    // Starts a new series with a measurement now; does nothing while one runs.
    void Start();
    // Ends the series; the measurement in flight, if any, still completes as a plain one.
    void Stop();
    bool Running() const { return running_; }
    int Cycles() const { return cycles_; } // cycles of this series the module answered
    // How long a cycle may go without an answer or a repetition: every request of the cycle
    // timing out once, and a second to spare.
    int StallLimitMs() const;
    static constexpr int RequestsPerCycle = 4; // pointer table, start, temperatures, resistances

    // ---- figures of the series ----
    bool Wired(int channel) const { return wired_[static_cast<std::size_t>(channel)]; }
    const metrology::ReadingWindow &Window(int channel) const { return windows_[static_cast<std::size_t>(channel)]; }
    metrology::WindowStatistics Statistics(int channel) const { return Window(channel).Statistics(); }
    metrology::StabilityVerdict Verdict(int channel) const { return Window(channel).Verdict(thresholds_); }
    // Wired channels judged unstable, in channel order.
    std::vector<int> UnstableChannels() const;
    // Every reading of the series per channel (seconds since its start), for the trend chart;
    // the window keeps only the latest of them.
    const std::vector<metrology::Reading> &History(int channel) const
    {
        return history_[static_cast<std::size_t>(channel)];
    }
    static constexpr std::size_t HistoryLimit = 10000; // about a day at the default period

    // ---- accepting a reference point ----
    // Decides an accept: with no unstable wired channel it goes ahead without asking; otherwise
    // `ask` is shown the unstable channels and decides, and an accept made anyway is reported
    // through OnAcceptedUnstable before it goes ahead. Installed as the dialogue's ConfirmAccept.
    using TAsk = std::function<bool(const std::vector<int> &unstable)>;
    TAsk AskAcceptUnstable;
    std::function<void(const std::vector<int> &unstable)> OnAcceptedUnstable;
    bool ConfirmAccept();

    // ---- events (fired only when assigned) ----
    std::function<void()> OnFiguresChanged; // a reading came in, or the series was cleared
    std::function<void(bool running)> OnRunningChanged;

private:
    void BeginCycle();
    void MeasurementShown();
    void End();
    void Clear();

    TModuleDialogue &dialogue_;
    CalibrationData &data_;
    platform::Clock &clock_;
    std::unique_ptr<platform::Timer> timer_;
    std::unique_ptr<platform::Timer> stall_; // runs while a cycle of the series is in flight

    int periodMs_ = DefaultPeriodMs;
    metrology::StabilityThresholds thresholds_;
    bool running_ = false;
    int cycles_ = 0;
    int64_t cycleStart_ = 0;  // clock ms the latest cycle of this series was due
    int64_t nextStart_ = 0;   // clock ms the next one is due
    int64_t seriesStart_ = 0; // clock ms
    std::array<bool, Channels> wired_{};
    std::array<metrology::ReadingWindow, Channels> windows_;
    std::array<std::vector<metrology::Reading>, Channels> history_;
};
