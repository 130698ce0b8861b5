#include "dialogue/ContinuousMeasurement.h"

#include <QLoggingCategory>

#include <algorithm>

Q_DECLARE_LOGGING_CATEGORY(lcDialogue)

TContinuousMeasurement::TContinuousMeasurement(TModuleDialogue &Dialogue, CalibrationData &Data,
                                               platform::Clock &Clock)
    : dialogue_(Dialogue), data_(Data), clock_(Clock)
{
    for (metrology::ReadingWindow &w : windows_)
        w.SetCapacity(DefaultWindow);
    // A precise timer: a coarse one may fire up to 5 % early, half a second of a 10 s period.
    timer_ = clock_.createTimer([this] { BeginCycle(); }, platform::TimerMode::SingleShot, true);
    stall_ = clock_.createTimer(
        [this] {
            qCInfo(lcDialogue) << "continuous measurement ended: no answer and no repetition for" << StallLimitMs()
                               << "ms";
            End();
        },
        platform::TimerMode::SingleShot, false);
    dialogue_.OnTakeOver = [this](TModuleDialogue::TTakeOver reason) {
        End();
        if (reason != TModuleDialogue::TTakeOver::Write)
            Clear();
    };
    dialogue_.OnMeasurementShown = [this] { MeasurementShown(); };
    dialogue_.OnLinkTrouble = [this] { End(); };

    dialogue_.ConfirmAccept = [this] { return ConfirmAccept(); };
}

// The dialogue may be gone already (a window lets its children go after its members), so it is
// not touched here.
TContinuousMeasurement::~TContinuousMeasurement() = default;

int TContinuousMeasurement::StallLimitMs() const
{
    return RequestsPerCycle * std::max(dialogue_.AnswerTimeOut(), 0) + 1000;
}

void TContinuousMeasurement::SetPeriodMs(int ms) { periodMs_ = std::max(ms, MinimumPeriodMs); }

void TContinuousMeasurement::SetWindowSize(int readings)
{
    for (metrology::ReadingWindow &w : windows_)
        w.SetCapacity(static_cast<std::size_t>(std::max(readings, 0)));
    if (OnFiguresChanged)
        OnFiguresChanged();
}

void TContinuousMeasurement::SetThresholds(const metrology::StabilityThresholds &limits)
{
    thresholds_ = limits;
    if (OnFiguresChanged)
        OnFiguresChanged();
}

void TContinuousMeasurement::Start()
{
    if (running_)
        return;
    Clear();
    running_ = true;
    cycles_ = 0;
    seriesStart_ = nextStart_ = clock_.now();
    if (OnRunningChanged)
        OnRunningChanged(true);
    BeginCycle();
}

void TContinuousMeasurement::Stop() { End(); }

void TContinuousMeasurement::End()
{
    timer_->stop();
    stall_->stop();
    if (!running_)
        return;
    running_ = false;
    if (OnRunningChanged)
        OnRunningChanged(false);
}

void TContinuousMeasurement::Clear()
{
    for (metrology::ReadingWindow &w : windows_)
        w.Clear();
    for (auto &h : history_)
        h.clear();
    wired_.fill(false);
    if (OnFiguresChanged)
        OnFiguresChanged();
}

void TContinuousMeasurement::BeginCycle()
{
    if (!running_)
        return;
    stall_->start(StallLimitMs());
    // A press of "Измерение" may have its cycle in flight: its answer counts as this cycle's, and
    // asking again now would only be refused.
    if (data_.SequencerState == TModuleDialogue::ssMeasure)
        return;
    // Counted from when it was due, so that a timer fired late on a busy machine does not push
    // every later cycle back.
    cycleStart_ = nextStart_;
    qCDebug(lcDialogue) << "continuous cycle" << cycles_ + 1;
    dialogue_.Measure(); // link trouble inside ends the series at once
}

void TContinuousMeasurement::MeasurementShown()
{
    if (!running_)
        return;
    stall_->stop();
    ++cycles_;
    const int64_t now = clock_.now();
    const double seconds = static_cast<double>(now - seriesStart_) / 1000.0;
    for (int k = 0; k < Channels; ++k) {
        const auto i = static_cast<std::size_t>(k);
        const bool wired = dialogue_.View().ThermometerDown(k);
        if (!wired && wired_[i]) {
            windows_[i].Clear(); // a thermometer taken out of the series starts over when back
            history_[i].clear();
        }
        wired_[i] = wired;
        if (!wired)
            continue;
        const metrology::Reading reading{seconds, static_cast<double>(data_.AdcTemperature(k))};
        windows_[i].Add(reading);
        if (history_[i].size() >= HistoryLimit)
            history_[i].erase(history_[i].begin(), history_[i].begin() + HistoryLimit / 2);
        history_[i].push_back(reading);
    }
    if (OnFiguresChanged)
        OnFiguresChanged();
    // One period after this cycle's start, or at once when the module took longer than that. The
    // timer fires from the event loop, after this reply has been handled.
    nextStart_ = std::max(cycleStart_ + periodMs_, now);
    timer_->start(static_cast<int>(nextStart_ - now));
}

std::vector<int> TContinuousMeasurement::UnstableChannels() const
{
    std::vector<int> out;
    for (int k = 0; k < Channels; ++k)
        if (Wired(k) && Verdict(k) == metrology::StabilityVerdict::Unstable)
            out.push_back(k);
    return out;
}

bool TContinuousMeasurement::ConfirmAccept()
{
    const std::vector<int> unstable = UnstableChannels();
    if (unstable.empty())
        return true;
    if (AskAcceptUnstable && !AskAcceptUnstable(unstable))
        return false;
    if (OnAcceptedUnstable)
        OnAcceptedUnstable(unstable);
    return true;
}
