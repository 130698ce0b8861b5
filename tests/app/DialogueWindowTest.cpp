// The module dialogue in the real window against the simulated module over a pseudo-terminal:
// POSIX serial driver, device port, link component, its timers and the window's handlers, with
// the operator's clicks and keystrokes sent to the controls.
#include "app/Main_calorvexq24.h"
#include "dialogue/PortProblem.h"
#include "link/Linkframe.h"
#include "platform/Conversions.h"
#include "platform/ExceptionBox.h"
#include "simulator/PtyModuleServer.h"
#include "tests/common/AsOrdinaryUser.h"

#include "tests/common/WaitFor.h"

#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <sys/stat.h>

// Russian texts in failure messages, not byte dumps.
void PrintTo(const QString &text, std::ostream *out) { *out << '"' << text.toStdString() << '"'; }

using namespace q24sim;

namespace {

const QString kDashes(41, QLatin1Char('-'));
const QString kReadDone = QStringLiteral(" Чтение выполнено");
const QString kCoefficientsRead = QStringLiteral("Коффициенты термометров прочитаны ");
const QString kMeasured = QStringLiteral("Обновление данных АЦП - выполнено");
const QString kWriteDone = QStringLiteral(" Запись данных выполнена ");
const QString kPortOpen = QStringLiteral(" Порт открыт");
const QString kPortClosed = QStringLiteral(" Ошибка - Порт закрыт");
constexpr std::uint32_t kSerial = 4711;

// The window runs against the simulated module over a pseudo-terminal in real time: wait on the
// event loop without spinning, for outcomes.
bool PumpUntil(const std::function<bool()> &done, int timeoutMs = 10000)
{
    return WaitFor(done, timeoutMs);
}

void Pump(int ms) { WaitMs(ms); }

// Every text the dialogue puts on the status line, with the colour the line then shows.
struct Shown {
    QString text;
    QColor colour;
    bool operator==(const Shown &) const = default;
};
std::ostream &operator<<(std::ostream &out, const Shown &s)
{
    return out << '"' << s.text.toStdString() << "\" " << s.colour.name().toStdString();
}

class StatusRecorder final : public TDialogueViewDecorator {
public:
    StatusRecorder(TDialogueView &inner, const TTEST &window) : TDialogueViewDecorator(inner), window_(window) {}
    void SetStatusText(const QString &text) override
    {
        TDialogueViewDecorator::SetStatusText(text);
        shown.push_back({text, window_.StatusColor()});
    }
    QStringList Texts(std::size_t from = 0) const
    {
        QStringList texts;
        for (std::size_t i = from; i < shown.size(); ++i)
            texts << shown[i].text;
        return texts;
    }
    std::vector<Shown> shown;

private:
    const TTEST &window_;
};

// "10 4608 64": the code of a request the module accepted, with its address and count.
std::string Describe(const RequestRecord &r)
{
    const auto &f = r.frame;
    char text[64];
    if (r.code == 0x10)
        std::snprintf(text, sizeof text, "10 %u %u", vorezo::GetU16(f.data() + 3), f[5]);
    else if (r.code == 0x31 || r.code == 0x41)
        std::snprintf(text, sizeof text, "%02X %u %u", r.code, vorezo::GetU32(f.data() + 3), f[7]);
    else
        std::snprintf(text, sizeof text, "%02X", r.code);
    return text;
}

float FloatAt(const std::uint8_t *p)
{
    const std::uint32_t bits = vorezo::GetU32(p);
    float v;
    std::memcpy(&v, &bits, sizeof v);
    return v;
}

// A resistance code (0.0001 ohm) written as the window shows it: 4 decimals, decimal comma.
QString CodeText(std::uint32_t code)
{
    return QStringLiteral("%1,%2").arg(code / 10000).arg(code % 10000, 4, 10, QLatin1Char('0'));
}

// The requests of a connect: identity, installed count, the sub-module table in seven pieces,
// the six coefficient blocks at the channel records plus 24, the reference block.
std::vector<std::string> StandardRun()
{
    std::vector<std::string> run = {"0F", "31 289 1"};
    for (int address = 4608; address < 4992; address += 64)
        run.push_back("10 " + std::to_string(address) + " 64");
    run.push_back("10 4992 8");
    for (int k = 0; k < 6; ++k)
        run.push_back("10 " + std::to_string(5144 + 512 * k) + " 22");
    run.push_back("31 4708 96");
    return run;
}

const char *const kTemperatureFields[6] = {"TN1", "TN2", "TN3", "TN4", "TND1", "TND2"};
const char *const kResistanceFields[6] = {"TNI1", "TNI2", "TNI3", "TNI4", "TNDI1", "TNDI2"};
const char *const kPointTemperatureFields[3] = {"T0_Etalon", "T1_Etalon", "T2_Etalon"};
const char *const kPointFields[3][6] = {
    {"DataT01", "DATAT02", "DATAT03", "DATAT04", "DATAT05", "DATAT06"},
    {"DataT11", "DataT12", "DataT13", "DataT14", "DataT15", "DataT16"},
    {"DataT21", "DataT22", "DataT23", "DataT24", "DataT25", "DataT26"},
};

class DialogueWindowTest : public ::testing::Test {
protected:
    DialogueWindowTest()
    {
        ModuleSettings s = module.Settings();
        s.serialNumber = kSerial;
        module.SetSettings(s);
    }
    ~DialogueWindowTest() override
    {
        window.reset(); // closes the port before the module goes
        StopModule();
    }

    QString LinkPath() const { return dir.filePath("ttyQ24"); }

    // Serves the module on a new pseudo-terminal, reached through LinkPath().
    void StartModule()
    {
        server = std::make_unique<PtyModuleServer>(module);
        server->Start();
        link = std::make_unique<DeviceLink>(LinkPath().toStdString(), server->DevicePath());
    }
    // The simulator gone, as when its process is killed: the line hangs up.
    void StopModule()
    {
        link.reset();
        server.reset();
    }

    // A window whose settings file names `port` and the answer time-out.
    void OpenWindow(const QString &port, int timeOut = 1500)
    {
        QFile ini(dir.filePath(TTEST::SettingsFileName));
        ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
        ini.write(QStringLiteral("[MainForm_v.1.02]\nPort=%1\n[Setting_v.1.02]\nTimeOut=%2\n")
                      .arg(port)
                      .arg(timeOut)
                      .toUtf8());
        ini.close();
        window = std::make_unique<TTEST>(nullptr, dir.path());
        recorder = std::make_unique<StatusRecorder>(window->ModuleDialogue().View(), *window);
        window->ModuleDialogue().SetView(*recorder);
        window->show();
    }

    Ui::TTEST &Ui() { return window->Controls(); }
    CalibrationData &Data() { return window->Data(); }
    QString Field(const char *name) { return window->findChild<QLineEdit *>(name)->text(); }
    void SetField(const char *name, const QString &text) { window->findChild<QLineEdit *>(name)->setText(text); }
    void Click(QAbstractButton *button) { QTest::mouseClick(button, Qt::LeftButton); }
    // Waits for `text` to be shown on the status line after the `from`th text.
    bool WaitForStatus(const QString &text, std::size_t from, int timeoutMs = 5000)
    {
        return PumpUntil([&] { return recorder->Texts(from).contains(text); }, timeoutMs);
    }
    bool ConnectAndRead()
    {
        const std::size_t from = recorder->shown.size();
        Click(Ui().BitBtn8);
        return WaitForStatus(kReadDone, from);
    }
    bool Measure()
    {
        Click(Ui().BitBtn7);
        return PumpUntil([&] { return Data().SequencerState == 0; });
    }
    std::vector<std::string> RequestsSeen()
    {
        std::vector<std::string> seen;
        for (const RequestRecord &r : module.Requests())
            seen.push_back(Describe(r));
        return seen;
    }
    QStringList LogLines()
    {
        QStringList lines;
        for (QTextBlock b = Ui().RichEdit1->document()->begin(); b.isValid(); b = b.next())
            lines << b.text();
        return lines;
    }
    // The log from the last line that starts with `start`.
    QStringList LogFrom(const QString &start)
    {
        const QStringList all = LogLines();
        for (qsizetype i = all.size() - 1; i >= 0; --i)
            if (all[i].startsWith(start))
                return all.mid(i);
        return {};
    }
    QStringList Entries()
    {
        QStringList entries;
        for (int i = 0; i < Ui().SelectModule->count(); ++i)
            entries << Ui().SelectModule->itemText(i);
        return entries;
    }

    QTemporaryDir dir;
    SimulatedModule module;
    std::unique_ptr<PtyModuleServer> server;
    std::unique_ptr<DeviceLink> link;
    std::unique_ptr<StatusRecorder> recorder;
    std::unique_ptr<TTEST> window;
    QStringList box;
    platform::ScopedExceptionReporter capture{[this](const QString &m) { box << m; }};
};

// ------------------------------------------------------------------ a typical run

TEST_F(DialogueWindowTest, TypicalRunReadsEverythingInOrder)
{
    module.WithMemory([](ModuleMemory &m) { m.SetInstalledCount(4); });
    StartModule();
    OpenWindow(LinkPath());
    ASSERT_EQ(window->StatusText(), kPortOpen);
    EXPECT_TRUE(window->NewDevCom1->GetOpen());
    EXPECT_EQ(window->NewDevCom1->GetBaudRate(), br4800);
    EXPECT_TRUE(window->NewDevCom1->GetDTR());
    EXPECT_EQ(window->VorEzoKV_R381->GetMasterNetAddress(), 240);
    EXPECT_EQ(window->VorEzoKV_R381->GetSlaveNetAddress(), 201);
    EXPECT_EQ(window->VorEzoKV_R381->GetTimeOut(), 1500);
    Ui().T6S->setChecked(true); // released by the connect
    SetField("TNI2", "12,5");   // back to "0,0" by the connect
    SetField("TN2", "12,5");    // temperatures keep their texts
    module.ClearRequests();

    ASSERT_TRUE(ConnectAndRead()) << recorder->Texts().join('|').toStdString();

    const QColor teal = WindowColours::Teal;
    const std::vector<Shown> statuses(recorder->shown.begin() + 1, recorder->shown.end());
    EXPECT_EQ(statuses, (std::vector<Shown>{{"Подключен Q24 №04711", teal},
                                            {"кол. установленных термометров прочитано", teal},
                                            {kCoefficientsRead, teal},
                                            {kReadDone, teal}}));
    EXPECT_EQ(LogLines(), (QStringList{"Подключен Q24 №04711", " Подключено 4 датчика температуры",
                                       " Всего модулей: 2", kDashes, " Модуль 1  ( исп.03 )", " №TS/A = T1",
                                       " №TS/B = T2", " №TS/C = T3", kDashes, " Модуль 2  ( исп.06 )",
                                       " №TS/A = T4", " №TS/B = T5", " №TS/C = T6", kDashes, kCoefficientsRead}));
    for (QTextBlock b = Ui().RichEdit1->document()->begin(); b.isValid(); b = b.next()) {
        const QTextCharFormat format = b.begin().fragment().charFormat();
        EXPECT_EQ(format.foreground().color(), WindowColours::Black) << b.text().toStdString();
        EXPECT_EQ(format.fontPointSize(), 10) << b.text().toStdString();
    }

    // The requests, one at a time, in the order of the conversation.
    EXPECT_EQ(RequestsSeen(), StandardRun());

    EXPECT_EQ(Field("SerialMain"), "04711");
    QToolButton *const buttons[] = {Ui().T1S, Ui().T2S, Ui().T3S, Ui().T4S, Ui().T5S, Ui().T6S};
    for (int k = 0; k < 6; ++k)
        EXPECT_EQ(buttons[k]->isChecked(), k < 4) << "T" << k + 1;
    EXPECT_TRUE(Ui().BitBtn7->isEnabled());
    EXPECT_EQ(Field("TNI2"), "0,0");
    EXPECT_EQ(Field("TN2"), "12,5");

    EXPECT_TRUE(Ui().SelectModule->isEnabled());
    EXPECT_EQ(Entries(), (QStringList{" Модуль 1  ( исп. 03 ) T1 ,T2 ,T3", " Модуль 2  ( исп. 06 ) T4 ,T5 ,T6"}));
    EXPECT_EQ(Ui().SelectModule->currentIndex(), -1);
    EXPECT_EQ(Ui().SelectModule->currentText(), "Выберите номер модуля");
    EXPECT_EQ(Data().EntryKinds[0], 3);
    EXPECT_EQ(Data().EntryKinds[1], 6);

    module.WithMemory([&](ModuleMemory &m) {
        for (int k = 0; k < 6; ++k) {
            const Coefficients c = m.CoefficientsOf(static_cast<std::size_t>(k));
            EXPECT_EQ(Data().ModuleR0[k], c.r0) << k;
            EXPECT_EQ(Data().ModuleA[k], c.a) << k;
            EXPECT_EQ(Data().ModuleB[k], c.b) << k;
        }
    });

    // The stored points: temperatures with 3 decimals, resistances with 4, decimal comma.
    EXPECT_EQ(Field("T0_Etalon"), "0,010");
    EXPECT_EQ(Field("T1_Etalon"), "70,000");
    EXPECT_EQ(Field("T2_Etalon"), "150,000");
    std::array<std::uint8_t, 96> block{};
    module.WithMemory([&](ModuleMemory &m) { block = m.ReferenceBlock(); });
    const QRegularExpression fourDecimals(QStringLiteral("^\\d+,\\d{4}$"));
    for (int p = 0; p < 3; ++p)
        for (int k = 0; k < 6; ++k) {
            const QString text = Field(kPointFields[p][k]);
            EXPECT_TRUE(fourDecimals.match(text).hasMatch()) << text.toStdString();
            EXPECT_NEAR(platform::StrToFloat(text), FloatAt(block.data() + 32 * p + 8 + 4 * k), 0.00005);
        }
    EXPECT_EQ(Data().SequencerState, 0);
    EXPECT_TRUE(box.isEmpty());
}

// Under a full-stop locale the same run shows and reads its numbers with a full stop.
TEST_F(DialogueWindowTest, FullStopLocaleShowsAndReadsFullStops)
{
    struct LocaleScope {
        QLocale before;
        LocaleScope() { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); }
        ~LocaleScope() { QLocale::setDefault(before); }
    } english;
    StartModule();
    OpenWindow(LinkPath());
    ASSERT_TRUE(ConnectAndRead());
    EXPECT_EQ(Field("TNI1"), "0.0");
    EXPECT_EQ(Field("T1_Etalon"), "70.000");
    module.SetBathTemperature(36.6);
    ASSERT_TRUE(Measure());
    EXPECT_EQ(Field("TN1"), "36.600");
    EXPECT_EQ(Field("TNI1"), CodeText(module.CurrentCycle().code[0]).replace(',', '.'));

    const std::size_t from = recorder->shown.size();
    Click(Ui().BitBtn5);
    ASSERT_TRUE(WaitForStatus(kWriteDone, from));
    EXPECT_EQ(Field("DataT01"), Field("TNI1"));
    std::array<std::uint8_t, 96> block{};
    module.WithMemory([&](ModuleMemory &m) { block = m.ReferenceBlock(); });
    EXPECT_EQ(FloatAt(block.data() + 8), static_cast<float>(Field("DataT01").toDouble()));
    EXPECT_EQ(FloatAt(block.data() + 32 + 4), 70.0f);
    EXPECT_TRUE(box.isEmpty());
}

// ------------------------------------------------------------------ the module list

TEST_F(DialogueWindowTest, ModuleListFromTheModulesTable)
{
    struct Case {
        const char *name;
        std::vector<SubModule> regular;
        bool sixChannel;
        std::array<std::uint8_t, 6> sixMap;
        QStringList entries;
        std::vector<std::int32_t> kinds; // 77: left as it was
        QStringList log;
    };
    const std::uint8_t X = 0xFF;
    const Case cases[] = {
        {"two regular records and a six-channel record with its continuation",
         {{3, {0, 1, 2}}, {12, {3, 4, 5}}},
         true,
         {0, 1, 2, 3, 4, 5},
         {" Модуль 1  ( исп. 03 ) T1 ,T2 ,T3", " Модуль 2  ( исп. 12 ) T4 ,T5 ,T6", " Модуль 3  ( исп.11 ) T1 ,T2 ,T3",
          " Модуль 3 прод. ( исп.11 ) T4 ,T5 ,T6"},
         {3, 77, 11, 25},
         {" Всего модулей: 2", kDashes, " Модуль 1  ( исп.03 )", " №TS/A = T1", " №TS/B = T2", " №TS/C = T3",
          kDashes, " Модуль 2  ( исп.12 )", " №TS/A = T4", " №TS/B = T5", " №TS/C = T6", kDashes,
          " Модуль 3  ( исп.11 )", " №TS/A = T1", " №TS/B = T2", " №TS/C = T3", " №TS/D = T4", " №TS/E = T5",
          " №TS/F = T6", kDashes, kCoefficientsRead}},
        {"a record with no channel wired",
         {{2, {X, X, X}}},
         false,
         {X, X, X, X, X, X},
         {" Модуль 1  ( исп. 02 )"},
         {2, 77},
         {" Всего модулей: 1", kDashes, " Модуль 1  ( исп.02 )", kDashes, kCoefficientsRead}},
        {"a six-channel record whose TS/D is not wired",
         {},
         true,
         {2, X, 0, X, 4, 5},
         {" Модуль 1  ( исп.11 ) T3 ,T1"},
         {11, 77},
         {" Всего модулей: 0", kDashes, " Модуль 1  ( исп.11 )", " №TS/A = T3", " №TS/C = T1", kDashes,
          kCoefficientsRead}},
    };
    StartModule();
    OpenWindow(LinkPath());
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        module.WithMemory([&](ModuleMemory &m) { m.SetSubModules(c.regular, c.sixChannel, c.sixMap); });
        Data().EntryKinds.fill(77);
        ASSERT_TRUE(ConnectAndRead());
        EXPECT_EQ(Entries(), c.entries);
        EXPECT_EQ(std::vector<std::int32_t>(Data().EntryKinds.begin(), Data().EntryKinds.begin() + c.kinds.size()),
                  c.kinds);
        EXPECT_EQ(LogFrom(" Всего модулей:"), c.log);
        EXPECT_EQ(Ui().SelectModule->currentIndex(), -1);
    }
}

// ------------------------------------------------------------------ installed counts out of 1..6

TEST_F(DialogueWindowTest, InstalledCountsOutsideOneToSixLogNothingAndLeaveMeasurementAlone)
{
    StartModule();
    OpenWindow(LinkPath());
    QToolButton *const buttons[] = {Ui().T1S, Ui().T2S, Ui().T3S, Ui().T4S, Ui().T5S, Ui().T6S};

    struct Case {
        int count;
        bool measureEnabledBefore;
        int buttonsDown;
    };
    for (const Case c : {Case{7, false, 6}, Case{6, false, 6}, Case{0, true, 0}}) {
        SCOPED_TRACE(c.count);
        module.WithMemory([&](ModuleMemory &m) { m.SetInstalledCount(static_cast<std::uint8_t>(c.count)); });
        ASSERT_EQ(Ui().BitBtn7->isEnabled(), c.measureEnabledBefore);
        Ui().RichEdit1->clear();
        ASSERT_TRUE(ConnectAndRead());
        for (int k = 0; k < 6; ++k)
            EXPECT_EQ(buttons[k]->isChecked(), k < c.buttonsDown) << "T" << k + 1;
        const QStringList log = LogLines();
        const bool countLogged = log.filter(QStringLiteral("датчик")).size() == 1;
        EXPECT_EQ(countLogged, c.count == 6);
        // The rest is read all the same: the list, the coefficients, the stored points.
        EXPECT_TRUE(log.contains(kCoefficientsRead));
        EXPECT_EQ(Data().InstalledCount, c.count);
        // Enabled by the count 6 in between, and left so by the count 0.
        EXPECT_EQ(Ui().BitBtn7->isEnabled(), c.count != 7);
    }
}

// ------------------------------------------------------------------ measurement

TEST_F(DialogueWindowTest, MeasurementFillsTheFieldsOfInstalledThermometers)
{
    module.WithMemory([](ModuleMemory &m) { m.SetInstalledCount(4); });
    StartModule();
    OpenWindow(LinkPath());
    ASSERT_TRUE(ConnectAndRead());
    module.SetBathTemperature(36.6);
    SetField("TND1", "5,5");
    SetField("TNDI1", "7,7");
    module.ClearRequests();
    const std::size_t before = recorder->shown.size();

    // A second press while the first cycle runs is refused and sends nothing.
    Click(Ui().BitBtn7);
    Click(Ui().BitBtn7);
    ASSERT_TRUE(PumpUntil([&] { return Data().SequencerState == 0; }));
    EXPECT_EQ(recorder->Texts(before), (QStringList{"Обновление данных АЦП",
                                                    "Внимание, повторный запуск обновления данных отклонен.",
                                                    kMeasured}));
    EXPECT_EQ(recorder->shown[before].colour, WindowColours::Black);
    EXPECT_EQ(recorder->shown.back().colour, WindowColours::Teal);
    // The pointer table, the cycle, the temperatures at pointer 6 and the codes at pointer 14.
    EXPECT_EQ(RequestsSeen(), (std::vector<std::string>{"31 16 34", "85", "10 1792 32", "10 3840 32"}));
    EXPECT_EQ(module.MeasuringCycles(), 1);

    const MeasuringCycle cycle = module.CurrentCycle();
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(Field(kTemperatureFields[k]), "36,600") << k;
        EXPECT_EQ(Field(kResistanceFields[k]), CodeText(cycle.code[static_cast<std::size_t>(k)])) << k;
    }
    EXPECT_EQ(Field("TND1"), "5,5");
    EXPECT_EQ(Field("TNDI1"), "7,7");
    for (int slot = 4; slot < 8; ++slot) {
        EXPECT_EQ(Data().AdcTemperature(slot), 0.0f) << slot;
        EXPECT_EQ(Data().AdcResistance(slot), 0u) << slot;
    }

    // Not in verification mode: the values are shown, and the warning replaces the completion.
    module.SetFault(Fault::NotInVerification, true);
    ASSERT_TRUE(Measure());
    EXPECT_EQ(Field("TNI1"), "429496,7295");
    EXPECT_EQ(recorder->shown.back(), (Shown{"!!! Внимание, Q24 не находится в режиме поверки.", WindowColours::Teal}));

    // With T1 up its slot reads 0: its fields keep their texts and there is no warning.
    Ui().T1S->setChecked(false);
    SetField("TNI1", "1,0");
    ASSERT_TRUE(Measure());
    EXPECT_EQ(Field("TNI1"), "1,0");
    EXPECT_EQ(Data().AdcResistance(0), 0u);
    EXPECT_EQ(recorder->shown.back().text, kMeasured);
    EXPECT_TRUE(box.isEmpty());
}

// ------------------------------------------------------------------ accepting a reference point

TEST_F(DialogueWindowTest, AcceptStoresThePointByT1sTemperatureAndWritesAllThree)
{
    StartModule();
    OpenWindow(LinkPath());
    ASSERT_TRUE(ConnectAndRead());

    struct Case {
        float t1;
        int point;
    };
    std::uint32_t code = 1000000;
    for (const Case c : {Case{39.999f, 0}, Case{40.0f, 1}, Case{120.0f, 2}}) {
        SCOPED_TRACE(c.t1);
        MeasuringCycle cycle;
        for (std::size_t k = 0; k < 6; ++k) {
            cycle.temperature[k] = k == 0 ? c.t1 : 25.0f;
            cycle.code[k] = ++code * 7;
        }
        module.SetMeasuringCycle(cycle);
        ASSERT_TRUE(Measure());
        QStringList before[3];
        for (int p = 0; p < 3; ++p)
            for (const char *f : kPointFields[p])
                before[p] << Field(f);

        const std::size_t from = recorder->shown.size();
        Click(Ui().BitBtn5);
        ASSERT_TRUE(WaitForStatus(kWriteDone, from));
        for (int p = 0; p < 3; ++p)
            for (int k = 0; k < 6; ++k)
                EXPECT_EQ(Field(kPointFields[p][k]), p == c.point ? CodeText(cycle.code[static_cast<std::size_t>(k)])
                                                                  : before[p][k])
                    << p << " " << k;

        // The block in the module's flash is what the fields say.
        std::array<std::uint8_t, 96> block{};
        module.WithMemory([&](ModuleMemory &m) { block = m.ReferenceBlock(); });
        for (int p = 0; p < 3; ++p) {
            EXPECT_EQ(vorezo::GetU32(block.data() + 32 * p), 0u);
            EXPECT_EQ(FloatAt(block.data() + 32 * p + 4),
                      static_cast<float>(platform::StrToFloat(Field(kPointTemperatureFields[p]))));
            for (int k = 0; k < 6; ++k)
                EXPECT_EQ(FloatAt(block.data() + 32 * p + 8 + 4 * k),
                          static_cast<float>(platform::StrToFloat(Field(kPointFields[p][k]))));
        }
        EXPECT_EQ(Data().SequencerState, 0);
    }

    // A refused write: the module keeps its block, the fields keep what was sent.
    std::array<std::uint8_t, 96> stored{};
    module.WithMemory([&](ModuleMemory &m) { stored = m.ReferenceBlock(); });
    module.SetFault(Fault::RefusedWrite, true);
    SetField("T0_Etalon", "0,5");
    const std::size_t from = recorder->shown.size();
    Click(Ui().BitBtn5);
    ASSERT_TRUE(WaitForStatus(" Ошибка записи", from));
    module.WithMemory([&](ModuleMemory &m) { EXPECT_EQ(m.ReferenceBlock(), stored); });
    EXPECT_EQ(Field("T0_Etalon"), "0,5");
    EXPECT_TRUE(box.isEmpty());
}

TEST_F(DialogueWindowTest, ErasedReferenceBlockIsIgnoredSilently)
{
    module.SetFault(Fault::ErasedReference, true);
    StartModule();
    OpenWindow(LinkPath());
    SetField("T1_Etalon", "55,5");
    SetField("DataT11", "1111,0");
    Click(Ui().BitBtn8);
    ASSERT_TRUE(PumpUntil([&] { return !module.Requests().empty() && Describe(module.Requests().back()) == "31 4708 96"; }));
    Pump(300);
    EXPECT_EQ(window->StatusText(), kCoefficientsRead);
    EXPECT_EQ(Data().SequencerState, 3002);
    EXPECT_EQ(Field("T1_Etalon"), "55,5");
    EXPECT_EQ(Field("DataT11"), "1111,0");
    EXPECT_EQ(LogLines().last(), kCoefficientsRead);
    EXPECT_TRUE(box.isEmpty());
    // The chain stopped: nothing more is asked.
    EXPECT_EQ(Describe(module.Requests().back()), "31 4708 96");
}

// A reference text that is not a number: the conversion error, nothing written, and the read
// still waiting for its answer is not taken for the answer to the write.
TEST_F(DialogueWindowTest, AcceptWithATextThatIsNoNumberWritesNothing)
{
    ModuleSettings s = module.Settings();
    s.slowDelay = std::chrono::milliseconds(300);
    module.SetSettings(s);
    StartModule();
    OpenWindow(LinkPath());
    Click(Ui().BitBtn8);
    ASSERT_TRUE(PumpUntil([&] { return Data().SequencerState == 580; }));
    module.SetFault(Fault::SlowReplies, true); // from the read of thermometer 1's block on
    ASSERT_TRUE(PumpUntil([&] { return Data().SequencerState == 581; }));
    const std::size_t before = recorder->shown.size();
    SetField("T2_Etalon", "12.3.4");

    Click(Ui().BitBtn5);
    Pump(800);
    ASSERT_EQ(box.size(), 1);
    EXPECT_TRUE(box[0].contains("12.3.4")) << box[0].toStdString();
    EXPECT_EQ(Data().SequencerState, 3000);
    EXPECT_EQ(recorder->Texts(before), QStringList{});
    for (const RequestRecord &r : module.Requests())
        EXPECT_NE(r.code, 0x41);
}

// ------------------------------------------------------------------ a module that does not answer

TEST_F(DialogueWindowTest, SilentModuleRepetitionsAndStartingOver)
{
    module.SetFault(Fault::Silence, true);
    StartModule();
    OpenWindow(LinkPath(), 200);
    Click(Ui().BitBtn8);
    ASSERT_TRUE(PumpUntil([&] { return recorder->Texts().contains(" Повтор сетевого запроса  = 3"); }));
    EXPECT_EQ(recorder->Texts(1).mid(0, 3), (QStringList{" Повтор сетевого запроса  = 1", " Повтор сетевого запроса  = 2",
                                                         " Повтор сетевого запроса  = 3"}));
    EXPECT_EQ(recorder->shown[1].colour, WindowColours::Black);
    EXPECT_EQ(Data().SequencerState, 1);
    for (const RequestRecord &r : module.Requests())
        EXPECT_EQ(r.code, 0x0F);

    // The module answers again: the request that was being repeated gets through.
    module.SetFault(Fault::Silence, false);
    ASSERT_TRUE(WaitForStatus(kReadDone, 0));

    // A connect while a read is running abandons it and starts again from the identity. (The
    // late reply to the abandoned read may still cross the new identification on the line and
    // cost it a repetition; the run goes through all the same.)
    ModuleSettings s = module.Settings();
    s.slowDelay = std::chrono::milliseconds(100);
    module.SetSettings(s);
    module.SetFault(Fault::SlowReplies, true);
    Click(Ui().BitBtn8);
    ASSERT_TRUE(PumpUntil([&] {
        const auto seen = RequestsSeen();
        return std::find(seen.begin(), seen.end(), "10 4608 64") != seen.end();
    }));
    module.SetFault(Fault::SlowReplies, false);
    module.ClearRequests();
    const std::size_t before = recorder->shown.size();
    ASSERT_TRUE(ConnectAndRead());
    std::vector<std::string> seen = RequestsSeen();
    seen.erase(std::unique(seen.begin(), seen.end()), seen.end()); // repetitions
    EXPECT_EQ(seen, StandardRun());
    EXPECT_EQ(recorder->Texts(before).filter(QRegularExpression("^(?! Повтор)")).first(), "Подключен Q24 №04711");

    // The count is per request: a new silence counts from 1 again.
    module.SetFault(Fault::Silence, true);
    const std::size_t silent = recorder->shown.size();
    Click(Ui().BitBtn7);
    ASSERT_TRUE(PumpUntil([&] { return recorder->shown.size() >= silent + 2; }));
    EXPECT_EQ(recorder->Texts(silent).mid(0, 2),
              (QStringList{"Обновление данных АЦП", " Повтор сетевого запроса  = 1"}));

    // Closing the window breaks the exchange off and closes the port: the line goes quiet.
    window->close();
    EXPECT_FALSE(window->NewDevCom1->GetOpen());
    const long long received = server->BytesReceived();
    Pump(600);
    EXPECT_EQ(server->BytesReceived(), received);
    EXPECT_TRUE(box.isEmpty());
}

// The simulator killed in the middle of the table read (its line hangs up), then started again
// on the same path: the port closes and says so, and "Подключить Q24" reopens the port named in
// the box and reads the module that is there now.
TEST_F(DialogueWindowTest, ModuleUnpluggedMidSequenceThenBackAndConnectReadsItAgain)
{
    StartModule();
    OpenWindow(LinkPath(), 200);
    ASSERT_TRUE(ConnectAndRead());
    const QStringList entries = Entries();
    ASSERT_FALSE(entries.isEmpty());

    ModuleSettings s = module.Settings();
    s.slowDelay = std::chrono::milliseconds(100);
    module.SetSettings(s);
    module.SetFault(Fault::SlowReplies, true);
    Click(Ui().BitBtn8);
    ASSERT_TRUE(PumpUntil([&] { return Data().SequencerState == 4; }));
    const std::size_t unplugged = recorder->shown.size();
    StopModule();
    ASSERT_TRUE(WaitForStatus(kPortClosed, unplugged));
    EXPECT_FALSE(window->NewDevCom1->GetOpen());
    EXPECT_TRUE(window->StatusDetail().contains(LinkPath())) << window->StatusDetail().toStdString();
    EXPECT_EQ(window->findChild<QLabel *>("StatusText")->toolTip(), window->StatusDetail());
    // Nothing is repeated on a closed port, and nothing more is reported.
    Pump(600);
    EXPECT_EQ(recorder->Texts(unplugged), QStringList{kPortClosed});
    // The hang-up usually reaches the port before the link's next frame; if the frame was first,
    // its write error is shown once.
    EXPECT_LE(box.size(), 1) << box.join(" | ").toStdString();

    // Still unplugged: the connect tries the port again and says it is not open.
    const std::size_t still = recorder->shown.size();
    Click(Ui().BitBtn8);
    EXPECT_EQ(recorder->Texts(still), QStringList{" порт не открыт !!!!!!!!!!!!!!!!!!!!! "});
    EXPECT_FALSE(window->StatusDetail().isEmpty());

    // Back, with another serial number, so the values shown are the new module's.
    s.serialNumber = 4712;
    module.SetSettings(s);
    module.SetFault(Fault::SlowReplies, false);
    StartModule();
    ASSERT_TRUE(ConnectAndRead());
    EXPECT_TRUE(window->NewDevCom1->GetOpen());
    EXPECT_EQ(Field("SerialMain"), "04712");
    EXPECT_EQ(Entries(), entries);
    EXPECT_EQ(window->StatusDetail(), "");
}

// ------------------------------------------------------------------ the port box

// A port that cannot be opened shows the status text of the dialogue and, beside it, why.
TEST_F(DialogueWindowTest, WhyAPortCannotBeOpenedIsShownBesideTheStatus)
{
    StartModule();
    QFile regular(dir.filePath("regular"));
    ASSERT_TRUE(regular.open(QIODevice::WriteOnly));
    regular.close();
    TNewDevCom holder; // keeps the module's port busy
    struct Case {
        QString name;
        QString reason; // a part of the explanation
    };
    const std::vector<Case> cases = {
        {dir.filePath("no-such-port"), "не найден"},
        {regular.fileName(), "не является последовательным портом"},
        {LinkPath(), "занят другой программой"},
        {"", "Порт не выбран"},
    };
    OpenWindow(dir.filePath("elsewhere"));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        if (c.name == LinkPath()) {
            holder.SetCommNet(LinkPath());
            holder.SetOpen(true);
            ASSERT_TRUE(holder.GetOpen());
        }
        Ui().adv_port->setEditText(c.name);
        window->adv_portChange();
        EXPECT_EQ(window->StatusText(), kPortClosed);
        EXPECT_TRUE(window->StatusDetail().contains(c.reason)) << window->StatusDetail().toStdString();
        EXPECT_EQ(window->findChild<QLabel *>("StatusText")->toolTip(), window->StatusDetail());
    }
    // Once the port opens, the explanation goes.
    holder.SetOpen(false);
    Ui().adv_port->setEditText(LinkPath());
    window->adv_portChange();
    EXPECT_EQ(window->StatusText(), kPortOpen);
    EXPECT_EQ(window->StatusDetail(), "");
    EXPECT_TRUE(box.isEmpty());
}

// The common case on a fresh machine: the operator may not open serial devices.
TEST_F(DialogueWindowTest, AForbiddenPortTellsHowToJoinTheDialoutGroup)
{
    StartModule();
    const QString device = QString::fromStdString(server->DevicePath());
    ASSERT_EQ(::chmod(QFile::encodeName(device).constData(), 0), 0);
    OpenWindow(dir.filePath("elsewhere"));
    {
        const AsOrdinaryUser user;
        if (!user.Effective())
            GTEST_SKIP() << "this process cannot give up its superuser's file access";
        Ui().adv_port->setEditText(device);
        window->adv_portChange();
    }
    EXPECT_EQ(window->StatusText(), kPortClosed);
    EXPECT_TRUE(window->StatusDetail().contains("dialout")) << window->StatusDetail().toStdString();
    EXPECT_TRUE(window->StatusDetail().contains("usermod -aG dialout " + TPortProblem::UserName()));
}


TEST_F(DialogueWindowTest, PortThatCannotBeOpened)
{
    OpenWindow(dir.filePath("no-such-port"));
    EXPECT_EQ(window->StatusText(), kPortClosed);
    EXPECT_FALSE(window->NewDevCom1->GetOpen());
    SetField("SerialMain", "0815");
    Click(Ui().BitBtn8);
    EXPECT_EQ(window->StatusText(), " порт не открыт !!!!!!!!!!!!!!!!!!!!! ");
    EXPECT_TRUE(window->StatusDetail().contains("не найден")) << window->StatusDetail().toStdString();
    EXPECT_EQ(Field("SerialMain"), "");
    EXPECT_EQ(Data().SequencerState, 1);
    EXPECT_TRUE(box.isEmpty());
}

// A port named at start (the program's --port) is opened instead of the settings file's.
TEST_F(DialogueWindowTest, PortNamedAtStartReplacesTheSettingsPort)
{
    StartModule();
    QFile ini(dir.filePath(TTEST::SettingsFileName));
    ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
    ini.write("[MainForm_v.1.02]\nPort=COM7\n");
    ini.close();
    window = std::make_unique<TTEST>(nullptr, dir.path());
    window->SetStartPort(LinkPath());
    window->show();
    EXPECT_EQ(Ui().adv_port->currentText(), LinkPath());
    EXPECT_EQ(window->StatusText(), kPortOpen);
    EXPECT_EQ(window->NewDevCom1->GetCommNet(), LinkPath());
}

TEST_F(DialogueWindowTest, PortBoxReopensOnEveryKeystrokeAndPick)
{
    StartModule();
    OpenWindow(dir.filePath("elsewhere"));
    ASSERT_EQ(window->StatusText(), kPortClosed);

    // Typed: every keystroke names a port; only the last one opens.
    QLineEdit *edit = Ui().adv_port->lineEdit();
    edit->clear();
    const std::size_t before = recorder->shown.size();
    QTest::keyClicks(edit, LinkPath());
    QStringList expected;
    for (int i = 1; i < LinkPath().size(); ++i)
        expected << kPortClosed;
    expected << kPortOpen;
    EXPECT_EQ(recorder->Texts(before), expected);
    EXPECT_EQ(window->NewDevCom1->GetCommNet(), LinkPath());
    ASSERT_TRUE(ConnectAndRead());

    // A time-out that is no number: the port is opened, then the conversion error; the status
    // line and the time-out stay as they were.
    const std::size_t shown = recorder->shown.size();
    Ui().adv_TimeOut->setText("15OO");
    QTest::keyClick(edit, Qt::Key_Return);
    ASSERT_EQ(box.size(), 1) << box.join(" | ").toStdString();
    EXPECT_TRUE(box[0].contains("15OO"));
    EXPECT_TRUE(window->NewDevCom1->GetOpen());
    EXPECT_EQ(window->VorEzoKV_R381->GetTimeOut(), 1500);
    EXPECT_EQ(recorder->shown.size(), shown);

    // Picking the empty item closes the port.
    Ui().adv_TimeOut->setText("1500");
    Ui().adv_port->setCurrentIndex(7); // COM8, set by the program: opens nothing
    EXPECT_TRUE(window->NewDevCom1->GetOpen());
    Pump(20); // the next pick is another event
    QTest::keyClick(edit, Qt::Key_Down);
    EXPECT_EQ(Ui().adv_port->currentText(), "");
    EXPECT_EQ(window->StatusText(), kPortClosed);
    EXPECT_FALSE(window->NewDevCom1->GetOpen());
}

} // namespace
