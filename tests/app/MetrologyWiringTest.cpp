// The window's metrology handlers: module selection, edited-field marking, coefficient
// determination and the verification run, driven through the window's controls.
#include "app/Main_calorvexq24.h"
#include "components/Editdigital.h"
#include "platform/ExceptionBox.h"
#include "tests/common/WaitFor.h"

#include <QComboBox>
#include <QProgressBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QPlainTextEdit>
#include <QTimer>
#include <QToolButton>
#include <gtest/gtest.h>

namespace {

// One paragraph of the log as the tests compare it: its text, plus the foreground colour and point
// size of its first character. The defaulted equality lets EXPECT_EQ compare whole lines at once.
struct Line {
    QString text;
    QColor colour;
    double points;
    bool operator==(const Line &) const = default;
};

// GoogleTest finds this overload by argument-dependent lookup and uses it in failure messages. It
// prints the colour as its #rrggbb name, then the point size and the quoted text.
void PrintTo(const Line &l, std::ostream *os)
{
    *os << l.colour.name().toStdString() << ' ' << l.points << " \"" << l.text.toStdString() << '"';
}

// Each test gets a new window, shown, built with the path of its own temporary directory.
class MetrologyWindowTest : public ::testing::Test {
protected:
    MetrologyWindowTest()
    {
        w = std::make_unique<TTEST>(nullptr, dir.path());
        w->show();
    }

    Ui::TTEST &ui() { return w->Controls(); }
    CalibrationData &data() { return w->Data(); }

    // Reads RichEdit1 paragraph by paragraph. Each Line takes the format of the paragraph's first
    // fragment, so a line is judged by the attributes it starts with.
    std::vector<Line> Log() const
    {
        std::vector<Line> out;
        for (QTextBlock b = w->Controls().RichEdit1->document()->begin(); b.isValid(); b = b.next()) {
            // An empty paragraph has no fragment, so the paragraph's own character format stands
            // in.
            const QTextCharFormat f = b.begin().atEnd() ? b.charFormat() : b.begin().fragment().charFormat();
            out.push_back({b.text(), f.foreground().color(), f.fontPointSize()});
        }
        // A cleared document still holds one empty paragraph. Dropping it makes an untouched log
        // come back empty, which the Log().empty() checks rely on.
        if (out.size() == 1 && out.front().text.isEmpty())
            out.clear();
        return out;
    }

    // A module with two regular records and a six-channel sub-module with a continuation;
    // thermometer k holds R0 = 1000 + 100 k in the module.
    void ConnectModule()
    {
        // Each record is 50 bytes starting at offset 36. Its variant sits little-endian at +16 and
        // +17, and its three channel bytes at +31..+33. For example, record 1's variant 4 goes to
        // bytes 102 (value 4) and 103 (value 0).
        auto &image = data().ModuleImage;
        image[35] = 2;
        auto record = [&](int i, std::uint16_t variant, std::array<std::uint8_t, 3> channels) {
            image[36 + 50 * i + 16] = variant & 0xFF;
            image[36 + 50 * i + 17] = variant >> 8;
            for (int c = 0; c < 3; ++c)
                image[36 + 50 * i + 31 + c] = channels[c];
        };
        // The 0xFF in the middle channel leaves that column unwired. The first test checks that
        // its fields are emptied.
        record(0, 6, {0, 0xFF, 2});
        record(1, 4, {1, 2, 3});
        image[352] = 11;
        // Six channel bytes starting at offset 362. The continuation entry takes the last three
        // (3, 4, 5) and the entry before it takes the first three.
        const std::uint8_t six[] = {0, 1, 2, 3, 4, 5};
        std::copy(std::begin(six), std::end(six), image.begin() + 362);
        data().EntryKinds = {6, 4, 11, 25, 0, 0, 0, 0};
        for (int k = 0; k < 6; ++k) {
            // The window shows these values scaled by 100. Thermometer 2 holds 12 and appears as
            // "1200,0000".
            data().ModuleR0[k] = 10.0f + k;
            data().ModuleA[k] = 10;
            data().ModuleB[k] = 10;
        }
        ui().SelectModule->clear();
        ui().SelectModule->addItems({"1: исп.6 T1 - T3", "2: исп.4 T2 T3 T4", "3: исп.11 T1 T2 T3", "4: T4 T5 T6"});
        // With no current item, the first Pick always counts as a new selection.
        ui().SelectModule->setCurrentIndex(-1);
    }
    // setCurrentIndex does not emit activated, which Qt sends only on user interaction. The signal
    // is emitted by hand so that the window's selection handler runs.
    void Pick(int index)
    {
        ui().SelectModule->setCurrentIndex(index);
        emit ui().SelectModule->activated(index);
    }
    QString Text(const char *name) const { return w->findChild<QLineEdit *>(name)->text(); }
    void SetText(const char *name, const QString &text) { w->findChild<QLineEdit *>(name)->setText(text); }

    QTemporaryDir dir;
    QStringList box;
    // Exception messages land in box instead of a dialog. Members are destroyed in reverse order,
    // so the window goes first, then this reporter, then box and the directory.
    platform::ScopedExceptionReporter capture{[this](const QString &m) { box << m; }};
    std::unique_ptr<TTEST> w;
};

const QColor Black = WindowColours::Black, Red = WindowColours::Red;

TEST_F(MetrologyWindowTest, RegularEntryFillsTheWiredColumnsOnly)
{
    ConnectModule();
    // The stale text shows that selecting an entry clears a column it does not wire.
    SetText("B_1_Q24", "stale");
    Pick(0);
    EXPECT_EQ(data().SelectedChannel, (std::array<std::uint8_t, 3>{0, 0xFF, 2}));
    EXPECT_EQ(data().DeltaDetailLines, 0); // variant 6
    // Thermometer 0 holds 10 in the module, which shows as 1000,0000.
    EXPECT_EQ(Text("R0_0_Q24"), "1000,0000");
    EXPECT_EQ(Text("A_0_Q24"), "3,970000E-3");
    EXPECT_EQ(Text("B_1_Q24"), "");
    EXPECT_EQ(Text("R0_2_Q24"), "1200,0000");
    const std::vector<Line> log = Log();
    // Twelve lines for an entry with three thermometers, one of them unwired.
    ASSERT_EQ(log.size(), 12u);
    EXPECT_EQ(log[0], (Line{"Выбран 1: исп.6 T1 - T3", Black, 10}));
    EXPECT_EQ(log[1], (Line{"Данные:", Black, 10}));
    EXPECT_EQ(log[3], (Line{"№T1 = TS исп. S", Black, 10}));
    EXPECT_EQ(log[9], (Line{"TS/C: R0 ( Q24 ) = 1200,0000, Ом", Black, 10}));

    // Variant 4 afterwards: the difference lines are on again.
    Pick(1);
    EXPECT_EQ(data().DeltaDetailLines, 1);
    EXPECT_EQ(data().SelectedChannel, (std::array<std::uint8_t, 3>{1, 2, 3}));
}

TEST_F(MetrologyWindowTest, ContinuationEntryAndBack)
{
    ConnectModule();
    // The fourth entry is the continuation, so channels 3..5 come from the sub-module bytes.
    // Thermometer 3 (R0 13) shows as 1300,0000.
    Pick(3);
    EXPECT_EQ(data().ContinuationSelected, 1);
    EXPECT_EQ(data().DeltaDetailLines, 0);
    EXPECT_EQ(data().SelectedChannel, (std::array<std::uint8_t, 3>{3, 4, 5}));
    EXPECT_EQ(Text("R0_0_Q24"), "1300,0000");
    EXPECT_EQ(Log()[4].text, "TS/D: R0 ( Q24 ) = 1300,0000, Ом");
    // The group box titles follow the current selection when the page is switched.
    w->SpeedButton11Click();
    EXPECT_EQ(ui().GroupBox1->title(), " TS/D Q24");

    // Picking a regular entry again clears the continuation flag and takes the first three
    // sub-module channels.
    Pick(2);
    EXPECT_EQ(data().ContinuationSelected, 0);
    EXPECT_EQ(data().SelectedChannel, (std::array<std::uint8_t, 3>{0, 1, 2}));
    w->SpeedButton11Click();
    EXPECT_EQ(ui().GroupBox5->title(), " TS/C Q24");
    // The click shows the results tab control, hides the other one and hides the button itself.
    EXPECT_FALSE(ui().TabControl2->isHidden());
    EXPECT_TRUE(ui().TabControl1->isHidden());
    EXPECT_TRUE(ui().SpeedButton11->isHidden());

    // Typed text that names no entry changes nothing.
    const size_t lines = Log().size();
    // "5" matches no entry, and index -1 reaches the handler, which must leave the log alone.
    ui().SelectModule->setEditText("5");
    emit ui().SelectModule->activated(-1);
    EXPECT_EQ(Log().size(), lines);
}

TEST_F(MetrologyWindowTest, ShiftAloneInAnEditedFieldMarksItsColumnAndItsLinesComeOutRed)
{
    ConnectModule();
    auto *field = w->findChild<TEditDigital *>("A_1_test");
    // Shift produces no character, yet it still marks the field red and flags column 1, the column
    // its name ends in.
    field->setReadOnly(false); // manual entry allowed
    QTest::keyClick(field, Qt::Key_Shift);
    EXPECT_EQ(TTEST::FontColor(field), Red);
    EXPECT_EQ(data().ColumnEdited, (std::array<std::int32_t, 3>{0, 1, 0}));
    // Only the pressed field changes colour; its neighbour in the same column keeps teal.
    EXPECT_EQ(TTEST::FontColor(w->findChild<TEditDigital *>("B_1_test")), WindowColours::Teal);

    // A character the field accepts marks through the key-press handler as well.
    auto *r0 = w->findChild<TEditDigital *>("R0_2_Q24");
    r0->setReadOnly(false);
    QTest::keyClick(r0, Qt::Key_5);
    EXPECT_EQ(r0->text(), "5");
    EXPECT_EQ(data().ColumnEdited[2], 1);

    Pick(1); // thermometers 2, 3, 4 in columns A, B, C
    const std::vector<Line> log = Log();
    ASSERT_EQ(log.size(), 17u);
    // Column A (index 0) was not edited, so its lines stay black, while columns B and C print red.
    EXPECT_EQ(log[2].colour, Black); // column A
    EXPECT_EQ(log[7], (Line{"---------------------------", Red, 10}));
    EXPECT_EQ(log[9], (Line{"TS/B: R0 ( Q24 ) = 1200,0000, Ом", Red, 10}));
    EXPECT_EQ(log[16].colour, Red); // column C is edited too
    // The attributes the selection left are the window's for the next line.
    w->AddLine("next");
    EXPECT_EQ(Log().back(), (Line{"next", Red, 10}));
}

TEST_F(MetrologyWindowTest, CoefficientDeterminationEndsOnTheResultsPage)
{
    ConnectModule();
    // All columns are marked edited and field 2 is red, so the test can show that a finished
    // determination resets both: flags back to zero and the colour to navy.
    data().ColumnEdited = {1, 1, 1};
    TTEST::SetFontColor(w->CoefficientField(2), Red);
    ui().T1S->setChecked(true);
    SetText("T0_Etalon", "10,0");
    SetText("T1_Etalon", "100,0");
    SetText("T2_Etalon", "0,0");
    // These points agree with the expected results: 1000·(1 + 3.97e-3·10 − 5.775e-7·10²) =
    // 1039.64225, and at 100 the same formula gives 1391.225.
    SetText("DataT01", "1039,64225");
    SetText("DataT11", "1391,225");
    QTest::mouseClick(ui().BitBtn11, Qt::LeftButton);

    EXPECT_TRUE(box.isEmpty()) << box.join('\n').toStdString();
    EXPECT_EQ(data().ColumnEdited, (std::array<std::int32_t, 3>{0, 0, 0}));
    EXPECT_EQ(TTEST::FontColor(w->CoefficientField(2)), WindowColours::Navy);
    EXPECT_EQ(data().SelectedChannel[0], 0);
    EXPECT_EQ(Text("R0_0_test"), "1000,0000");
    EXPECT_EQ(Text("A_0_test"), "3,970000E-3");
    EXPECT_EQ(Text("B_0_test"), "-5,775000E-7");
    EXPECT_EQ(Log().front().text, "Выполняется расчет - Периодическая поверка");
    EXPECT_FALSE(ui().TabControl2->isHidden());

    // Missing temperature: red status text, no log, and the results page all the same.
    ui().RichEdit1->clear();
    ui().TabControl2->hide();
    ui().TabControl1->show();
    SetText("T0_Etalon", "");
    QTest::mouseClick(ui().BitBtn11, Qt::LeftButton);
    EXPECT_EQ(w->StatusText(), " Ошибка!!! Недостаточно данных !");
    EXPECT_EQ(w->StatusColor(), Red);
    EXPECT_TRUE(Log().empty());
    EXPECT_FALSE(ui().TabControl2->isHidden());
}

TEST_F(MetrologyWindowTest, VerificationRunThroughTheTimer)
{
    const char *nominal[] = {"1000,0000", "3,970000E-3", "-5,775000E-7"};
    // Fields 1..6 (column A) and 11..16 (column B) get R0, A, B twice each, as row % 3 picks them.
    // Column C stays untouched.
    for (int row = 0; row < 6; ++row) {
        w->CoefficientField(row + 1)->setText(nominal[row % 3]);
        w->CoefficientField(10 + row + 1)->setText(nominal[row % 3]);
    }
    ui().SerialMain->setText("01234");
    ui().ViewAll->setChecked(true);
    QTest::mouseClick(ui().BitBtn36, Qt::LeftButton);
    // The run advances on Timer3 and keeps the log disabled until it ends.
    EXPECT_TRUE(w->findChild<QTimer *>("Timer3")->isActive());
    EXPECT_FALSE(ui().RichEdit1->isEnabled());
    EXPECT_EQ(ui().ProgressBar1->maximum(), 20501);

    WaitFor([&] { return !w->Verification().Running(); }, 60000);
    EXPECT_TRUE(box.isEmpty()) << box.join('\n').toStdString();
    EXPECT_FALSE(w->Verification().Running());
    EXPECT_FALSE(w->findChild<QTimer *>("Timer3")->isActive());
    EXPECT_TRUE(ui().RichEdit1->isEnabled());
    EXPECT_EQ(ui().ProgressBar1->value(), 20501);

    const std::vector<Line> log = Log();
    ASSERT_GT(log.size(), 20u);
    EXPECT_EQ(log[0], (Line{"зав. № Q24: 01234", Black, 10}));
    EXPECT_EQ(log[4], (Line{"TS/A: R0 ( Q24 ) = 1000,0000, Ом", WindowColours::Navy, 10}));
    EXPECT_EQ(log[7], (Line{"TS/A: R0 ( Эксперимент ) = 1000,0000, Ом", WindowColours::Teal, 10}));
    // 201 absolute detail lines per column and one per judged pair (13986), all small.
    int detail = 0;
    for (const Line &l : log)
        detail += l.points == 6 && l.text.startsWith("TS/");
    EXPECT_EQ(detail, 201 + 201 + 13986);
    // The completion line is the one before the last.
    EXPECT_EQ(log[log.size() - 2].text, " Поверка завершена");

    // Column A without module data ("0,0"): the start does nothing at all.
    ui().RichEdit1->clear();
    // With column A's first field at zero, the start returns before it logs anything or starts the
    // timer.
    w->CoefficientField(1)->setText("0,0");
    QTest::mouseClick(ui().BitBtn36, Qt::LeftButton);
    EXPECT_FALSE(w->findChild<QTimer *>("Timer3")->isActive());
    EXPECT_TRUE(Log().empty());

    // A non-numeric coefficient: the exception box, and no run.
    w->CoefficientField(1)->setText("1000,0");
    w->CoefficientField(6)->setText("x");
    QTest::mouseClick(ui().BitBtn36, Qt::LeftButton);
    EXPECT_EQ(box.size(), 1);
    EXPECT_FALSE(w->findChild<QTimer *>("Timer3")->isActive());
    EXPECT_TRUE(ui().RichEdit1->isEnabled());
}

} // namespace
