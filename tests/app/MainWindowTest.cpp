/*
 * Tests the main window TTEST. Each test builds it on its own temporary settings folder and
 * collects exception messages in a list instead of showing them. The fixture swaps the window's
 * port-opening hook for a counter and can write the settings file before the window is shown.
 * Tests check every named control's start state; how the settings file is created, read, bounded
 * and written on close; a failing folder or port; how SetRichEdit picks log-line colour and size;
 * and the status line and about box. Start-up runs on show(), so nearly every test shows the
 * window before checking anything.
 */
#include "app/Main_calorvexq24.h"
#include "components/Editdigital.h"
#include "platform/Conversions.h"
#include "platform/ExceptionBox.h"
#include "tests/platform/IniText.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QProgressBar>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QPlainTextEdit>
#include <QTimer>
#include <QToolButton>
#include <gtest/gtest.h>

namespace {

// A window on a settings folder of its own, with the exception box captured.
class WindowTest : public ::testing::Test {
protected:
    // Builds the window for the given settings folder. OpenPort is replaced so no serial port is
    // touched, and each call adds one to portOpenings. Tests expect 1 after a full start-up and 0
    // when the start-up stops early.
    std::unique_ptr<TTEST> MakeWindow(const QString &folder)
    {
        auto w = std::make_unique<TTEST>(nullptr, folder);
        w->OpenPort = [this] { ++portOpenings; };
        return w;
    }
    QString IniPath() const { return dir.filePath(TTEST::SettingsFileName); }
    // Call this before MakeWindow and show(), because the file is only read when the window is
    // shown. WriteOnly truncates, so each call replaces the whole file. An ASSERT inside this
    // helper returns only from the helper, not from the test.
    void WriteIni(const QByteArray &text) const
    {
        QFile f(IniPath());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text);
    }

    // Removed with its contents when the fixture is destroyed, so no test sees another's settings
    // file.
    QTemporaryDir dir;
    int portOpenings = 0;
    // Messages from the reporter, in the order they arrive. Tests compare it whole or by its size.
    QStringList box;
    // Declared after box so the list exists before the reporter can append to it. Members are
    // destroyed in reverse order, so the reporter goes first.
    platform::ScopedExceptionReporter capture{[this](const QString &m) { box << m; }};
};

// ------------------------------------------------------------------ the controls at start

struct ControlCase {
    // Object name passed to findChild, which searches all descendants of the window.
    const char *name;
    // Compared to metaObject()->className() exactly, so a subclass of the expected type fails the
    // check.
    const char *className;
    const char *text; // text, title or current text; nullptr = not checked
    bool enabled;     // as the operator finds it (inside a disabled group: false)
    bool hidden;      // hidden in its own right (its page may be hidden too)
};

// Picks the visible caption: a group box's title, a combo box's current text, otherwise the "text"
// property. A widget without that property gives an invalid QVariant and so an empty string.
QString TextOf(QObject *o)
{
    if (auto *g = qobject_cast<QGroupBox *>(o))
        return g->title();
    if (auto *c = qobject_cast<QComboBox *>(o))
        return c->currentText();
    return o->property("text").toString();
}

TEST_F(WindowTest, EveryNamedControlIsThereWithItsStartState)
{
    auto w = MakeWindow(dir.path());
    w->show();
    // The zero the number fields show, with a comma as decimal separator.
    const char *z = "0,0";
    const ControlCase cases[] = {
        {"ToolBar1", "QToolBar", nullptr, true, false},
        {"TabControl1", "QFrame", nullptr, true, false},
        {"TabControl2", "QFrame", nullptr, true, true},
        {"TabControl3", "QFrame", nullptr, true, true},
        {"PanelInfo", "QFrame", nullptr, true, false},
        {"RichEdit1", "QPlainTextEdit", "", true, false},
        {"Status", "QStatusBar", nullptr, true, false},
        // data page
        {"NetPanel", "QFrame", nullptr, true, false},
        {"SpeedButton11", "QToolButton", nullptr, true, false},
        {"SpeedButton2", "QToolButton", nullptr, true, false},
        {"adv_port", "QComboBox", "COM1", true, false},
        {"BitBtn8", "QPushButton", "Подключить Q24", true, false},
        {"adv_TimeOut", "QLineEdit", "1500", true, true},
        {"AddInfo", "QLineEdit", "", true, true},
        {"BitBtn9", "QPushButton", nullptr, true, true},
        {"SerialMain", "QLineEdit", "", true, false},
        {"GroupBox10", "QGroupBox", nullptr, true, false},
        {"BitBtn7", "QPushButton", "Измерение", false, false},
        {"T1S", "QToolButton", "T1", true, false},
        {"T2S", "QToolButton", "T2", true, false},
        {"T3S", "QToolButton", "T3", true, false},
        {"T4S", "QToolButton", "T4", true, false},
        {"T5S", "QToolButton", "T5", true, false},
        {"T6S", "QToolButton", "T6", true, false},
        {"TNI1", "QLineEdit", z, true, false}, {"TNI2", "QLineEdit", z, true, false},
        {"TNI3", "QLineEdit", z, true, false}, {"TNI4", "QLineEdit", z, true, false},
        {"TNDI1", "QLineEdit", z, true, false}, {"TNDI2", "QLineEdit", z, true, false},
        {"TN1", "QLineEdit", z, true, false}, {"TN2", "QLineEdit", z, true, false},
        {"TN3", "QLineEdit", z, true, false}, {"TN4", "QLineEdit", z, true, false},
        {"TND1", "QLineEdit", z, true, false}, {"TND2", "QLineEdit", z, true, false},
        {"T0_Etalon", "QLineEdit", z, true, false}, {"T1_Etalon", "QLineEdit", z, true, false},
        {"T2_Etalon", "QLineEdit", z, true, false},
        {"BitBtn5", "QPushButton", "Принять", true, false},
        {"GroupBox8", "QGroupBox", nullptr, true, false},
        {"GroupBox11", "QGroupBox", nullptr, true, false},
        {"GroupBox12", "QGroupBox", nullptr, true, false},
        {"DataT01", "QLineEdit", z, true, false}, {"DATAT02", "QLineEdit", z, true, false},
        {"DATAT03", "QLineEdit", z, true, false}, {"DATAT04", "QLineEdit", z, true, false},
        {"DATAT05", "QLineEdit", z, true, false}, {"DATAT06", "QLineEdit", z, true, false},
        {"DataT11", "QLineEdit", z, true, false}, {"DataT12", "QLineEdit", z, true, false},
        {"DataT13", "QLineEdit", z, true, false}, {"DataT14", "QLineEdit", z, true, false},
        {"DataT15", "QLineEdit", z, true, false}, {"DataT16", "QLineEdit", z, true, false},
        {"DataT21", "QLineEdit", z, true, false}, {"DataT22", "QLineEdit", z, true, false},
        {"DataT23", "QLineEdit", z, true, false}, {"DataT24", "QLineEdit", z, true, false},
        {"DataT25", "QLineEdit", z, true, false}, {"DataT26", "QLineEdit", z, true, false},
        {"Panel10", "QFrame", nullptr, true, false},
        {"ComboBox5", "QComboBox", "TS исп. S", true, false},
        {"SelectModule", "QComboBox", "Выберите номер модуля", true, false},
        {"BitBtn11", "QPushButton", "Расчитать коэффициенты ", true, false},
        {"BitBtn37", "QPushButton", "Delta", true, true},
        {"BitBtn42", "QPushButton", "Abs", true, true},
        // results page
        {"SpeedButton12", "QToolButton", nullptr, true, false},
        {"BitBtn36", "QPushButton", "Рассчитать погрешности", true, false},
        {"ExpertMode", "QToolButton", "Эксперт", true, false},
        {"Point1", "QFrame", nullptr, true, false},
        {"Point2", "QFrame", nullptr, true, false},
        {"Point3", "QFrame", nullptr, true, false},
        {"GroupBox1", "QGroupBox", " TS/A  Q24 ", true, false},
        {"GroupBox3", "QGroupBox", " TS/B  Q24 ", true, false},
        {"GroupBox5", "QGroupBox", "TS/C  Q24 ", true, false},
        {"GroupBox2", "QGroupBox", " Эксперимент ", true, false},
        {"GroupBox4", "QGroupBox", " Эксперимент ", true, false},
        {"GroupBox6", "QGroupBox", " Эксперимент ", true, false},
        {"ProgressBar1", "QProgressBar", nullptr, true, false},
        {"BitBtn39", "QPushButton", "Запись", true, false},
        {"BitBtn40", "QPushButton", "Очистить поле вывода результата", true, false},
        // expert page
        {"GroupBox7", "QGroupBox", nullptr, true, false},
        {"SpeedButton1", "QToolButton", "Закрыть режим \"Эксперт\"", true, false},
        {"ViewAll", "QCheckBox", "Выводить полную инфомацию о результатах расчета", true, false},
        {"CheckBox2", "QCheckBox", "Разрешить ввод коэффициентов вручную", true, false},
        {"BitBtn1", "QPushButton", "Рассчитать погрешности для введенных температур", true, false},
    };
    // ASSERT_NE stops the test at the first missing control, since the other checks would
    // dereference null.
    for (const auto &c : cases) {
        auto *widget = w->findChild<QWidget *>(c.name);
        ASSERT_NE(widget, nullptr) << c.name;
        EXPECT_STREQ(widget->metaObject()->className(), c.className) << c.name;
        if (c.text) {
            EXPECT_EQ(TextOf(widget), QString::fromUtf8(c.text)) << c.name;
        }
        // isEnabled() is false when any ancestor is disabled. isHidden() reflects only the
        // widget's own hide, so controls on a hidden page still report false.
        EXPECT_EQ(widget->isEnabled(), c.enabled) << c.name;
        EXPECT_EQ(widget->isHidden(), c.hidden) << c.name;
    }
    EXPECT_EQ(w->objectName(), "TEST");
    EXPECT_EQ(w->windowTitle(), "CalorvexQ24 v1.0.0.1");
    // The layout's size, at least the design size (the test screen is larger than that).
    EXPECT_GE(w->width(), 689);
    EXPECT_GE(w->height(), 571);
    // The layout's own minimum must fit too, not just the design size.
    EXPECT_GE(w->width(), w->minimumSizeHint().width());
    EXPECT_GE(w->height(), w->minimumSizeHint().height());
}

TEST_F(WindowTest, CoefficientAndExpertFieldsHaveTheirFormatColourAndState)
{
    auto w = MakeWindow(dir.path());
    w->show();
    // Three columns, each listing the module set (R0, A, B) and then the test set, in the order
    // CoefficientField numbers them.
    const char *columns[3][6] = {
        {"R0_0_Q24", "A_0_Q24", "B_0_Q24", "R0_0_test", "A_0_test", "B_0_test"},
        {"R0_1_Q24", "A_1_Q24", "B_1_Q24", "R0_1_test", "A_1_test", "B_1_test"},
        {"R0_2_Q24", "A_2_Q24", "B_2_Q24", "R0_2_test", "A_2_test", "B_2_test"},
    };
    for (int c = 0; c < 3; ++c)
        for (int r = 0; r < 6; ++r) {
            auto *f = w->findChild<TEditDigital *>(columns[c][r]);
            ASSERT_NE(f, nullptr) << columns[c][r];
            EXPECT_EQ(f->DigitalType(), TEditDigital::deFloat) << columns[c][r];
            EXPECT_FALSE(f->ControlOfRange());
            EXPECT_TRUE(f->isReadOnly()) << "locked until manual entry is allowed";
            EXPECT_TRUE(f->isEnabled()) << "read-only, not disabled, so its colour shows";
            EXPECT_EQ(f->text(), "") << "no coefficients before a module entry is chosen";
            // Rows 0..2 (module set) are Navy and rows 3..5 (test set) are Teal.
            EXPECT_EQ(TTEST::FontColor(f), r < 3 ? WindowColours::Navy : WindowColours::Teal) << columns[c][r];
            // The number is 10*c + r + 1. For example, c = 1, r = 4 gives 15, which is A_1_test.
            // The SetRichEdit test uses the same number as a source.
            EXPECT_EQ(w->CoefficientField(10 * c + r + 1), f);
        }
    for (int c = 0; c < 3; ++c) {
        const QString n = QString::number(c);
        auto *in = w->findChild<TEditDigital *>("Ttest_in_" + n);
        ASSERT_NE(in, nullptr);
        EXPECT_EQ(in->DigitalType(), TEditDigital::deFloat);
        EXPECT_EQ(in->text(), "0,0");
        // The three result fields of each column are serial-type, unlike the float input
        // Ttest_in_.
        for (const char *out : {"dRtest_", "Ttestout_", "Abs_pogr_"}) {
            auto *f = w->findChild<TEditDigital *>(out + n);
            ASSERT_NE(f, nullptr) << out << c;
            EXPECT_EQ(f->DigitalType(), TEditDigital::deSerial);
        }
    }
    auto &ui = w->Controls();
    EXPECT_EQ(ui.adv_port->toolTip(), "Порт к которому подключен Q24");
    EXPECT_EQ(ui.GroupBox10->toolTip(), "Даннные Q24");
    EXPECT_EQ(ui.ComboBox5->toolTip(), "Тип поверяемых термометров");
    EXPECT_EQ(ui.BitBtn7->toolTip(), "Выполнить, когда данные подготовлены");
    EXPECT_TRUE(ui.adv_port->isEditable());
    QStringList ports;
    for (int i = 0; i < ui.adv_port->count(); ++i)
        ports << ui.adv_port->itemText(i);
    ports = ports.mid(0, 9); // then the serial devices of this machine, if any
    // The ninth fixed entry is an empty string.
    EXPECT_EQ(ports, QStringList({"COM1", "COM2", "COM3", "COM4", "COM5", "COM6", "COM7", "COM8", ""}));
    QStringList versions;
    for (int i = 0; i < ui.ComboBox5->count(); ++i)
        versions << ui.ComboBox5->itemText(i);
    EXPECT_EQ(versions, QStringList({"TS исп. S", "TS исп. Е", "TS исп. P", "TS исп. A"}));
    EXPECT_EQ(ui.SelectModule->count(), 0);
    for (QToolButton *t : {ui.T1S, ui.T2S, ui.T3S, ui.T4S, ui.T5S, ui.T6S}) {
        EXPECT_TRUE(t->isCheckable());
        EXPECT_FALSE(t->isChecked());
    }
    for (QLineEdit *f : {ui.TN1, ui.TNDI2})
        EXPECT_TRUE(f->isReadOnly());
    EXPECT_EQ(ui.ProgressBar1->minimum(), 0);
    EXPECT_EQ(ui.ProgressBar1->maximum(), 170);
    EXPECT_FALSE(ui.CheckBox2->isChecked());
    EXPECT_TRUE(ui.RichEdit1->isReadOnly());
    // Looked up by name, since Controls() is not used for the timer. At start it must be stopped,
    // with a 1 ms interval.
    auto *timer = w->findChild<QTimer *>("Timer3");
    ASSERT_NE(timer, nullptr);
    EXPECT_EQ(timer->interval(), 1);
    EXPECT_FALSE(timer->isActive());

    // Captions of the labels, wherever they sit.
    QStringList labels;
    // findChildren is recursive, so captions are collected from every page, hidden ones included.
    for (auto *l : w->findChildren<QLabel *>())
        labels << l->text();
    for (const char *caption : {"Порт", "зав. № Q24", "Rt, Ом", "T, `C", "1", "2", "3", "T [ 1 ]", "T [ 6 ]",
                                "исполнение датчика температуры", "R0, Ом", "A", "B", "Выполнено:", "TS/A `C",
                                "TS/B `C", "TS/C `C", "TS/A расч. `C", "TS/B расч. `C", "TS/C расч. `C", "Погр. изм."})
        EXPECT_TRUE(labels.contains(QString::fromUtf8(caption))) << caption;
    EXPECT_EQ(ui.GroupBox8->findChildren<QLabel *>().size(), 7) << "heading and T [ 1 ] .. T [ 6 ]";
    EXPECT_EQ(w->findChild<QGroupBox *>("GroupBoxEtalon")->title(), " Образцовая температура,  `C ");
}

// ------------------------------------------------------------------ settings file

TEST_F(WindowTest, FirstStartCreatesTheSettingsFile)
{
    auto w = MakeWindow(dir.path());
    w->show();
    // Sections are indexed in file order below. The size is asserted first so ini[2] is in range.
    const auto ini = ParseIniText(IniPath());
    ASSERT_EQ(ini.size(), 3u);
    EXPECT_EQ(ini[0].name, "Date of creation_v.3.02");
    EXPECT_EQ(ini[0].keys.size(), 2u);
    // Date and time change from run to run, so only their presence is checked.
    EXPECT_FALSE(ini[0].value("Date").isEmpty());
    EXPECT_FALSE(ini[0].value("Time").isEmpty());
    EXPECT_EQ(ini[1].name, "MainForm_v.1.02");
    // Keys are compared as an ordered list of pairs. A newly created file must have exactly these
    // keys in this order, and no Width or Height.
    const std::vector<std::pair<QString, QString>> mainForm = {
        {"Left", "50"}, {"Top", "50"}, {"Address", "201"}, {"Port", "COM1"}, {"AddString", ""}};
    EXPECT_EQ(ini[1].keys, mainForm);
    EXPECT_EQ(ini[2].name, "Setting_v.1.02");
    EXPECT_EQ(ini[2].keys, (std::vector<std::pair<QString, QString>>{{"TimeOut", "1500"}}));

    EXPECT_EQ(w->Controls().adv_port->currentText(), "COM1");
    // The file just written says 50,50, but it is not read back, so the window keeps its designed
    // position.
    EXPECT_EQ(w->pos(), QPoint(215, 123)) << "a new file keeps the designed position";
    EXPECT_EQ(portOpenings, 1);
    EXPECT_TRUE(box.isEmpty());
}

TEST_F(WindowTest, PartialFileGivesDefaultsForWhatItLacks)
{
    // Only Port is given. Left, Top, size, TimeOut and AddString must fall back to their defaults.
    WriteIni("[MainForm_v.1.02]\nPort=COM3\n");
    auto w = MakeWindow(dir.path());
    w->show();
    EXPECT_EQ(w->Controls().adv_port->currentText(), "COM3");
    EXPECT_EQ(w->pos(), QPoint(50, 50));
    EXPECT_GE(w->width(), 689) << "an older file has no size: the layout's size";
    EXPECT_GE(w->height(), 571) << "an older file has no size: the layout's size";
    EXPECT_EQ(w->Controls().adv_TimeOut->text(), "1500");
    EXPECT_EQ(w->Controls().AddInfo->text(), "");
    EXPECT_EQ(portOpenings, 1);
    // Showing does not rewrite or complete an existing file, so it still has just the one section
    // written above.
    EXPECT_EQ(ParseIniText(IniPath()).size(), 1u) << "an existing file is only read on showing";
}

TEST_F(WindowTest, ValuesThatAreNotIntegersGiveTheDefault)
{
    // Left cannot be parsed and falls back to 50, while Top=120 is used as written.
    WriteIni("[MainForm_v.1.02]\nLeft=abc\nTop=120\nAddString=Поверка 3\n[Setting_v.1.02]\nTimeOut=2000\n");
    auto w = MakeWindow(dir.path());
    w->show();
    EXPECT_EQ(w->pos(), QPoint(50, 120));
    EXPECT_EQ(w->Controls().adv_TimeOut->text(), "2000");
    EXPECT_EQ(w->Controls().AddInfo->text(), "Поверка 3");
}

TEST_F(WindowTest, MovedWindowIsStoredOnCloseAndRestoredOnTheNextStart)
{
    QSize size;
    {
        auto w = MakeWindow(dir.path());
        QStringList order;
        // Runs during close. Reading Left as 50, the value from the first-start file, shows the
        // link is broken off before the new position is saved.
        w->BreakOffLink = [&] { order << "link:" + ParseIniText(IniPath())[1].value("Left"); };
        w->show();
        w->move(300, 200);
        w->resize(w->minimumSizeHint()); // smaller than at the start, and within any screen
        size = w->size();
        // The port box is editable, so a path that is not in its list is kept as typed.
        w->Controls().adv_port->setEditText("/dev/ttyUSB0");
        w->Controls().AddInfo->setText("note");
        w->Controls().adv_TimeOut->setText("900");
        w->close();
        EXPECT_EQ(order, QStringList({"link:50"})) << "the link is broken off before anything is written";
    }
    const auto ini = ParseIniText(IniPath());
    ASSERT_EQ(ini.size(), 3u);
    EXPECT_EQ(ini[1].value("Left"), "300");
    EXPECT_EQ(ini[1].value("Top"), "200");
    EXPECT_EQ(ini[1].value("Width"), QString::number(size.width()));
    EXPECT_EQ(ini[1].value("Height"), QString::number(size.height()));
    EXPECT_EQ(ini[1].value("Port"), "/dev/ttyUSB0");
    EXPECT_EQ(ini[1].value("AddString"), "note");
    // Address is not touched by the window and keeps the value written at first start.
    EXPECT_EQ(ini[1].value("Address"), "201");
    EXPECT_EQ(ini[2].value("TimeOut"), "900");

    // A second window on the same folder must restore everything the first one stored.
    auto again = MakeWindow(dir.path());
    again->show();
    EXPECT_EQ(again->pos(), QPoint(300, 200));
    EXPECT_EQ(again->size(), size);
    EXPECT_EQ(again->Controls().adv_port->currentText(), "/dev/ttyUSB0");
    EXPECT_EQ(again->Controls().adv_TimeOut->text(), "900");
    EXPECT_TRUE(box.isEmpty());
}

TEST_F(WindowTest, StoredSizeIsKeptWithinTheScreenAndAboveWhatTheLayoutNeeds)
{
    const struct {
        const char *keys;
        const char *why;
    } cases[] = {
        {"Width=20\nHeight=30\n", "too small for the layout: its minimum"},
        {"Width=20000\nHeight=15000\n", "larger than the screen: the screen's free area"},
        {"Width=wide\nHeight=600\n", "not a number: the layout's size"},
    };
    for (const auto &c : cases) {
        // Each case overwrites the file and builds a fresh window on it.
        WriteIni(QByteArray("[MainForm_v.1.02]\nLeft=10\nTop=10\n") + c.keys);
        auto w = MakeWindow(dir.path());
        w->show();
        // The bounds come from the screen's available area, which excludes things like task bars.
        const QSize free = w->screen()->availableGeometry().size();
        EXPECT_GE(w->width(), w->minimumSizeHint().width()) << c.why;
        EXPECT_GE(w->height(), w->minimumSizeHint().height()) << c.why;
        // The upper bound is the larger of the free area and the layout minimum, because the
        // minimum wins on a screen smaller than the layout.
        EXPECT_LE(w->width(), std::max(free.width(), w->minimumSizeHint().width())) << c.why;
        EXPECT_LE(w->height(), std::max(free.height(), w->minimumSizeHint().height())) << c.why;
    }
}

TEST_F(WindowTest, UnwritableFolderShowsTheIniErrorAndTheProgramGoesOn)
{
    // A folder that does not exist, so the settings file cannot be created.
    const QString folder = dir.filePath("no such folder");
    auto w = MakeWindow(folder);
    w->show();
    const QString path = QDir(folder).filePath("DUzozidQ24.ini");
    // Exactly one message after show. It carries the full file path.
    ASSERT_EQ(box, QStringList({"Unable to write to " + path}));
    EXPECT_EQ(portOpenings, 0) << "the rest of the showing is skipped: the port stays closed";
    // Without the full start-up the expert controls stay hidden. After a normal start they are
    // visible.
    EXPECT_TRUE(w->Controls().ExpertMode->isHidden());
    EXPECT_TRUE(w->Controls().GroupBox7->isHidden());
    EXPECT_TRUE(w->isVisible());

    // The window still works and still closes; the close reports the same error once.
    w->SetRichEdit(0, 0, 0, 255);
    w->AddLine("still here");
    EXPECT_EQ(w->Controls().RichEdit1->toPlainText(), "still here");
    EXPECT_TRUE(w->close());
    EXPECT_FALSE(w->isVisible());
    // Close tries to write again and adds one message, for a total of two.
    EXPECT_EQ(box.size(), 2);
    EXPECT_EQ(box.last(), "Unable to write to " + path);
    // Neither show nor close creates the missing folder.
    EXPECT_FALSE(QFileInfo::exists(folder));
}

TEST_F(WindowTest, FailingPortOpeningSkipsTheRestOfTheShowing)
{
    WriteIni("[Setting_v.1.02]\nTimeOut=fast\n");
    // Built directly because OpenPort is replaced with a throwing version anyway.
    auto w = std::make_unique<TTEST>(nullptr, dir.path());
    // The port opening converts the time-out text after opening the port.
    w->OpenPort = [&] { platform::StrToInt(w->Controls().adv_TimeOut->text()); };
    w->show();
    // The message quotes the bad text. ExpertMode staying hidden shows the rest of the start-up
    // did not run.
    EXPECT_EQ(box, QStringList({"'fast' is not a valid integer value"}));
    EXPECT_TRUE(w->Controls().ExpertMode->isHidden());
}

TEST_F(WindowTest, ShowingTwiceRunsTheStartUpOnce)
{
    auto w = MakeWindow(dir.path());
    w->show();
    w->SetRichEdit(0, 0, 0, 255);
    w->AddLine("kept");
    w->hide();
    // A second show must neither reopen the port nor clear the log.
    w->show();
    EXPECT_EQ(portOpenings, 1);
    EXPECT_EQ(w->Controls().RichEdit1->toPlainText(), "kept");
}

// ------------------------------------------------------------------ log panel

struct LineFormat {
    QColor colour;
    double points;
};

// One entry per paragraph, taken from the char format of its first fragment. A line whose later
// fragments differ in format is not detected.
std::vector<LineFormat> LineFormats(QPlainTextEdit *log)
{
    std::vector<LineFormat> out;
    for (QTextBlock b = log->document()->begin(); b.isValid(); b = b.next()) {
        const QTextCharFormat f = b.begin().fragment().charFormat();
        out.push_back({f.foreground().color(), f.fontPointSize()});
    }
    return out;
}

// edited goes into ColumnEdited, one flag per column 0..2. column, mode, small and source are
// SetRichEdit's arguments in that order. colour and points are what the next line must get.
struct RichEditCase {
    std::array<int, 3> edited;
    int column, mode, small, source;
    QColor colour;
    double points;
    const char *why;
};

TEST_F(WindowTest, SetRichEditChoosesColourAndSizeOfTheNextLines)
{
    auto w = MakeWindow(dir.path());
    w->show();
    // Makes A_1_test red, as after typing into it, so source 15 has to pick up the field's own
    // colour.
    TTEST::SetFontColor(w->Controls().A_1_test, WindowColours::Red); // as after typing into it
    using namespace WindowColours;
    // The table shows the rule. Source 255 always gives black 10. A source that names a
    // coefficient field (1..6, 11..16, 21..26) takes that field's colour. Any other source gives
    // red when the column's flag is set, or in mode 1 when column 0's flag is set; otherwise
    // black. Size is 6 when small is 1 and 10 otherwise. For example, flags {1,0,0}, column 2,
    // mode 1: column 2 is not set, but mode 1 counts column 0, so the line is red.
    const RichEditCase cases[] = {
        {{0, 0, 0}, 0, 0, 0, 0, Black, 10, "nothing edited"},
        {{0, 1, 0}, 1, 0, 1, 0, Red, 6, "column 1 edited, small"},
        {{0, 1, 0}, 0, 0, 0, 255, Black, 10, "plain message line"},
        {{1, 1, 1}, 1, 0, 1, 255, Black, 10, "255 overrides colour and size"},
        {{0, 1, 0}, 2, 0, 0, 0, Black, 10, "another column's flag does not count"},
        {{1, 0, 0}, 2, 1, 0, 0, Red, 10, "mode 1: column 0 counts too"},
        {{1, 0, 0}, 2, 0, 0, 0, Black, 10, "mode 0: only the column"},
        {{0, 0, 0}, 2, 1, 0, 0, Black, 10, "mode 1, nothing edited"},
        {{0, 0, 1}, 2, 1, 1, 0, Red, 6, "mode 1, the column itself"},
        {{1, 1, 1}, 0, 0, 0, 1, Navy, 10, "source 1: R0_0_Q24"},
        {{0, 0, 0}, 0, 0, 1, 6, Teal, 6, "source 6: B_0_test; size from small"},
        {{0, 0, 0}, 0, 0, 0, 15, Red, 10, "source 15: A_1_test, typed into"},
        {{0, 0, 0}, 0, 0, 0, 16, Teal, 10, "source 16: B_1_test"},
        {{0, 0, 0}, 0, 0, 0, 21, Navy, 10, "source 21: R0_2_Q24"},
        {{0, 0, 0}, 0, 0, 0, 26, Teal, 10, "source 26: B_2_test"},
        {{1, 0, 0}, 0, 0, 1, 7, Red, 6, "source 7 names no field"},
        {{1, 0, 0}, 0, 0, 0, 10, Red, 10, "source 10 names no field"},
        {{1, 0, 0}, 0, 0, 0, 27, Red, 10, "source 27 names no field"},
        {{1, 1, 1}, 5, 0, 0, 0, Black, 10, "a column outside 0..2 counts as not edited"},
    };
    // Each case sets the flags, calls SetRichEdit, then writes one line, so line i must carry case
    // i's format.
    for (const auto &c : cases) {
        w->Data().ColumnEdited = c.edited;
        w->SetRichEdit(c.column, c.mode, c.small, c.source);
        w->AddLine(QString::fromUtf8(c.why));
    }
    const auto lines = LineFormats(w->Controls().RichEdit1);
    // Asserted so the indexed loop below stays within both arrays.
    ASSERT_EQ(lines.size(), std::size(cases));
    for (size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(lines[i].colour, cases[i].colour) << cases[i].why;
        EXPECT_EQ(lines[i].points, cases[i].points) << cases[i].why;
    }
}

TEST_F(WindowTest, LinesKeepTheLastAttributesAndEachIsOneParagraph)
{
    auto w = MakeWindow(dir.path());
    w->show();
    w->Data().ColumnEdited = {0, 1, 0};
    // Written before any SetRichEdit call, so it must get the default black, 10 pt.
    w->AddPlainLine("Подключен Q24 №04711");
    // Column 1 is edited and small is 1, giving red 6 pt. This holds for both lines that follow.
    w->SetRichEdit(1, 0, 1, 0);
    w->AddLine("first");
    w->AddLine("second");
    QPlainTextEdit *log = w->Controls().RichEdit1;
    // Each line is its own paragraph, with no empty paragraph before or after.
    EXPECT_EQ(log->document()->blockCount(), 3);
    EXPECT_EQ(log->toPlainText(), "Подключен Q24 №04711\nfirst\nsecond");
    const auto lines = LineFormats(log);
    EXPECT_EQ(lines[0].colour, WindowColours::Black);
    EXPECT_EQ(lines[0].points, 10);
    EXPECT_EQ(lines[2].colour, WindowColours::Red);
    EXPECT_EQ(lines[2].points, 6);

    w->ClearLog();
    EXPECT_TRUE(log->document()->isEmpty());
}

// ------------------------------------------------------------------ status line and about box

TEST_F(WindowTest, StatusLineHoldsOneTextInTheWritersColour)
{
    auto w = MakeWindow(dir.path());
    w->show();
    w->SetStatusColor(WindowColours::Teal);
    w->SetStatusText("Подключен Q24 №04711");
    // The second text replaces the first. The colour set once beforehand still applies.
    w->SetStatusText(" Порт открыт");
    EXPECT_EQ(w->StatusText(), " Порт открыт");
    EXPECT_EQ(w->StatusColor(), WindowColours::Teal);
}

TEST_F(WindowTest, AboutButtonShowsTheAboutBox)
{
    auto w = MakeWindow(dir.path());
    w->show();
    QString product;
    // A zero-delay timer fires from within the modal dialog's event loop once the click opens it.
    // The click does not return until the dialog closes. If no modal widget is active, product
    // stays empty and the check below fails.
    QTimer::singleShot(0, [&] {
        QWidget *modal = QApplication::activeModalWidget();
        if (!modal)
            return;
        if (auto *l = modal->findChild<QLabel *>("ProductName"))
            product = modal->objectName() + ": " + l->text();
        // Closing the dialog ends its event loop so mouseClick returns.
        modal->close();
    });
    QTest::mouseClick(w->Controls().SpeedButton2, Qt::LeftButton);
    EXPECT_EQ(product, "AboutBox: CalorvexQ24 v1.0.0.1");
    EXPECT_TRUE(box.isEmpty());
}

} // namespace
