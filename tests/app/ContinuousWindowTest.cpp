// Continuous measurement in the real window against the simulated module over a pseudo-terminal:
// the check box beside "Измерение", the figures beside the current values, the settings file,
// the accept question, and how a series ends. Real time on the program's clock; the waits sleep
// in the event loop until the outcome shows (tests/common/WaitFor.h).
#include "app/ContinuousPanel.h"
#include "app/Main_calorvexq24.h"
#include "app/RecordsHook.h"
#include "platform/Conversions.h"
#include "platform/ExceptionBox.h"
#include "platform/IniFile.h"
#include "report/Chart.h"
#include "simulator/PtyModuleServer.h"
#include "tests/common/WaitFor.h"

#include <QCheckBox>
#include <QDialog>
#include <QDoubleSpinBox>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

void PrintTo(const QString &text, std::ostream *out);

using namespace q24sim;

namespace {

const QString kReadDone = QStringLiteral(" Чтение выполнено");
const QString kMeasured = QStringLiteral("Обновление данных АЦП - выполнено");
const QString kStable = QStringLiteral("стабильно");
const QString kUnstable = QStringLiteral("нестабильно");

class ContinuousWindowTest : public ::testing::Test {
protected:
    // The window keeps its records in a database of this test's own.
    ContinuousWindowTest() { qputenv("XDG_DATA_HOME", dir.filePath("data").toLocal8Bit()); }
    ~ContinuousWindowTest() override
    {
        window.reset(); // closes the port before the module goes
        server.reset();
        if (dataHome.isNull())
            qunsetenv("XDG_DATA_HOME");
        else
            qputenv("XDG_DATA_HOME", dataHome);
    }

    QString LinkPath() const { return dir.filePath("ttyQ24"); }

    void StartModule()
    {
        server = std::make_unique<PtyModuleServer>(module);
        server->Start();
        link = std::make_unique<DeviceLink>(LinkPath().toStdString(), server->DevicePath());
    }

    // A window on the module's line whose settings file holds `extra` lines in the settings section.
    void OpenWindow(const QString &extra = QString())
    {
        QFile ini(dir.filePath(TTEST::SettingsFileName));
        ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
        ini.write(QStringLiteral("[MainForm_v.1.02]\nPort=%1\n[Setting_v.1.02]\nTimeOut=1500\n%2")
                      .arg(LinkPath(), extra)
                      .toUtf8());
        ini.close();
        window = std::make_unique<TTEST>(nullptr, dir.path());
        window->show();
        panel = window->findChild<ContinuousPanel *>(QStringLiteral("ContinuousPanel"));
        ASSERT_TRUE(panel);
    }

    bool ConnectAndRead()
    {
        QTest::mouseClick(window->Controls().BitBtn8, Qt::LeftButton);
        return WaitFor([&] { return window->StatusText() == kReadDone; }, 10000);
    }

    QCheckBox *Toggle() { return window->findChild<QCheckBox *>(QStringLiteral("ContinuousMeasure")); }
    QLabel *Figure(const char *kind, int channel)
    {
        return window->findChild<QLabel *>(QLatin1String(kind) + QStringLiteral("T%1").arg(channel + 1));
    }
    // True once every installed thermometer's verdict reads `text`.
    bool AllVerdicts(const QString &text, int installed)
    {
        for (int k = 0; k < installed; ++k)
            if (Figure("Verdict", k)->text() != text)
                return false;
        return true;
    }
    int Cycles() const { return module.MeasuringCycles(); }

    QByteArray dataHome = qgetenv("XDG_DATA_HOME");
    QTemporaryDir dir;
    SimulatedModule module;
    std::unique_ptr<PtyModuleServer> server;
    std::unique_ptr<DeviceLink> link;
    std::unique_ptr<TTEST> window;
    ContinuousPanel *panel = nullptr;
    QStringList box;
    platform::ScopedExceptionReporter capture{[this](const QString &m) { box << m; }};
};

// The settings come from the settings file at the first showing (as stored, or as typed with a
// decimal comma); values that make no sense leave the defaults. A change is written at once.
TEST_F(ContinuousWindowTest, SettingsComeFromTheFileAndAreWrittenWhenChanged)
{
    struct Case {
        QString lines;
        int periodMs, window;
        double deviation, drift;
    } cases[] = {
        {"ContinuousPeriod=5\nStabilityWindow=6\nStabilityDeviation=0.005\nStabilityDrift=0,03\n", 5000, 6, 0.005, 0.03},
        {"ContinuousPeriod=0\nStabilityWindow=x\nStabilityDeviation=-1\nStabilityDrift=\n", 10000, 10, 0.01, 0.02},
        {"", 10000, 10, 0.01, 0.02},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.lines.toStdString());
        OpenWindow(c.lines);
        TContinuousMeasurement &series = panel->Continuous();
        EXPECT_EQ(series.PeriodMs(), c.periodMs);
        EXPECT_EQ(series.WindowSize(), c.window);
        EXPECT_DOUBLE_EQ(series.Thresholds().maxDeviation, c.deviation);
        EXPECT_DOUBLE_EQ(series.Thresholds().maxDriftPerMinute, c.drift);
        EXPECT_EQ(window->findChild<QSpinBox *>(QStringLiteral("ContinuousPeriod"))->value(), c.periodMs / 1000);
        EXPECT_DOUBLE_EQ(window->findChild<QDoubleSpinBox *>(QStringLiteral("StabilityDrift"))->value(), c.drift);
        // Nothing of the series shows, and nothing can start, before the module is known.
        EXPECT_FALSE(Toggle()->isEnabled());
        EXPECT_FALSE(Figure("Verdict", 0)->isVisible());
        window.reset();
    }

    OpenWindow();
    window->findChild<QSpinBox *>(QStringLiteral("ContinuousPeriod"))->setValue(7);
    window->findChild<QSpinBox *>(QStringLiteral("StabilityWindow"))->setValue(4);
    window->findChild<QDoubleSpinBox *>(QStringLiteral("StabilityDeviation"))->setValue(0.002);
    EXPECT_EQ(panel->Continuous().PeriodMs(), 7000);
    EXPECT_EQ(panel->Continuous().WindowSize(), 4);
    EXPECT_DOUBLE_EQ(panel->Continuous().Thresholds().maxDeviation, 0.002);
    const platform::TIniFile ini(dir.filePath(TTEST::SettingsFileName));
    EXPECT_EQ(ini.ReadString("Setting_v.1.02", "ContinuousPeriod", ""), "7");
    EXPECT_EQ(ini.ReadString("Setting_v.1.02", "StabilityWindow", ""), "4");
    EXPECT_EQ(ini.ReadString("Setting_v.1.02", "StabilityDeviation", ""), "0.002");
    EXPECT_EQ(ini.ReadString("Setting_v.1.02", "StabilityDrift", ""), "0.02");
    EXPECT_EQ(ini.ReadString("Setting_v.1.02", "TimeOut", ""), "1500") << "the program's own keys stay";
    EXPECT_TRUE(box.isEmpty()) << box.join('|').toStdString();
}

// A bath at a constant temperature settles, one that warms is flagged, and "Принять" then asks.
// The cycles on the line follow the period: one measuring cycle (four requests) a period.
TEST_F(ContinuousWindowTest, ConstantBathSettlesARampIsFlaggedAndAcceptAsks)
{
    module.WithMemory([](ModuleMemory &m) { m.SetInstalledCount(4); });
    module.SetBathTemperature(70.0);
    StartModule();
    OpenWindow("ContinuousPeriod=1\nStabilityWindow=3\n");
    ASSERT_TRUE(ConnectAndRead());
    ASSERT_TRUE(Toggle()->isEnabled());
    module.ClearRequests();
    QElapsedTimer elapsed;
    elapsed.start();
    QTest::mouseClick(Toggle(), Qt::LeftButton);
    ASSERT_TRUE(panel->Continuous().Running());

    ASSERT_TRUE(WaitFor([&] { return AllVerdicts(kStable, 4); }, 20000));
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(Figure("Verdict", k)->palette().color(QPalette::WindowText), QColor(0, 128, 0));
        EXPECT_EQ(Figure("Mean", k)->text(), QStringLiteral("70,000"));
        EXPECT_EQ(Figure("Deviation", k)->text(), QStringLiteral("0,0000"));
    }
    for (int k : {4, 5})
        EXPECT_TRUE(Figure("Verdict", k)->text().isEmpty()) << "T" << k + 1 << " is not installed";
    EXPECT_EQ(window->Controls().TN1->text(), QStringLiteral("70,000"));

    // The trend window: every reading of the series per thermometer, the threshold band around
    // the window's mean; nothing for a thermometer that is not installed.
    panel->ShowTrend();
    const auto *chart = panel->TrendWindow()->findChild<report::ChartWidget *>(QStringLiteral("TrendChartT2"));
    ASSERT_TRUE(chart);
    ASSERT_EQ(chart->Spec().series.size(), 1u);
    EXPECT_EQ(chart->Spec().series[0].points.size(), panel->Continuous().History(1).size());
    EXPECT_GE(chart->Spec().series[0].points.size(), 3u);
    EXPECT_FLOAT_EQ(chart->Spec().series[0].points.back().y(), 70.0f);
    ASSERT_EQ(chart->Spec().bands.size(), 1u);
    EXPECT_NEAR(chart->Spec().bands[0].upper.front().y(), 70.01, 1e-6);
    const auto *empty = panel->TrendWindow()->findChild<report::ChartWidget *>(QStringLiteral("TrendChartT5"));
    EXPECT_TRUE(empty->Spec().series[0].points.empty());
    EXPECT_TRUE(empty->Spec().bands.empty());

    // Let a few more periods pass, then count what crossed the line.
    WaitMs(2500);
    const auto requests = module.Requests();
    const int cycles = Cycles();
    const double periods = elapsed.elapsed() / 1000.0;
    EXPECT_LE(cycles, static_cast<int>(periods) + 1) << periods;
    EXPECT_GE(cycles, static_cast<int>(periods) - 1) << periods;
    const auto starts = std::count_if(requests.begin(), requests.end(), [](const RequestRecord &r) { return r.code == 0x85; });
    EXPECT_EQ(starts, cycles);
    EXPECT_LE(static_cast<int>(requests.size()), 4 * cycles) << "pointer table, start, two block reads";
    EXPECT_GE(static_cast<int>(requests.size()), 4 * cycles - 3);

    // The bath starts warming at 6 C/min: 0.1 C between readings.
    module.SetBathRamp(6.0);
    ASSERT_TRUE(WaitFor([&] { return AllVerdicts(kUnstable, 4); }, 20000));
    EXPECT_EQ(Figure("Verdict", 2)->palette().color(QPalette::WindowText), QColor(0xFF, 0, 0));
    EXPECT_EQ(panel->Continuous().UnstableChannels(), (std::vector<int>{0, 1, 2, 3}));
    // Once the window holds only readings of the ramp, the drift is the ramp's.
    EXPECT_TRUE(WaitFor([&] { return std::abs(platform::StrToFloat(Figure("Drift", 1)->text()) - 6.0) < 0.6; }, 20000))
        << Figure("Drift", 1)->text().toStdString();

    // "Принять" asks; declined, nothing is written and the series goes on.
    const auto referenceBefore = [&] {
        std::array<std::uint8_t, layout::kReferenceBlockSize> block{};
        module.WithMemory([&](ModuleMemory &m) { block = m.ReferenceBlock(); });
        return block;
    }();
    QStringList asked;
    bool answer = false;
    panel->Continuous().AskAcceptUnstable = [&](const std::vector<int> &unstable) {
        asked << ContinuousPanel::UnstableQuestion(unstable);
        return answer;
    };
    std::vector<int> recorded;
    auto keepRecord = panel->Continuous().OnAcceptedUnstable;
    panel->Continuous().OnAcceptedUnstable = [&, keepRecord](const std::vector<int> &unstable) {
        recorded = unstable;
        keepRecord(unstable);
    };
    QTest::mouseClick(window->Controls().BitBtn5, Qt::LeftButton);
    EXPECT_EQ(asked, QStringList{QStringLiteral("Показания не установились: T1, T2, T3, T4.\nПринять точку всё равно?")});
    EXPECT_TRUE(recorded.empty());
    EXPECT_TRUE(panel->Continuous().Running());
    WaitMs(300);
    module.WithMemory([&](ModuleMemory &m) { EXPECT_EQ(m.ReferenceBlock(), referenceBefore); });

    // Accepted anyway: recorded as such, written, and the series ends with the write.
    answer = true;
    QTest::mouseClick(window->Controls().BitBtn5, Qt::LeftButton);
    EXPECT_EQ(recorded, (std::vector<int>{0, 1, 2, 3}));
    EXPECT_FALSE(Toggle()->isChecked());
    ASSERT_TRUE(WaitFor([&] { return window->StatusText() == QStringLiteral(" Запись данных выполнена "); }, 10000));
    module.WithMemory([&](ModuleMemory &m) { EXPECT_NE(m.ReferenceBlock(), referenceBefore); });
    // The write's record names the thermometers that were unstable (1..6); only the accepted
    // attempt wrote anything.
    auto *hook = window->findChild<RecordsHook *>(QStringLiteral("RecordsHook"));
    ASSERT_TRUE(hook);
    std::vector<records::ReferencePointsWritten> written;
    for (const records::StoredRecord &r : hook->Store().Local()->All())
        if (const auto reference = records::AsReferencePointsWritten(r))
            written.push_back(*reference);
    ASSERT_EQ(written.size(), 1u);
    EXPECT_TRUE(written[0].accepted);
    EXPECT_EQ(written[0].unstableChannels, (std::vector<int>{1, 2, 3, 4}));
    EXPECT_TRUE(box.isEmpty()) << box.join('|').toStdString();
}

// A series ends cleanly on the operator's stop, on a port change and on an unplugged line: no
// cycle follows, the check box is cleared, and the status line shows the dialogue's usual texts.
enum class End { Stop, PortChange, Unplug };

class ContinuousEndTest : public ContinuousWindowTest, public ::testing::WithParamInterface<End> {};

TEST_P(ContinuousEndTest, EndsCleanly)
{
    const End end = GetParam();
    {
        StartModule();
        OpenWindow("StabilityWindow=3\n");
        ASSERT_TRUE(ConnectAndRead());
        panel->Continuous().SetPeriodMs(300);
        QTest::mouseClick(Toggle(), Qt::LeftButton);
        ASSERT_TRUE(WaitFor([&] { return panel->Continuous().Cycles() >= 3; }, 20000));

        switch (end) {
        case End::Stop:
            QTest::mouseClick(Toggle(), Qt::LeftButton);
            break;
        case End::PortChange:
            window->Controls().adv_port->setEditText(LinkPath());
            window->adv_portChange();
            EXPECT_EQ(window->StatusText(), QStringLiteral(" Порт открыт"));
            break;
        case End::Unplug:
            link.reset();
            server.reset(); // the line hangs up
            ASSERT_TRUE(WaitFor([&] { return !panel->Continuous().Running(); }, 30000));
            // The operator is told with the usual texts: the port closed on the hang-up, the
            // link's repetitions, or the exception box of a write to the dead line.
            EXPECT_TRUE(window->StatusText() == QStringLiteral(" Ошибка - Порт закрыт") ||
                        window->StatusText().startsWith(QStringLiteral(" Повтор сетевого запроса  = ")) ||
                        (box.size() == 1 && box[0].startsWith(QStringLiteral("Unable to write to port"))))
                << window->StatusText().toStdString() << " | " << box.join('|').toStdString();
            box.clear();
            break;
        }
        EXPECT_FALSE(panel->Continuous().Running());
        EXPECT_FALSE(Toggle()->isChecked());
        const bool keepsFigures = end != End::PortChange;
        EXPECT_EQ(Figure("Verdict", 0)->isVisible(), keepsFigures);

        if (end != End::Unplug) {
            // The cycle in flight, if any, completes as a plain measurement; none follows it.
            ASSERT_TRUE(WaitFor([&] { return window->Data().SequencerState == 0; }, 10000));
            const int cycles = Cycles();
            WaitMs(1000);
            EXPECT_EQ(Cycles(), cycles);
            // "Измерение" works as before.
            QTest::mouseClick(window->Controls().BitBtn7, Qt::LeftButton);
            EXPECT_TRUE(WaitFor([&] { return Cycles() == cycles + 1 && window->StatusText() == kMeasured; }, 10000));
        }
        EXPECT_TRUE(box.isEmpty()) << box.join('|').toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(OnStopPortChangeAndUnpluggedLine, ContinuousEndTest,
                         ::testing::Values(End::Stop, End::PortChange, End::Unplug));

} // namespace
