// The continuous measurement's cycle logic on virtual time: the dialogue runs on a real link and
// device port opened on a pseudo-terminal nobody answers, and the test plays the module by
// handing the dialogue its measurement replies at chosen virtual times. Nothing sleeps and the
// event loop never runs, so the link's own timers stay out of it.
#include "dialogue/ContinuousMeasurement.h"
#include "platform/VirtualClock.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <string>
#include <unistd.h>

void PrintTo(const QString &text, std::ostream *out);

namespace {

using metrology::StabilityVerdict;

const QString kMeasuring = QStringLiteral("Обновление данных АЦП");
const QString kRefused = QStringLiteral("Внимание, повторный запуск обновления данных отклонен.");

// The window as the dialogue sees it: fields by name, six thermometer buttons, the status line.
class FakeView final : public TDialogueView {
public:
    void SetStatusTone(TStatusTone) override {}
    void SetStatusText(const QString &text) override { status.push_back(text); }
    void SetStatusDetail(const QString &) override {}
    void AddPlainLine(const QString &) override {}
    QString FieldText(const char *name) const override
    {
        const auto it = fields.find(name);
        return it == fields.end() ? QStringLiteral("0,0") : it->second;
    }
    void SetFieldText(const char *name, const QString &text) override { fields[name] = text; }
    bool ThermometerDown(int k) const override { return down[static_cast<std::size_t>(k)]; }
    void SetThermometerDown(int k, bool d) override { down[static_cast<std::size_t>(k)] = d; }
    void EnableMeasurement() override {}
    void RepaintDataGroup() override {}
    void SetModuleListEnabled(bool) override {}
    void ClearModuleList(const QString &) override {}
    void AddModuleEntry(const QString &) override {}
    QString PortName() const override { return port; }
    QString TimeOutText() const override { return QStringLiteral("1500"); }

    int Count(const QString &text) const { return static_cast<int>(std::count(status.begin(), status.end(), text)); }

    std::vector<QString> status;
    std::map<std::string, QString> fields;
    std::array<bool, 6> down{true, true, true, true, true, true};
    QString port;
};

// A pseudo-terminal whose far end only swallows what the link sends.
class SilentLine {
public:
    SilentLine()
    {
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (master_ >= 0 && ::grantpt(master_) == 0 && ::unlockpt(master_) == 0)
            path_ = QString::fromLocal8Bit(::ptsname(master_));
    }
    ~SilentLine()
    {
        if (master_ >= 0)
            ::close(master_);
    }
    const QString &Path() const { return path_; }

private:
    int master_ = -1;
    QString path_;
};

class ContinuousFixture : public ::testing::Test {
protected:
    ContinuousFixture()
    {
        port_.SetBaudRate(br4800);
        port_.SetLengthPacket(1);
        port_.SetReceiveType(rtPacket);
        link_.SetDeviceComm(&port_);
        view_.port = line_.Path();
        dialogue_.PortChange();
        continuous_.SetPeriodMs(10000);
    }

    bool Open() { return port_.GetOpen(); }
    bool InFlight() const { return data_.SequencerState == TModuleDialogue::ssMeasure; }

    // The module's answer to the measuring cycle in flight: channel k reads temperature(k).
    void Answer(const std::function<double(int)> &temperature)
    {
        ASSERT_TRUE(InFlight());
        std::uint8_t reply[CalibrationData::AdcReplySize] = {};
        for (int k = 0; k < 6; ++k) {
            const float t = static_cast<float>(temperature(k));
            std::memcpy(reply + 4 * k, &t, 4);
            const std::uint32_t code = static_cast<std::uint32_t>(10000000 + 3900 * t);
            std::memcpy(reply + 32 + 4 * k, &code, 4);
        }
        dialogue_.ReceiveExecuted(CalibrationData::AdcReplySize, reinterpret_cast<const char *>(reply));
    }

    // Plays a module that answers `latencyMs` after each cycle starts, for `durationMs` of virtual
    // time, each channel reading bath(seconds since the start). Returns the start times.
    std::vector<int64_t> Run(int64_t durationMs, int64_t latencyMs, const std::function<double(double)> &bath)
    {
        std::vector<int64_t> starts;
        const int64_t end = clock_.now() + durationMs;
        const int64_t origin = clock_.now();
        for (;;) {
            if (InFlight()) {
                starts.push_back(clock_.now());
                clock_.advance(latencyMs);
                if (!continuous_.Running())
                    break;
                Answer([&](int) { return bath(double(clock_.now() - origin) / 1000); });
            }
            const auto due = clock_.nextDue();
            if (!due || *due >= end)
                break;
            clock_.advanceTo(*due);
        }
        return starts;
    }

    platform::VirtualClock clock_{1000000};
    SilentLine line_;
    TNewDevCom port_;
    TVorEzoKV_6x6 link_;
    FakeView view_;
    CalibrationData data_;
    TModuleDialogue dialogue_{data_, link_, port_, view_};
    TContinuousMeasurement continuous_{dialogue_, data_, clock_};
};

TEST_F(ContinuousFixture, CyclesFollowThePeriodButNeverOutrunTheModule)
{
    ASSERT_TRUE(Open()) << line_.Path().toStdString();
    struct Case {
        int periodMs;
        int64_t latencyMs;
        int64_t expectedGap; // between the starts of two cycles
    } cases[] = {
        {10000, 300, 10000},  // a quick module: one cycle a period
        {2000, 1999, 2000},   // just in time
        {2000, 3500, 3500},   // slower than the period: the next cycle follows the answer at once
        {100, 1200, 1200},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.periodMs);
        continuous_.SetPeriodMs(c.periodMs);
        const int before = view_.Count(kMeasuring);
        continuous_.Start();
        const auto starts = Run(60000, c.latencyMs, [](double) { return 20.0; });
        continuous_.Stop();
        ASSERT_GE(starts.size(), 3u);
        for (std::size_t i = 1; i < starts.size(); ++i)
            EXPECT_EQ(starts[i] - starts[i - 1], c.expectedGap) << i;
        // One request each: every cycle's progress text shows once, nothing is refused.
        EXPECT_EQ(view_.Count(kMeasuring) - before, static_cast<int>(starts.size()));
        EXPECT_EQ(view_.Count(kRefused), 0);
        // After the stop the cycle in flight is answered as a plain measurement; none follows.
        if (InFlight())
            Answer([](int) { return 20.0; });
        EXPECT_FALSE(clock_.nextDue());
        EXPECT_EQ(data_.SequencerState, TModuleDialogue::ssIdle);
    }
}

TEST_F(ContinuousFixture, LateTimersDoNotPushLaterCyclesBack)
{
    ASSERT_TRUE(Open());
    clock_.setLateness([](int) { return 700; }); // a busy machine
    continuous_.Start();
    const auto starts = Run(100000, 300, [](double) { return 20.0; });
    ASSERT_GE(starts.size(), 9u);
    for (std::size_t i = 1; i < starts.size(); ++i)
        EXPECT_EQ(starts[i] - starts[0], static_cast<int64_t>(10000 * i + 700)) << i;
}

TEST_F(ContinuousFixture, ConstantBathSettlesARampDoesNot)
{
    ASSERT_TRUE(Open());
    continuous_.SetWindowSize(5);
    view_.down = {true, true, false, true, false, false};
    continuous_.Start();
    Run(35000, 200, [](double) { return 25.0; }); // cycles at 0, 10, 20, 30 s: one short of a window
    EXPECT_EQ(continuous_.Cycles(), 4);
    EXPECT_EQ(continuous_.Verdict(0), StabilityVerdict::Settling);
    Run(10000, 200, [](double) { return 25.0; });
    for (int k : {0, 1, 3}) {
        EXPECT_EQ(continuous_.Verdict(k), StabilityVerdict::Stable) << k;
        EXPECT_NEAR(continuous_.Statistics(k).mean, 25.0, 1e-6);
    }
    EXPECT_FALSE(continuous_.Wired(2));
    EXPECT_EQ(continuous_.Window(2).Size(), 0u);
    EXPECT_TRUE(continuous_.UnstableChannels().empty());
    continuous_.Stop();

    // A new series starts from nothing; a bath warming at 0.1 C/min is flagged on every wired channel.
    continuous_.Start();
    EXPECT_EQ(continuous_.Window(0).Size(), 0u);
    Run(60000, 200, [](double s) { return 25.0 + 0.1 * s / 60; });
    EXPECT_EQ(continuous_.Verdict(0), StabilityVerdict::Unstable);
    EXPECT_NEAR(continuous_.Statistics(1).driftPerMinute, 0.1, 1e-3);
    EXPECT_EQ(continuous_.UnstableChannels(), (std::vector<int>{0, 1, 3}));
    EXPECT_EQ(continuous_.History(0).size(), 6u); // the chart keeps the whole series
    EXPECT_EQ(continuous_.Window(0).Size(), 5u);
}

TEST_F(ContinuousFixture, EndsOnStopTakeOverAndLinkTrouble)
{
    ASSERT_TRUE(Open());
    const QString repetition = QStringLiteral(" Повтор сетевого запроса  = 1");
    struct Case {
        const char *name;
        std::function<void()> end;
        bool keepsFigures;
    } cases[] = {
        {"stop", [this] { continuous_.Stop(); }, true},
        {"accept", [this] { dialogue_.Accept(); }, true},
        {"connect", [this] { dialogue_.Connect(); }, false},
        {"port change", [this] { dialogue_.PortChange(); }, false},
        {"line lost", [this] { dialogue_.LineLost(); }, true},
        {"repetition", [this] { dialogue_.Repetition(1); }, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(Open());
        view_.down.fill(true); // a connect releases the thermometer buttons
        continuous_.Start();
        Run(25000, 200, [](double) { return 30.0; }); // three cycles, the next one due
        ASSERT_EQ(continuous_.Cycles(), 3);
        ASSERT_TRUE(clock_.nextDue());
        std::vector<bool> changes;
        continuous_.OnRunningChanged = [&](bool running) { changes.push_back(running); };
        c.end();
        continuous_.OnRunningChanged = nullptr;
        EXPECT_FALSE(continuous_.Running());
        EXPECT_EQ(changes, std::vector<bool>{false});
        EXPECT_FALSE(clock_.nextDue()) << "no cycle is left waiting";
        EXPECT_EQ(continuous_.Window(0).Size(), c.keepsFigures ? 3u : 0u);
        const int measuring = view_.Count(kMeasuring);
        clock_.advance(60000);
        EXPECT_EQ(view_.Count(kMeasuring), measuring);
        // The dialogue is free for whatever comes next.
        data_.SequencerState = TModuleDialogue::ssIdle;
    }
    // The repetition's text stays as the dialogue wrote it.
    continuous_.Start();
    dialogue_.Repetition(1);
    EXPECT_EQ(view_.status.back(), repetition);
    EXPECT_FALSE(continuous_.Running());
}

// An exchange that dies without a word (a write to a line that hung up fails inside the link,
// which then neither answers nor repeats) ends the series once every request of the cycle could
// have timed out.
TEST_F(ContinuousFixture, ACycleThatMakesNoProgressEndsTheSeries)
{
    ASSERT_TRUE(Open());
    link_.SetTimeOut(1500);
    EXPECT_EQ(continuous_.StallLimitMs(), 4 * 1500 + 1000);
    continuous_.Start();
    Run(25000, 200, [](double) { return 20.0; });
    clock_.advanceTo(*clock_.nextDue()); // the next cycle goes out and is never answered
    ASSERT_TRUE(InFlight());
    const int64_t started = clock_.now();
    clock_.advanceTo(started + continuous_.StallLimitMs() - 1);
    EXPECT_TRUE(continuous_.Running());
    clock_.advance(1);
    EXPECT_FALSE(continuous_.Running());
    EXPECT_FALSE(clock_.nextDue());
    EXPECT_EQ(continuous_.Cycles(), 3);
    EXPECT_EQ(continuous_.Window(0).Size(), 3u) << "the figures stay";
}

TEST_F(ContinuousFixture, ClosedPortEndsTheSeriesWithTheUsualText)
{
    port_.SetOpen(false);
    continuous_.Start();
    EXPECT_FALSE(continuous_.Running());
    EXPECT_EQ(view_.status.back(), QStringLiteral(" порт не открыт !!!!!!!!!!!!!!!!!!!!! "));
    EXPECT_FALSE(clock_.nextDue());
}

TEST_F(ContinuousFixture, APressOfMeasureBetweenCyclesCountsAndKeepsTheRhythm)
{
    ASSERT_TRUE(Open());
    continuous_.Start();
    Run(15000, 200, [](double) { return 40.0; }); // cycles at 0 and 10 s
    ASSERT_EQ(continuous_.Cycles(), 2);
    const int64_t nextCycle = *clock_.nextDue();
    dialogue_.Measure();
    // Still in flight when the next cycle falls due: that cycle waits for it instead of being refused.
    clock_.advanceTo(nextCycle + 500);
    EXPECT_EQ(view_.Count(kRefused), 0);
    Answer([](int) { return 40.0; });
    EXPECT_EQ(continuous_.Cycles(), 3);
    EXPECT_EQ(*clock_.nextDue(), clock_.now()) << "the late cycle starts at once";
    EXPECT_TRUE(continuous_.Running());
}

TEST_F(ContinuousFixture, AcceptWhileUnstableAsksAndReportsAnAcceptMadeAnyway)
{
    ASSERT_TRUE(Open());
    view_.down = {true, false, true, true, true, true};
    continuous_.SetWindowSize(3);
    continuous_.Start();
    // T3 and T6 still settling at 0.5 C/min, the others steady.
    continuous_.Start();
    int cycle = 0;
    while (continuous_.Cycles() < 3) {
        if (InFlight()) {
            const double s = 10.0 * cycle++;
            Answer([s](int k) { return k == 2 || k == 5 ? 70.0 + 0.5 * s / 60 : 70.0; });
        } else {
            clock_.advanceTo(*clock_.nextDue());
        }
    }
    ASSERT_EQ(continuous_.UnstableChannels(), (std::vector<int>{2, 5}));
    view_.fields["TNI1"] = QStringLiteral("1273,0000");

    std::vector<std::vector<int>> asked, reported;
    continuous_.AskAcceptUnstable = [&](const std::vector<int> &u) {
        asked.push_back(u);
        return false;
    };
    continuous_.OnAcceptedUnstable = [&](const std::vector<int> &u) { reported.push_back(u); };

    // Declined: nothing copied, nothing written, the series goes on.
    dialogue_.Accept();
    EXPECT_EQ(asked.size(), 1u);
    EXPECT_TRUE(reported.empty());
    EXPECT_EQ(view_.FieldText("DataT11"), QStringLiteral("0,0"));
    EXPECT_NE(data_.SequencerState, TModuleDialogue::ssWriteReference);
    EXPECT_TRUE(continuous_.Running());

    // Accepted anyway: reported with the channels, then the point is taken and written.
    continuous_.AskAcceptUnstable = [&](const std::vector<int> &u) {
        asked.push_back(u);
        return true;
    };
    dialogue_.Accept();
    EXPECT_EQ(asked.back(), (std::vector<int>{2, 5}));
    EXPECT_EQ(reported, (std::vector<std::vector<int>>{{2, 5}}));
    EXPECT_EQ(view_.FieldText("DataT11"), QStringLiteral("1273,0000")); // T1 at 70 C: point 2
    EXPECT_EQ(data_.SequencerState, TModuleDialogue::ssWriteReference);
    EXPECT_FALSE(continuous_.Running());

    // With every wired channel steady (or never measured) there is no question.
    data_.SequencerState = TModuleDialogue::ssIdle;
    continuous_.Start();
    Run(35000, 200, [](double) { return 70.0; });
    asked.clear();
    dialogue_.Accept();
    EXPECT_TRUE(asked.empty());
    EXPECT_EQ(data_.SequencerState, TModuleDialogue::ssWriteReference);
}

} // namespace
