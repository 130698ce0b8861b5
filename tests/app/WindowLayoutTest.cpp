// The window as a desktop shows it: every page laid out so that no text is cut and nothing lies
// outside the window, at the desktop's font and at 1.5 times that font (CTest runs these tests
// once more under QT_SCALE_FACTOR=2); pages that share one place; a log that gets the extra
// room, scrolls sideways and follows new lines; controls that screen readers can name and that
// the Tab key visits in reading order.
//
// With CALORVEX_SCREENSHOTS=<folder> set, the layout test also writes each page at each font
// as a PNG into that folder, to be looked at.
#include "app/Main_calorvexq24.h"
#include "tests/common/WaitFor.h"

#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QStackedWidget>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QPlainTextEdit>
#include <QTextLayout>
#include <QToolButton>
#include <gtest/gtest.h>

namespace {

const char *const LongPort = "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0";

// The application font for the lifetime of one test; the old one comes back afterwards.
class ScopedAppFont {
public:
    explicit ScopedAppFont(double factor) : old_(QApplication::font())
    {
        QFont f = old_;
        if (f.pointSizeF() > 0)
            f.setPointSizeF(f.pointSizeF() * factor);
        else
            f.setPixelSize(qRound(f.pixelSize() * factor));
        QApplication::setFont(f);
    }
    ~ScopedAppFont() { QApplication::setFont(old_); }

private:
    QFont old_;
};

class WindowLayoutTest : public ::testing::Test {
protected:
    std::unique_ptr<TTEST> MakeWindow()
    {
        auto w = std::make_unique<TTEST>(nullptr, dir.path());
        w->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(w.get()));
        return w;
    }

    // The widest texts the fields show in use.
    static void FillWithWideTexts(TTEST &w)
    {
        auto &ui = w.Controls();
        for (QLineEdit *f : {ui.TNI1, ui.TNI2, ui.TNI3, ui.TNI4, ui.TNDI1, ui.TNDI2})
            f->setText(QStringLiteral("1649,9999"));
        for (QLineEdit *f : {ui.TN1, ui.TN2, ui.TN3, ui.TN4, ui.TND1, ui.TND2, ui.T0_Etalon, ui.T1_Etalon})
            f->setText(QStringLiteral("-30,000"));
        ui.T2_Etalon->setText(QStringLiteral("170,000"));
        for (QGroupBox *g : {ui.GroupBox8, ui.GroupBox11, ui.GroupBox12})
            for (QLineEdit *f : g->findChildren<QLineEdit *>())
                f->setText(QStringLiteral("1649,9999"));
        for (int column = 0; column < 3; ++column) {
            const char *texts[] = {"1000,0000", "3,970000E-3", "-5,775000E-7", "999,9000", "-3,971589E-3", "-5,779623E-7"};
            for (int row = 0; row < 6; ++row)
                w.CoefficientField(10 * column + row + 1)->setText(QString::fromUtf8(texts[row]));
        }
        for (QLineEdit *f : {ui.Ttestout_0, ui.Abs_pogr_1})
            f->setText(QStringLiteral("не определена"));
        for (QLineEdit *f : {ui.Ttest_in_0, ui.Ttest_in_1, ui.Ttest_in_2, ui.Ttestout_1, ui.Ttestout_2})
            f->setText(QStringLiteral("-30,000"));
        for (QLineEdit *f : {ui.dRtest_0, ui.dRtest_1, ui.dRtest_2})
            f->setText(QStringLiteral("1649,9999"));
        ui.SerialMain->setText(QStringLiteral("04294967295"));
        for (QToolButton *t : {ui.T1S, ui.T2S, ui.T3S}) // three thermometers installed
            t->setChecked(true);
        ui.SelectModule->addItems({QStringLiteral(" Модуль 1  ( исп. 04 )"), QStringLiteral(" Модуль 2  ( исп. 12 ) T4 ,T5 ,T6")});
        ui.SelectModule->setCurrentIndex(1);
        ui.adv_port->setEditText(QString::fromLatin1(LongPort));
        w.SetStatusText(QStringLiteral(" Порт открыт"));
    }

    QTemporaryDir dir;
};

// Lets the window refit its fields and lay itself out again: the refit is queued behind the
// font change, and each layout pass posts the next one.
void Settle()
{
    for (int i = 0; i < 5; ++i) {
        QApplication::processEvents();
        QApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    }
}

// How far a line edit's text overruns the room it has, in pixels (0 when it fits). Read from
// the edit's own behaviour: a text that does not fit scrolls, so the cursor's travel from the
// first to the last character is shorter than the text.
int Overrun(QLineEdit &edit)
{
    const QString text = edit.text();
    if (text.isEmpty())
        return 0;
    const int advance = QFontMetrics(edit.font()).horizontalAdvance(text);
    // The edit scrolls its text when it paints, so each cursor move is painted before it is read.
    edit.home(false);
    edit.repaint();
    const int first = edit.inputMethodQuery(Qt::ImCursorRectangle).toRect().center().x();
    edit.end(false);
    edit.repaint();
    const int last = edit.inputMethodQuery(Qt::ImCursorRectangle).toRect().center().x();
    edit.home(false);
    const int travel = last - first;
    return travel + 1 >= advance ? 0 : advance - travel;
}

// The columns of a button's face where its caption and where its menu arrow are drawn, found by
// drawing the button without caption: the arrow is what then differs from the plain face, the
// caption what differs from that picture. {-1, -1} for a part that is not drawn.
struct CaptionAndArrow {
    int captionRight = -1; // last column of the caption
    int arrowLeft = -1;    // first column of the arrow
};

CaptionAndArrow DrawnCaptionAndArrow(QAbstractButton &button)
{
    const QImage whole = button.grab().toImage();
    const QString caption = button.text();
    button.setText(QString());
    const QImage arrowOnly = button.grab().toImage();
    button.setText(caption);
    // The face is the same colour along a row, away from its rounded frame.
    const int inset = 4 * whole.devicePixelRatio();
    const auto differs = [](const QImage &a, int x, const QImage &b, int bx) {
        for (int y = 0; y < a.height(); ++y)
            if (a.pixel(x, y) != b.pixel(bx, y))
                return true;
        return false;
    };
    CaptionAndArrow found;
    for (int x = inset; x < whole.width() - inset; ++x) {
        if (found.arrowLeft < 0 && differs(arrowOnly, x, arrowOnly, inset))
            found.arrowLeft = x;
        if (differs(whole, x, arrowOnly, x))
            found.captionRight = x;
    }
    const double ratio = whole.devicePixelRatio();
    return {found.captionRight < 0 ? -1 : int(found.captionRight / ratio), found.arrowLeft < 0 ? -1 : int(found.arrowLeft / ratio)};
}

// Every visible widget of the window's current page, its log and status line: what is cut,
// and what lies outside the window, one line per fault.
QStringList LayoutFaults(TTEST &w)
{
    QStringList faults;
    const QRect window = w.rect();
    for (QWidget *widget : w.findChildren<QWidget *>()) {
        if (!widget->isVisibleTo(&w) || widget->isWindow())
            continue;
        const QString name = widget->objectName().isEmpty() ? QString::fromLatin1(widget->metaObject()->className())
                                                            : widget->objectName();
        const QRect place(widget->mapTo(&w, QPoint(0, 0)), widget->size());
        if (!window.contains(place))
            faults << QStringLiteral("%1 at %2,%3 %4x%5 lies outside the window %6x%7")
                          .arg(name)
                          .arg(place.x())
                          .arg(place.y())
                          .arg(place.width())
                          .arg(place.height())
                          .arg(window.width())
                          .arg(window.height());
        if (auto *edit = qobject_cast<QLineEdit *>(widget)) {
            if (const int over = Overrun(*edit))
                faults << QStringLiteral("%1: \"%2\" cut by %3 px").arg(name, edit->text()).arg(over);
            continue;
        }
        if (auto *label = qobject_cast<QLabel *>(widget); label && !label->wordWrap()) {
            const int needed = QFontMetrics(label->font()).horizontalAdvance(label->text());
            if (needed > label->contentsRect().width())
                faults << QStringLiteral("%1: \"%2\" needs %3 px, has %4")
                              .arg(name, label->text())
                              .arg(needed)
                              .arg(label->contentsRect().width());
            continue;
        }
        // A caption keeps at least a space's width from the button's menu arrow: the style's
        // own size lets the arrow touch the last letter.
        auto *button = qobject_cast<QAbstractButton *>(widget);
        const auto *push = qobject_cast<QPushButton *>(widget);
        const auto *tool = qobject_cast<QToolButton *>(widget);
        if (button && !button->text().isEmpty() && ((push && push->menu()) || (tool && tool->menu()))) {
            const CaptionAndArrow drawn = DrawnCaptionAndArrow(*button);
            const int space = button->fontMetrics().horizontalAdvance(QLatin1Char(' '));
            if (drawn.captionRight >= 0 && drawn.arrowLeft >= 0 && drawn.arrowLeft - drawn.captionRight - 1 < space)
                faults << QStringLiteral("%1: \"%2\" ends %3 px before its menu arrow, needs %4")
                              .arg(name, button->text())
                              .arg(drawn.arrowLeft - drawn.captionRight - 1)
                              .arg(space);
        }
        // Buttons, check boxes, group boxes with their titles, non-editable boxes: their
        // minimum size is what shows their caption whole.
        if (qobject_cast<QAbstractButton *>(widget) || qobject_cast<QGroupBox *>(widget)
            || (qobject_cast<QComboBox *>(widget) && !qobject_cast<QComboBox *>(widget)->isEditable())) {
            const QSize needed = widget->minimumSizeHint();
            if (widget->width() < needed.width() || widget->height() < needed.height())
                faults << QStringLiteral("%1 is %2x%3, needs %4x%5")
                              .arg(name)
                              .arg(widget->width())
                              .arg(widget->height())
                              .arg(needed.width())
                              .arg(needed.height());
        }
    }
    return faults;
}

void SaveShot(TTEST &w, const QString &page, const QString &font)
{
    const QString folder = qEnvironmentVariable("CALORVEX_SCREENSHOTS");
    if (folder.isEmpty())
        return;
    QDir().mkpath(folder);
    const QString scale = qEnvironmentVariableIsSet("QT_SCALE_FACTOR") ? "-scale" + qEnvironmentVariable("QT_SCALE_FACTOR")
                                                                      : QString();
    w.grab().save(QDir(folder).filePath(page + "-" + font + scale + ".png"));
}

// ------------------------------------------------------------------ layout at every font

struct FontCase {
    const char *name;
    double factor;
};

class WindowLayoutAtFont : public WindowLayoutTest, public ::testing::WithParamInterface<FontCase> {};

TEST_P(WindowLayoutAtFont, NoTextIsCutAndNothingLiesOutsideTheWindowOnAnyPage)
{
    ScopedAppFont font(GetParam().factor);
    auto w = MakeWindow();
    FillWithWideTexts(*w);
    w->SpeedButton11Click(); // the expert button appears once the results page was shown
    w->SetRichEdit(0, 0, 0, 255);
    w->AddLine(QStringLiteral("TS/A: наибольшая погрешность измерения температуры  Погр. = -0,304 `C"));
    w->SetRichEdit(0, 0, 1, 4); // teal, 6 points: a detail line
    w->AddLine(QStringLiteral("TS/A: R0 ( Эксперимент ) = 999,9000, Ом"));

    const QSize screen = w->screen()->availableGeometry().size();
    if (screen.width() >= TTEST::DesignSize.width() && screen.height() >= TTEST::DesignSize.height()) {
        EXPECT_GE(w->width(), TTEST::DesignSize.width());
        EXPECT_GE(w->height(), TTEST::DesignSize.height());
    }
    const struct {
        const char *page;
        std::function<void()> show;
    } pages[] = {
        {"data", [&] { w->SpeedButton12Click(); }},
        {"results", [&] { w->SpeedButton11Click(); }},
        {"expert", [&] { w->ExpertModeClick(); }},
    };
    for (const auto &p : pages) {
        p.show();
        Settle();
        EXPECT_EQ(LayoutFaults(*w), QStringList()) << p.page << " page at " << GetParam().name;
        SaveShot(*w, QString::fromLatin1(p.page), QString::fromLatin1(GetParam().name));
    }
}

INSTANTIATE_TEST_SUITE_P(Fonts, WindowLayoutAtFont,
                         ::testing::Values(FontCase{"desktop-font", 1.0}, FontCase{"font-1.5x", 1.5}),
                         [](const auto &info) { return std::string(info.param.factor == 1.0 ? "Desktop" : "OneAndAHalf"); });

TEST_F(WindowLayoutTest, FontChangedWhileShownRefitsTheFields)
{
    auto w = MakeWindow();
    FillWithWideTexts(*w);
    {
        ScopedAppFont font(1.5);
        Settle();
        EXPECT_EQ(LayoutFaults(*w), QStringList());
    }
}

// ------------------------------------------------------------------ one place for three pages

TEST_F(WindowLayoutTest, PageSwitchKeepsTheWindowAndTheLogWhereTheyAre)
{
    auto w = MakeWindow();
    auto &ui = w->Controls();
    const QSize size = w->size();
    const QRect log = ui.RichEdit1->geometry();
    auto click = [&](QAbstractButton *b) {
        ASSERT_TRUE(b->isVisible()) << b->objectName().toStdString();
        QTest::mouseClick(b, Qt::LeftButton);
        QApplication::processEvents();
    };
    const struct {
        QAbstractButton *button;
        QWidget *page;
    } steps[] = {
        {ui.SpeedButton11, ui.TabControl2}, {ui.ExpertMode, ui.TabControl3}, {ui.SpeedButton1, ui.TabControl2},
        {ui.SpeedButton12, ui.TabControl1}, {ui.SpeedButton11, ui.TabControl2},
    };
    for (const auto &s : steps) {
        click(s.button);
        EXPECT_TRUE(s.page->isVisible()) << s.page->objectName().toStdString();
        int shown = 0;
        for (QWidget *page : {ui.TabControl1, ui.TabControl2, ui.TabControl3})
            shown += page->isVisible();
        EXPECT_EQ(shown, 1);
        EXPECT_EQ(w->size(), size) << "after " << s.button->objectName().toStdString();
        EXPECT_EQ(ui.RichEdit1->geometry(), log) << "after " << s.button->objectName().toStdString();
    }
}

TEST_F(WindowLayoutTest, ExtraRoomGoesToTheLog)
{
    auto w = MakeWindow();
    auto &ui = w->Controls();
    const QSize log = ui.RichEdit1->size();
    const QSize page = ui.TabControl1->size();
    w->resize(w->size() + QSize(200, 150));
    QApplication::processEvents();
    EXPECT_EQ(ui.RichEdit1->height(), log.height() + 150);
    EXPECT_EQ(ui.RichEdit1->width(), log.width() + 200);
    EXPECT_EQ(ui.TabControl1->height(), page.height()) << "the page keeps its height";

    // It shrinks back to what the layout needs and no further.
    w->resize(100, 100);
    QApplication::processEvents();
    EXPECT_GE(w->width(), w->minimumSizeHint().width());
    EXPECT_EQ(LayoutFaults(*w), QStringList());
}

// ------------------------------------------------------------------ log panel

TEST_F(WindowLayoutTest, LogScrollsSidewaysUnlessWrappingIsTurnedOn)
{
    auto w = MakeWindow();
    QPlainTextEdit *log = w->Controls().RichEdit1;
    const QString longLine = QStringLiteral("TS/A: макс. погрешность разности температур в точках  t1 = -30 `C, t2 = 170 `C"
                                            "  Погр. = -0,304 `C  (предел 0,250 `C)  не годен");
    w->AddPlainLine(longLine);
    w->AddPlainLine(longLine);
    QApplication::processEvents();
    EXPECT_FALSE(w->LogWrapping());
    EXPECT_EQ(log->document()->firstBlock().layout()->lineCount(), 1) << "one line, not wrapped";
    EXPECT_GT(log->horizontalScrollBar()->maximum(), 0);

    auto *wrap = w->findChild<QAction *>(QStringLiteral("LogWrapLines"));
    ASSERT_NE(wrap, nullptr);
    EXPECT_TRUE(wrap->isCheckable());
    wrap->trigger();
    QApplication::processEvents();
    EXPECT_TRUE(w->LogWrapping());
    EXPECT_GT(log->document()->firstBlock().layout()->lineCount(), 1);
    EXPECT_EQ(log->horizontalScrollBar()->maximum(), 0);

    wrap->trigger();
    EXPECT_FALSE(w->LogWrapping());
    EXPECT_EQ(log->toPlainText(), longLine + "\n" + longLine) << "the text itself never changes";
}

// The view knows every line of the log: its scroll range covers them all. The panel tells the
// view of new lines when it draws its next frame, at most a frame interval after they came.
bool RangeCoversLog(const QPlainTextEdit *log)
{
    const QScrollBar *bar = log->verticalScrollBar();
    return bar->maximum() + bar->pageStep() == log->document()->lineCount();
}

bool LastLineInView(const QPlainTextEdit *log)
{
    QTextCursor end(log->document());
    end.movePosition(QTextCursor::End);
    return log->viewport()->rect().contains(log->cursorRect(end));
}

TEST_F(WindowLayoutTest, NewLinesStayInViewUnlessTheOperatorScrolledAway)
{
    auto w = MakeWindow();
    QPlainTextEdit *log = w->Controls().RichEdit1;
    QScrollBar *bar = log->verticalScrollBar();
    for (int i = 0; i < 200; ++i)
        w->AddPlainLine(QStringLiteral("строка %1").arg(i));
    ASSERT_TRUE(WaitFor([&] { return RangeCoversLog(log); }));
    ASSERT_GT(bar->maximum(), 0);
    EXPECT_EQ(bar->value(), bar->maximum()) << "plain lines keep the end in view";
    EXPECT_TRUE(LastLineInView(log));

    // A run writes its lines in batches; the end stays in view after every tick.
    auto &ui = w->Controls();
    const char *const column[6] = {"1000,0000", "3,970000E-3", "-5,775000E-7", "1000,0000", "3,971589E-3", "-5,779623E-7"};
    for (int row = 0; row < 6; ++row)
        w->CoefficientField(row + 1)->setText(QString::fromLatin1(column[row]));
    ui.ViewAll->setChecked(true);
    w->BitBtn36Click();
    for (int tick = 0; tick < 20 && w->Verification().Running(); ++tick) {
        w->Timer3Timer();
        ASSERT_TRUE(WaitFor([&] { return RangeCoversLog(log); })) << "tick " << tick;
        EXPECT_EQ(bar->value(), bar->maximum()) << "tick " << tick;
        EXPECT_TRUE(LastLineInView(log)) << "tick " << tick;
    }

    // The operator scrolls up to read: new lines do not pull the view away from there.
    bar->setValue(bar->maximum() / 2);
    const int reading = bar->value();
    for (int tick = 0; tick < 5 && w->Verification().Running(); ++tick)
        w->Timer3Timer();
    w->AddPlainLine(QStringLiteral("ещё строка"));
    ASSERT_TRUE(WaitFor([&] { return RangeCoversLog(log); }));
    EXPECT_EQ(bar->value(), reading);
    EXPECT_FALSE(LastLineInView(log));

    // Back at the end, the view follows again.
    bar->setValue(bar->maximum());
    w->AddPlainLine(QStringLiteral("последняя"));
    ASSERT_TRUE(WaitFor([&] { return RangeCoversLog(log); }));
    EXPECT_EQ(bar->value(), bar->maximum());
    EXPECT_TRUE(LastLineInView(log));
}

// ------------------------------------------------------------------ controls look and names

TEST_F(WindowLayoutTest, ThermometerButtonsLookPressedWhenDown)
{
    auto w = MakeWindow();
    for (QToolButton *t : {w->Controls().T1S, w->Controls().T6S}) {
        t->setChecked(false);
        const QImage up = t->grab().toImage();
        t->setChecked(true);
        const QImage down = t->grab().toImage();
        ASSERT_EQ(up.size(), down.size());
        int differing = 0;
        for (int y = 0; y < up.height(); ++y)
            for (int x = 0; x < up.width(); ++x)
                differing += up.pixel(x, y) != down.pixel(x, y);
        EXPECT_GT(differing, up.width() * up.height() / 3) << t->objectName().toStdString()
                                                            << ": the pressed state must stand out";
    }
}

// The names a screen reader gives a control: its accessible name and, as on Linux a combo box
// is named by the label it stands beside, the text of every label that labels it.
QStringList NamesOf(QAccessibleInterface *node)
{
    QStringList names{node->text(QAccessible::Name)};
    for (const auto &relation : node->relations(QAccessible::Label))
        names << relation.first->text(QAccessible::Name);
    return names;
}

// A label that names another control is not a control of its own.
bool NamesAnother(QAccessibleInterface *node)
{
    const auto *label = qobject_cast<const QLabel *>(node->object());
    return label && label->buddy();
}

// The control the accessibility tree names `name`, searched from the window down.
QWidget *FindByAccessibleName(QAccessibleInterface *node, const QString &name)
{
    if (!node)
        return nullptr;
    if (!NamesAnother(node) && NamesOf(node).contains(name) && node->object() && node->object()->isWidgetType())
        return static_cast<QWidget *>(node->object());
    for (int i = 0; i < node->childCount(); ++i)
        if (QWidget *found = FindByAccessibleName(node->child(i), name))
            return found;
    return nullptr;
}

TEST_F(WindowLayoutTest, EveryControlIsFoundByItsAccessibleName)
{
    auto w = MakeWindow();
    w->SpeedButton11Click();
    w->ExpertModeClick();
    w->SpeedButton12Click();
    const struct {
        const char *name;
        const char *control;
    } cases[] = {
        {"Результаты", "SpeedButton11"},
        {"О программе", "SpeedButton2"},
        {"Порт", "adv_port"},
        {"Подключить Q24", "BitBtn8"},
        {"зав. № Q24", "SerialMain"},
        {"Измерение", "BitBtn7"},
        {"T1", "T1S"},
        {"T6", "T6S"},
        {"Rt, Ом T1", "TNI1"},
        {"Rt, Ом T5", "TNDI1"},
        {"T, `C T1", "TN1"},
        {"T, `C T6", "TND2"},
        {"Образцовая температура,  `C 1", "T0_Etalon"},
        {"Образцовая температура,  `C 3", "T2_Etalon"},
        {"Принять", "BitBtn5"},
        {"Rt, Ом T [ 1 ] точка 1", "DataT01"},
        {"Rt, Ом T [ 2 ] точка 1", "DATAT02"},
        {"Rt, Ом T [ 6 ] точка 3", "DataT26"},
        {"исполнение датчика температуры", "ComboBox5"},
        {"Выберите номер модуля", "SelectModule"}, // a combo box without a label: its text
        {"Расчитать коэффициенты ", "BitBtn11"},
        {"Данные", "SpeedButton12"},
        {"Рассчитать погрешности", "BitBtn36"},
        {"Эксперт", "ExpertMode"},
        {"R0, Ом TS/A  Q24", "R0_0_Q24"},
        {"B TS/C  Q24", "B_2_Q24"},
        {"R0, Ом Эксперимент TS/A", "R0_0_test"},
        {"A Эксперимент TS/B", "A_1_test"},
        {"Выполнено", "ProgressBar1"},
        {"Запись", "BitBtn39"},
        {"Очистить поле вывода результата", "BitBtn40"},
        {"Закрыть режим \"Эксперт\"", "SpeedButton1"},
        {"Выводить полную инфомацию о результатах расчета", "ViewAll"},
        {"Разрешить ввод коэффициентов вручную", "CheckBox2"},
        {"TS/A `C", "Ttest_in_0"},
        {"Rt, Ом TS/B", "dRtest_1"},
        {"TS/C расч. `C", "Ttestout_2"},
        {"Погр. изм. TS/A", "Abs_pogr_0"},
        {"Рассчитать погрешности для введенных температур", "BitBtn1"},
        {"Поле вывода результата", "RichEdit1"},
        {"Строка состояния", "StatusText"},
    };
    // Hidden pages are not in the tree; each case is looked for on the page that shows it.
    for (QWidget *page : {w->Controls().TabControl1, w->Controls().TabControl2, w->Controls().TabControl3}) {
        w->ShowPage(page);
        for (const auto &c : cases) {
            auto *control = w->findChild<QWidget *>(QString::fromLatin1(c.control));
            ASSERT_NE(control, nullptr) << c.control;
            if (!control->isVisibleTo(w.get()))
                continue;
            EXPECT_EQ(FindByAccessibleName(QAccessible::queryAccessibleInterface(w.get()), QString::fromUtf8(c.name)),
                      control)
                << c.name;
        }
    }

    // And no control that takes the keyboard is left without a name, nor shares one with another.
    for (QWidget *page : {w->Controls().TabControl1, w->Controls().TabControl2, w->Controls().TabControl3}) {
        w->ShowPage(page);
        QMap<QString, QString> seen;
        for (QWidget *widget : page->findChildren<QWidget *>()) {
            if (!(widget->focusPolicy() & Qt::TabFocus) || !widget->isVisibleTo(w.get()) || widget->focusProxy())
                continue;
            if (qobject_cast<QComboBox *>(widget->parentWidget()))
                continue; // the edit of a combo box speaks for the box
            const QString name = widget->accessibleName().isEmpty()
                                     ? QAccessible::queryAccessibleInterface(widget)->text(QAccessible::Name)
                                     : widget->accessibleName();
            EXPECT_FALSE(name.isEmpty()) << widget->objectName().toStdString();
            EXPECT_FALSE(seen.contains(name)) << name.toStdString() << ": " << widget->objectName().toStdString()
                                              << " and " << seen.value(name).toStdString();
            seen.insert(name, widget->objectName());
        }
    }
}

// ------------------------------------------------------------------ tab order

// The groups a page is read in: each is visited as one run of Tab presses, row by row.
TEST_F(WindowLayoutTest, TabOrderFollowsTheReadingOrderOfEachGroup)
{
    auto w = MakeWindow();
    w->SpeedButton11Click();
    auto &ui = w->Controls();
    for (QWidget *page : {ui.TabControl1, ui.TabControl2, ui.TabControl3}) {
        w->ShowPage(page);
        QApplication::processEvents();
        // The page's controls as Tab visits them, from its first one.
        QList<QWidget *> visited;
        QWidget *start = nullptr;
        for (QWidget *x = w->nextInFocusChain(); x != w.get(); x = x->nextInFocusChain())
            if (page->isAncestorOf(x) && (x->focusPolicy() & Qt::TabFocus) && x->isVisibleTo(w.get())
                && !x->focusProxy()) {
                if (!start)
                    start = x;
                visited << x;
            }
        ASSERT_FALSE(visited.isEmpty());
        // Which group each control belongs to: its nearest group box, or the page's rows.
        auto groupOf = [&](QWidget *x) -> QWidget * {
            for (QWidget *p = x->parentWidget(); p && p != page; p = p->parentWidget())
                if (qobject_cast<QGroupBox *>(p))
                    return p;
            return page;
        };
        QList<QWidget *> finished;
        for (int i = 0; i < visited.size(); ++i) {
            QWidget *group = groupOf(visited[i]);
            if (i > 0 && groupOf(visited[i - 1]) != group && group != page) {
                EXPECT_FALSE(finished.contains(group))
                    << visited[i]->objectName().toStdString() << ": its group was left and is entered again";
                finished << groupOf(visited[i - 1]);
            }
            if (i == 0 || groupOf(visited[i - 1]) != group || group == page)
                continue;
            // Inside a group: the next control is on the same row further right, or on a lower row.
            const QRect a(visited[i - 1]->mapTo(group, QPoint()), visited[i - 1]->size());
            const QRect b(visited[i]->mapTo(group, QPoint()), visited[i]->size());
            const bool sameRow = b.center().y() >= a.top() && b.center().y() <= a.bottom();
            EXPECT_TRUE((sameRow && b.left() > a.left()) || b.top() > a.center().y())
                << visited[i - 1]->objectName().toStdString() << " -> " << visited[i]->objectName().toStdString();
        }
    }
}

} // namespace
