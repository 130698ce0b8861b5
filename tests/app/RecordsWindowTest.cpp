// The window's calibration records: a session against the simulated module over a pseudo-
// terminal and a verification run leave their records; the history window, found and driven like
// an operator would, lists, filters and opens them; an unreachable server is said on the status
// line while the records go to the local file.
#include "app/HistoryWindow.h"
#include "app/Main_calorvexq24.h"
#include "app/ProtocolPanel.h"
#include "app/RecordsHook.h"
#include "platform/ExceptionBox.h"
#include "records/RecordsSettings.h"
#include "report/Chart.h"
#include "report/Export.h"
#include "simulator/PtyModuleServer.h"
#include "tests/common/WaitFor.h"

#include <QAction>
#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableView>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

using namespace q24sim;

namespace
{

class RecordsWindowTest : public ::testing::Test
{
protected:
    // XDG_DATA_HOME is pointed into the temporary directory, so data paths derived from it stay
    // inside the test.
    RecordsWindowTest() { qputenv("XDG_DATA_HOME", dir.filePath("data").toLocal8Bit()); }
    ~RecordsWindowTest() override
    {
        window.reset(); // closes the port before the module goes
        // The link goes before the server that serves its device path. The module, declared
        // earlier, outlives both.
        link.reset();
        server.reset();
    }

    // The settings file is written before the window is created. It names the port "ttyQ24" in the
    // temporary directory, with any extra sections appended after it.
    void OpenWindow(const QString &extraSettings = QString())
    {
        QFile ini(dir.filePath(TTEST::SettingsFileName));
        ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
        ini.write(QStringLiteral("[MainForm_v.1.02]\nPort=%1\n%2")
                      .arg(dir.filePath("ttyQ24"), extraSettings)
                      .toUtf8());
        ini.close();
        window = std::make_unique<TTEST>(nullptr, dir.path());
        window->resize(900, 760);
        window->show();
        hook = window->findChild<RecordsHook *>("RecordsHook");
        ASSERT_NE(hook, nullptr);
    }
    // The serial 4711 comes back from the window zero-padded as "04711". The link joins the port
    // path named in the settings file to the server's device path.
    void StartModule()
    {
        ModuleSettings s = module.Settings();
        s.serialNumber = 4711;
        module.SetSettings(s);
        server = std::make_unique<PtyModuleServer>(module);
        server->Start();
        link = std::make_unique<DeviceLink>(dir.filePath("ttyQ24").toStdString(), server->DevicePath());
    }

    Ui::TTEST &Ui() { return window->Controls(); }
    QString Field(const char *name) { return window->findChild<QLineEdit *>(name)->text(); }
    records::RecordDatabase &Local() { return *hook->Store().Local(); }
    // Keeps the local store's order, so front() is the earliest matching record.
    std::vector<records::StoredRecord> OfKind(records::RecordKind kind)
    {
        std::vector<records::StoredRecord> out;
        for (records::StoredRecord &r : Local().All())
            if (r.kind == kind)
                out.push_back(std::move(r));
        return out;
    }
    // Waits up to 20 s for at least count records of the kind.
    bool WaitForRecords(records::RecordKind kind, std::size_t count)
    {
        return WaitFor([&] { return OfKind(kind).size() >= count; }, 20000);
    }

    // Column A fails version S, B and C equal their module sets.
    void RunThreeColumns(const QString &serial)
    {
        const char *nominal[] = {"1000,0000", "3,970000E-3", "-5,775000E-7"};
        const char *failing[] = {"1,00000000000000E+03", "3,97357621859674E-03", "-5,78540905010887E-07"};
        for (int column = 0; column < 3; ++column)
            for (int row = 0; row < 3; ++row) {
                window->CoefficientField(10 * column + row + 1)->setText(nominal[row]);
                window->CoefficientField(10 * column + row + 4)
                    ->setText(column == 0 ? failing[row] : nominal[row]);
            }
        Ui().SerialMain->setText(serial);
        Ui().ComboBox5->setCurrentIndex(0);
        window->SpeedButton11Click();
        QTest::mouseClick(Ui().BitBtn36, Qt::LeftButton);
        ASSERT_TRUE(WaitFor([&] { return !window->Verification().Running(); }, 60000));
    }

    QTemporaryDir dir;
    platform::ScopedExceptionReporter reporter{[this](const QString &m) { box << m; }};
    QStringList box;
    SimulatedModule module;
    std::unique_ptr<PtyModuleServer> server;
    std::unique_ptr<DeviceLink> link;
    std::unique_ptr<TTEST> window;
    RecordsHook *hook = nullptr;
};

TEST_F(RecordsWindowTest, ModuleSessionLeavesItsRecordsAndTheDialogueIsUnchanged)
{
    // The module is started before the window opens, so the port exists when the window connects.
    StartModule();
    OpenWindow();
    ASSERT_TRUE(WaitFor([&] { return window->StatusText() == " Порт открыт"; }, 5000));
    QTest::mouseClick(Ui().BitBtn8, Qt::LeftButton);
    ASSERT_TRUE(WaitFor([&] { return window->StatusText() == " Чтение выполнено"; }, 20000));
    // No server is configured, so records go to the local store.
    EXPECT_EQ(hook->LastWrite(), records::RecordStore::Where::Local);
    ASSERT_TRUE(WaitForRecords(records::RecordKind::ModuleIdentified, 1));
    const std::optional<records::ModuleIdentified> read =
        records::AsModuleIdentified(OfKind(records::RecordKind::ModuleIdentified).front());
    ASSERT_TRUE(read);
    EXPECT_EQ(read->serial, "04711");
    EXPECT_EQ(read->identity.size(), 15);
    QStringList entries;
    for (int i = 0; i < Ui().SelectModule->count(); ++i)
        entries << Ui().SelectModule->itemText(i);
    // The record lists the module entries exactly as the selection box offers them.
    EXPECT_EQ(read->modules, entries);
    for (int k = 0; k < 6; ++k) {
        EXPECT_EQ(read->coefficients[k].r0, window->Data().ModuleR0[k]);
        EXPECT_EQ(read->coefficients[k].b, window->Data().ModuleB[k]);
    }

    // An accepted point, and one the module refuses.
    module.SetBathTemperature(36.6);
    QTest::mouseClick(Ui().BitBtn7, Qt::LeftButton);
    // Waits for BitBtn7's sequence to return to state 0 before writing points.
    ASSERT_TRUE(WaitFor([&] { return window->Data().SequencerState == 0; }, 20000));
    QTest::mouseClick(Ui().BitBtn5, Qt::LeftButton);
    ASSERT_TRUE(WaitForRecords(records::RecordKind::ReferencePointsWritten, 1));
    // With the fault set, the module refuses the write. A second record still appears, marked not
    // accepted.
    module.SetFault(Fault::RefusedWrite, true);
    QTest::mouseClick(Ui().BitBtn5, Qt::LeftButton);
    ASSERT_TRUE(WaitForRecords(records::RecordKind::ReferencePointsWritten, 2));
    EXPECT_EQ(window->StatusText(), " Ошибка записи");
    const auto points = OfKind(records::RecordKind::ReferencePointsWritten);
    const auto accepted = records::AsReferencePointsWritten(points[0]);
    const auto refused = records::AsReferencePointsWritten(points[1]);
    ASSERT_TRUE(accepted && refused);
    EXPECT_TRUE(accepted->accepted);
    EXPECT_FALSE(refused->accepted);
    EXPECT_EQ(accepted->index, 0); // 36.6 degrees: the first point
    EXPECT_EQ(accepted->resistances[0], Field("DataT01"));
    EXPECT_EQ(accepted->temperatures[1], Field("T1_Etalon"));
    EXPECT_EQ(accepted->serial, "04711");
    EXPECT_TRUE(accepted->unstableChannels.empty()); // no continuous series: nothing unstable
    EXPECT_TRUE(box.isEmpty()) << box.join('\n').toStdString();
}

TEST_F(RecordsWindowTest, VerificationIsRecordedWithItsVerdictsLogAndOperator)
{
    OpenWindow();
    // An operator name no store may bend: quotes, a semicolon, a NUL, 10 kB.
    QString hostile = QStringLiteral("O'Neil \"Q\"; --") + QString(10 * 1024, QLatin1Char('x'));
    // A NUL character is inserted at index 3, inside the name.
    hostile.insert(3, QChar(0));
    window->findChild<QLineEdit *>("OperatorName")->setText(hostile);
    RunThreeColumns(QStringLiteral("01234"));
    ASSERT_TRUE(WaitForRecords(records::RecordKind::Verification, 1));
    const records::StoredRecord stored = OfKind(records::RecordKind::Verification).front();
    const std::optional<records::Verification> v = records::AsVerification(stored);
    ASSERT_TRUE(v);
    const ProtocolPanel *panel = window->findChild<ProtocolPanel *>("ProtocolPanel");
    EXPECT_EQ(report::ToJson(v->model), report::ToJson(panel->Model())); // the panel saw the same run
    EXPECT_FALSE(v->model.Passed());
    // Compared with what the field holds rather than the string that was set, since the line edit
    // may change it.
    EXPECT_EQ(stored.meta.operatorName, window->findChild<QLineEdit *>("OperatorName")->text());
    EXPECT_EQ(v->serial, "01234");
    EXPECT_EQ(v->columns, (QStringList{"TS/A", "TS/B", "TS/C"}));
    EXPECT_EQ(v->logText, Ui().RichEdit1->toPlainText()); // with the run's last lines
    EXPECT_TRUE(v->logRtf.startsWith("{\\rtf1"));
    EXPECT_FALSE(stored.meta.programVersion.isEmpty());

    // The protocol saved from the results page is a file record.
    const QString pdf = dir.filePath("protocol.pdf");
    // findChild returned the panel as a const pointer, so the const is cast away to replace its
    // save prompt.
    const_cast<ProtocolPanel *>(panel)->AskSavePath = [&](const QString &, const QString &) { return pdf; };
    window->findChild<QAction *>("ProtocolSavePdf")->trigger();
    ASSERT_TRUE(WaitForRecords(records::RecordKind::FileSaved, 1));
    const auto file = records::AsFileSaved(OfKind(records::RecordKind::FileSaved).front());
    ASSERT_TRUE(file);
    EXPECT_EQ(file->kind, "protocol");
    EXPECT_EQ(file->path, pdf);
    EXPECT_TRUE(box.isEmpty()) << box.join('\n').toStdString();
}

TEST_F(RecordsWindowTest, HistoryFiltersOpensAndSavesTheProtocolAgain)
{
    OpenWindow();
    // The run's verification, and a copy of it under a hostile serial.
    RunThreeColumns(QStringLiteral("05555"));
    ASSERT_TRUE(WaitForRecords(records::RecordKind::Verification, 1));
    // A second verification is written directly to the store under this serial and another
    // operator name, giving the history two rows.
    const QString hostileSerial = QStringLiteral("7'; DROP TABLE records; --");
    records::Verification other = *records::AsVerification(OfKind(records::RecordKind::Verification).front());
    other.serial = hostileSerial;
    other.model.serial = hostileSerial;
    hook->Store().Write(records::ToStored(records::NewMeta("Петров"), other));

    QPushButton *button = window->findChild<QPushButton *>("BitBtnHistory");
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->text(), "История");
    QTest::mouseClick(button, Qt::LeftButton);
    auto *history = window->findChild<HistoryWindow *>("HistoryWindow");
    ASSERT_NE(history, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(history));
    auto *table = history->findChild<QTableView *>("HistoryTable");
    auto *filter = history->findChild<QLineEdit *>("HistorySerialFilter");
    auto *verdict = history->findChild<QComboBox *>("HistoryVerdictFilter");
    ASSERT_TRUE(table && filter && verdict);
    EXPECT_EQ(table->model()->rowCount(), 2);

    // The serial filter matches by substring, and the hostile serial comes back unchanged.
    QTest::keyClicks(filter, "DROP");
    ASSERT_EQ(table->model()->rowCount(), 1);
    EXPECT_EQ(table->model()->index(0, 0).data().toString(), hostileSerial); // shown verbatim
    filter->clear();
    // "0555" occurs in "05555" but not in the hostile serial.
    QTest::keyClicks(filter, "0555");
    ASSERT_EQ(table->model()->rowCount(), 1);
    EXPECT_EQ(table->model()->index(0, 0).data().toString(), "05555");
    verdict->setCurrentIndex(1); // passed only: the run failed
    EXPECT_EQ(table->model()->rowCount(), 0);
    // Index 2 lists this failed run again.
    verdict->setCurrentIndex(2);
    ASSERT_EQ(table->model()->rowCount(), 1);

    // Open it: its verdicts are the recorded ones.
    table->selectRow(0);
    QTest::mouseClick(history->findChild<QPushButton *>("HistoryOpen"), Qt::LeftButton);
    ASSERT_TRUE(history->Opened());
    const std::optional<records::Verification> run =
        records::AsVerification(OfKind(records::RecordKind::Verification).front());
    ASSERT_TRUE(run);
    const report::VerdictModel &recorded = run->model;
    auto *verdicts = history->findChild<QTableWidget *>("HistoryVerdicts");
    ASSERT_NE(verdicts, nullptr);
    // The verdict table has column rows first, then pair rows, in the recorded order.
    const int rows = static_cast<int>(recorded.columnVerdicts.size() + recorded.pairVerdicts.size());
    ASSERT_EQ(verdicts->rowCount(), rows);
    for (std::size_t i = 0; i < recorded.columnVerdicts.size(); ++i) {
        EXPECT_EQ(verdicts->item(int(i), 0)->text(), recorded.columnVerdicts[i].label);
        EXPECT_EQ(verdicts->item(int(i), 4)->text().startsWith("годен"), recorded.columnVerdicts[i].pass);
    }
    for (std::size_t i = 0; i < recorded.pairVerdicts.size(); ++i) {
        const int r = int(recorded.columnVerdicts.size() + i);
        EXPECT_EQ(verdicts->item(r, 0)->text(), recorded.pairVerdicts[i].label);
        EXPECT_EQ(verdicts->item(r, 4)->text().startsWith("годен"), recorded.pairVerdicts[i].pass);
    }
    // One chart plus one for each recorded pair.
    EXPECT_EQ(history->findChildren<report::ChartWidget *>("HistoryChart").size(),
              1u + recorded.pairs.size());
    EXPECT_EQ(history->findChild<QPlainTextEdit *>("HistoryLog")->toPlainText(), run->logText);

    // Its protocol again, from the stored data.
    const QString pdf = dir.filePath("again.pdf");
    QString offered;
    history->AskSavePath = [&](const QString &suggested, const QString &) {
        offered = suggested;
        return pdf;
    };
    QTest::mouseClick(history->findChild<QPushButton *>("HistorySavePdf"), Qt::LeftButton);
    QFile saved(pdf);
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    EXPECT_TRUE(saved.read(5) == "%PDF-");
    // The proposed name is built from the stored serial.
    EXPECT_TRUE(offered.startsWith("Q24T05555#")) << offered.toStdString();
    EXPECT_TRUE(box.isEmpty()) << box.join('\n').toStdString();
}

TEST_F(RecordsWindowTest, CoefficientDeterminationIsRecordedOnlyWhenItRan)
{
    OpenWindow();
    // With "abc" as the third temperature the handler raises its own error, and no record is
    // written.
    window->findChild<QLineEdit *>("T2_Etalon")->setText("abc"); // the method cannot be chosen
    QTest::mouseClick(Ui().BitBtn11, Qt::LeftButton);
    ASSERT_EQ(box.size(), 1); // the window's own error, shown as before
    EXPECT_TRUE(OfKind(records::RecordKind::CoefficientsDetermined).empty());

    // Valid temperatures let the determination run, and a record follows.
    window->findChild<QLineEdit *>("T2_Etalon")->setText("0,0");
    window->findChild<QLineEdit *>("T0_Etalon")->setText("10,0");
    window->findChild<QLineEdit *>("T1_Etalon")->setText("100,0");
    QTest::mouseClick(Ui().BitBtn11, Qt::LeftButton);
    ASSERT_TRUE(WaitForRecords(records::RecordKind::CoefficientsDetermined, 1));
    const auto r =
        records::AsCoefficientsDetermined(OfKind(records::RecordKind::CoefficientsDetermined).front());
    ASSERT_TRUE(r);
    EXPECT_EQ(r->method, "periodic");
    EXPECT_EQ(r->temperatures[1], "100,0");
    EXPECT_EQ(r->status, window->StatusText());
    for (int k = 0; k < 6; ++k)
        EXPECT_EQ(r->results[k].r0, window->Determination().Experimental(k).r0);
    EXPECT_FALSE(Ui().TabControl2->isHidden()); // the handler still ends on the results page
}

TEST_F(RecordsWindowTest, UnreachableServerIsSaidAndRecordsStayLocal)
{
    // The QPSQL host is a path in the temporary directory where no server runs, so the connection
    // fails.
    OpenWindow(QStringLiteral("[%1]\nDriver=QPSQL\nHost=%2\nDatabase=calorvex\nUser=nobody\n")
                   .arg(records::RecordsSection, dir.filePath("no-server")));
    RunThreeColumns(QStringLiteral("01234"));
    ASSERT_TRUE(WaitForRecords(records::RecordKind::Verification, 1));
    EXPECT_EQ(hook->LastWrite(), records::RecordStore::Where::Local);
    // The store goes offline and the status line shows the server-lost text, while the record is
    // kept locally.
    EXPECT_EQ(hook->Store().State(), records::RecordStore::ServerState::Offline);
    EXPECT_EQ(window->StatusText(), RecordsHook::ServerLostText());
    // The sync command says the server is still away and keeps the record.
    hook->Sync();
    EXPECT_EQ(window->StatusText(), RecordsHook::ServerLostText());
    EXPECT_EQ(Local().Unsent().size(), 1u);
}

} // namespace
