// The results file ("Запись"), the log clearing, the page switching and the manual-entry switch
// of the main window, driven through its controls.
#include "app/Main_calorvexq24.h"
#include "platform/Conversions.h"
#include "platform/ExceptionBox.h"
#include "app/RichEditFile.h"
#include "tests/app/RtfReader.h"
#include "tests/common/FileSizeLimit.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGroupBox>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

namespace
{

// Gives an empty array when the file cannot be opened; rtftest::Read then reports "empty", so a
// missing file makes the document invalid instead of throwing.
QByteArray ReadFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Each test gets a fresh temporary directory and window. The save dialog is answered from
// `answers`, so a test queues a path before clicking and checks dialogShown afterwards. `box`
// collects every message passed to the exception reporter while the fixture lives.
class ResultsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        w = std::make_unique<TTEST>(nullptr, dir.path());
        // Showing the window is needed: child widgets only report isVisible() once their top-level
        // window is shown, and the page checks depend on that.
        w->show();
        // The dialog answers with the next name queued, or cancels when none is.
        w->SaveDialog2.OnChoose = [this](const TSaveDialog &d) -> std::optional<QString> {
            shownTitle = d.Title();
            shownFilter = d.Filter();
            shownDefaultExt = d.DefaultExt();
            shownName = d.FileName();
            ++dialogShown;
            // takeFirst consumes the answer, so each queued name serves exactly one dialog; an
            // empty queue means cancel.
            if (answers.isEmpty())
                return std::nullopt;
            return answers.takeFirst();
        };
    }
    void Click(const char *name)
    {
        auto *widget = w->findChild<QWidget *>(name);
        // An ASSERT inside a void helper only returns from the helper, so a missing widget fails
        // the test, but the caller still runs on.
        ASSERT_NE(widget, nullptr) << name;
        // A check box takes clicks on its box and caption only, not on the rest of its width.
        const QPoint at =
            qobject_cast<QCheckBox *>(widget) ? QPoint(6, widget->height() / 2) : widget->rect().center();
        QTest::mouseClick(widget, Qt::LeftButton, {}, at);
    }
    QString Path(const QString &name) const { return dir.filePath(name); }
    // Saves through "Запись" under `name` and reads the file back with the tests' own reader.
    rtftest::Document SaveAndRead(const QString &name, const QString &savedAs)
    {
        answers << Path(name);
        Click("BitBtn39");
        return rtftest::Read(ReadFile(Path(savedAs)));
    }

    // dir is declared before w, so the window is destroyed before the directory is removed.
    QTemporaryDir dir;
    std::unique_ptr<TTEST> w;
    QStringList answers;
    QString shownTitle, shownFilter, shownDefaultExt, shownName;
    int dialogShown = 0;
    QStringList box;
    // Declared after `box`, so it is destroyed first and its lambda never appends to a destroyed
    // list.
    platform::ScopedExceptionReporter capture{[this](const QString &m) { box << m; }};
};

// ------------------------------------------------------------------ "Запись"

TEST_F(ResultsTest, SavedLogReadsBackLineByLineWithColoursAndSizes)
{
    w->Controls().SerialMain->setText(QStringLiteral("01234"));
    w->Data().ColumnEdited = {0, 1, 0};
    w->AddPlainLine(QStringLiteral("зав. № Q24: 01234")); // black 10
    w->SetRichEdit(1, 0, 1, 0);
    w->AddLine(QStringLiteral("TS/B: погрешность 0,125 `C")); // red 6: column 1 edited
    w->SetRichEdit(0, 0, 0, 1);
    w->AddLine(QStringLiteral("TS/A: R0 ( Q24 ) = 1000,0000, Ом")); // navy 10: R0_0_Q24
    w->SetRichEdit(0, 0, 1, 4);
    w->AddLine(QStringLiteral("TS/A: R0 ( Эксперимент ) = 999,9000, Ом")); // teal 6: R0_0_test
    w->AddPlainLine(QStringLiteral(" Поверка завершена"));

    const rtftest::Document doc = SaveAndRead(QStringLiteral("report"), QStringLiteral("report.txt"));

    // Exactly one dialog, with no second one for an overwrite or an error.
    EXPECT_EQ(dialogShown, 1);
    EXPECT_EQ(shownTitle, QStringLiteral("Записать результати анализа"));
    EXPECT_EQ(shownFilter, QStringLiteral("wri|*.wri|All|*.*"));
    EXPECT_EQ(shownDefaultExt, QStringLiteral("txt"));
    // The proposed name is "Q24T", the serial field's text and "#" followed by the short date, so
    // serial 01234 gives "Q24T01234#" plus the date.
    EXPECT_EQ(shownName, QStringLiteral("Q24T01234#") + platform::ShortDateNow());

    ASSERT_TRUE(doc.Valid()) << doc.Error.toStdString();
    // Read from \ansicpg in the header.
    EXPECT_EQ(doc.CodePage, 1251);
    struct Expected {
        const char *text;
        QColor colour;
        int halfPoints;
    };
    // Half-points are twice the point size: 10 points is 20 and 6 points is 12.
    const Expected expected[] = {
        {"зав. № Q24: 01234", QColor(0, 0, 0), 20},
        {"TS/B: погрешность 0,125 `C", QColor(255, 0, 0), 12},
        {"TS/A: R0 ( Q24 ) = 1000,0000, Ом", QColor(0, 0, 128), 20},
        {"TS/A: R0 ( Эксперимент ) = 999,9000, Ом", QColor(0, 128, 128), 12},
        {" Поверка завершена", QColor(0, 0, 0), 20},
    };
    // ASSERT stops the test here, so the loop below never indexes past the paragraphs read.
    ASSERT_EQ(doc.Paragraphs.size(), std::size(expected));
    for (size_t k = 0; k < std::size(expected); ++k) {
        SCOPED_TRACE(k);
        // A single run means colour and size did not change within the line.
        ASSERT_EQ(doc.Paragraphs[k].Runs.size(), 1u);
        EXPECT_EQ(doc.Paragraphs[k].Runs[0].Text, QString::fromUtf8(expected[k].text));
        EXPECT_EQ(doc.Paragraphs[k].Runs[0].Colour, expected[k].colour);
        EXPECT_EQ(doc.Paragraphs[k].Runs[0].HalfPoints, expected[k].halfPoints);
    }
    EXPECT_TRUE(box.isEmpty());
}

TEST_F(ResultsTest, EmptyLogGivesAValidDocumentWithoutText)
{
    // A name that already has an extension is used as it is.
    const rtftest::Document doc = SaveAndRead(QStringLiteral("empty.rtf"), QStringLiteral("empty.rtf"));
    ASSERT_TRUE(doc.Valid()) << doc.Error.toStdString();
    EXPECT_TRUE(doc.Paragraphs.empty());
}

TEST_F(ResultsTest, DefaultExtensionOnlyForANameWithoutOne)
{
    const struct {
        const char *typed;
        const char *saved;
    } cases[] = {
        {"report", "report.txt"},
        {"report.wri", "report.wri"},
        {"dotted.dir/report", "dotted.dir/report.txt"},
        {"Q24T01234#06.12.2026", "Q24T01234#06.12.2026"}, // the date's dots already make an extension
    };
    // A suffix is added only when the last path component has no dot, so "dotted.dir/report" still
    // gets ".txt".
    for (const auto &c : cases)
        EXPECT_EQ(w->SaveDialog2.WithDefaultExt(QString::fromUtf8(c.typed)), QString::fromUtf8(c.saved))
            << c.typed;
}

TEST_F(ResultsTest, ExistingFileIsReplacedWithoutAQuestion)
{
    {
        QFile old(Path("report.txt"));
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        // The old content is far longer than the new document. Any leftover tail would be text
        // after the closing brace, which Read rejects.
        old.write(QByteArray(10000, 'x'));
    }
    w->AddPlainLine(QStringLiteral("новый"));
    const rtftest::Document doc = SaveAndRead(QStringLiteral("report.txt"), QStringLiteral("report.txt"));
    ASSERT_TRUE(doc.Valid()) << doc.Error.toStdString();
    ASSERT_EQ(doc.Paragraphs.size(), 1u);
    EXPECT_EQ(doc.Paragraphs[0].Text(), QStringLiteral("новый"));
    EXPECT_EQ(dialogShown, 1);
}

TEST_F(ResultsTest, CancelWritesNothing)
{
    w->AddPlainLine(QStringLiteral("строка"));
    // Nothing is queued, so OnChoose returns nullopt and the save is cancelled.
    Click("BitBtn39");
    EXPECT_EQ(dialogShown, 1);
    EXPECT_TRUE(QDir(dir.path()).entryList({QStringLiteral("*.txt")}).isEmpty());
    EXPECT_TRUE(box.isEmpty());
}

TEST_F(ResultsTest, UnwritablePathShowsTheFileErrorAndLeavesTheLogAlone)
{
    w->AddPlainLine(QStringLiteral("первая"));
    w->SetRichEdit(0, 0, 1, 4);
    w->AddLine(QStringLiteral("вторая"));
    // An HTML snapshot of the log, compared after each failed save to show the log is unchanged.
    const QString before = w->Controls().RichEdit1->document()->toHtml();
    // A directory with a ".txt" name: the name keeps its extension and collides with the
    // directory.
    QDir(dir.path()).mkdir(QStringLiteral("folder.txt"));

    for (const QString &target : {Path("missing/report"), Path("folder.txt")}) {
        SCOPED_TRACE(target.toStdString());
        // Cleared for each target, so the size check counts the messages from that one attempt.
        box.clear();
        answers << target;
        Click("BitBtn39");
        ASSERT_EQ(box.size(), 1);
        EXPECT_TRUE(box[0].startsWith(QStringLiteral("Cannot create file \""))) << box[0].toStdString();
        EXPECT_EQ(w->Controls().RichEdit1->document()->toHtml(), before);
    }
    // The failed attempt leaves no file behind in the missing directory.
    EXPECT_FALSE(QFile::exists(Path("missing/report.txt")));
}

// ------------------------------------------------------------------ "Очистить поле вывода результата"

TEST_F(ResultsTest, ClearingEmptiesTheLogOnlyAndTheNextSaveHoldsWhatCameSince)
{
    // State that clearing must leave untouched, checked right after the click.
    w->Data().ColumnEdited = {1, 0, 0};
    w->Data().ContinuationSelected = 1;
    w->Controls().R0_0_Q24->setText(QStringLiteral("1000,0000"));
    w->AddPlainLine(QStringLiteral("до очистки"));
    w->AddPlainLine(QStringLiteral("и ещё"));

    Click("BitBtn40");
    EXPECT_TRUE(w->Controls().RichEdit1->document()->isEmpty());
    EXPECT_EQ(w->Data().ColumnEdited, (std::array<std::int32_t, 3>{1, 0, 0}));
    EXPECT_EQ(w->Data().ContinuationSelected, 1);
    EXPECT_EQ(w->Controls().R0_0_Q24->text(), QStringLiteral("1000,0000"));

    // Formatting after clearing still follows ColumnEdited, which the clear kept.
    w->SetRichEdit(0, 0, 1, 0); // column 0 edited: red, 6 points
    w->AddLine(QStringLiteral("после очистки"));
    const rtftest::Document doc = SaveAndRead(QStringLiteral("after"), QStringLiteral("after.txt"));
    ASSERT_TRUE(doc.Valid()) << doc.Error.toStdString();
    ASSERT_EQ(doc.Paragraphs.size(), 1u);
    ASSERT_EQ(doc.Paragraphs[0].Runs.size(), 1u);
    EXPECT_EQ(doc.Paragraphs[0].Runs[0].Text, QStringLiteral("после очистки"));
    EXPECT_EQ(doc.Paragraphs[0].Runs[0].Colour, QColor(255, 0, 0));
    EXPECT_EQ(doc.Paragraphs[0].Runs[0].HalfPoints, 12);
}

// The modal dialog itself, as the operator gets it: answered from a timer once it is up.
TEST(ResultsFile, WriteFailingOnAFullDiskRaisesAndLeavesTheOldFileWhole)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("log.rtf");
    const QByteArray old(2000, 'o');
    // Written without a limit first, so the old file exists in full before the failing write.
    SaveBytesToFile(path, old);
    {
        // Less room than the new file needs, but more than the old one took.
        FileSizeLimit limit(3000);
        EXPECT_THROW(SaveBytesToFile(path, QByteArray(6000, 'n')), EFCreateError);
    }
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), old);
    // QDir::Hidden is included, so a side file left by the failed write would also appear here.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"log.rtf"});
}

TEST(SaveDialog, TheToolkitDialogIsSetUpAndItsChoiceTaken)
{
    QTemporaryDir dir;
    // An owner widget for the dialog, which is never shown itself.
    QWidget owner;
    TSaveDialog dialog(&owner);
    dialog.SetTitle(QStringLiteral("Записать результати анализа"));
    dialog.SetFilter(QStringLiteral("wri|*.wri|All|*.*"));
    dialog.SetDefaultExt(QStringLiteral("txt"));
    dialog.SetFileName(dir.filePath(QStringLiteral("Q24T01234")));

    QString title, suffix, selected;
    QStringList filters;
    bool confirmsOverwrite = true;
    int attempts = 0;
    // Execute blocks in the dialog's own event loop, so the answer runs from a timer inside it. If
    // no QFileDialog is active modal yet, it retries every 10 ms up to 200 times, about two
    // seconds. std::function lets the lambda reschedule itself.
    std::function<void()> answer = [&] {
        auto *d = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
        if (!d) {
            if (++attempts < 200)
                QTimer::singleShot(10, answer);
            return;
        }
        title = d->windowTitle();
        filters = d->nameFilters();
        suffix = d->defaultSuffix();
        confirmsOverwrite = !d->testOption(QFileDialog::DontConfirmOverwrite);
        // Taken before selectFile, so it holds the name the dialog opened with.
        selected = d->selectedFiles().value(0);
        d->selectFile(dir.filePath(QStringLiteral("chosen")));
        // accept is invoked as a slot, from inside the dialog's event loop.
        QMetaObject::invokeMethod(d, "accept");
    };
    QTimer::singleShot(0, answer);
    ASSERT_TRUE(dialog.Execute());
    EXPECT_EQ(title, QStringLiteral("Записать результати анализа"));
    // Each "caption|pattern" pair of the filter becomes one name filter of the form "caption
    // (pattern)".
    EXPECT_EQ(filters, (QStringList{QStringLiteral("wri (*.wri)"), QStringLiteral("All (*.*)")}));
    EXPECT_EQ(suffix, QStringLiteral("txt"));
    EXPECT_FALSE(confirmsOverwrite);
    // Compared by base name, since the dialog may show the name with a suffix added.
    EXPECT_EQ(QFileInfo(selected).completeBaseName(), QStringLiteral("Q24T01234"));
    // "chosen" has no extension, so the default "txt" is added to the returned name.
    EXPECT_EQ(dialog.FileName(), dir.filePath(QStringLiteral("chosen.txt")));
}

// ------------------------------------------------------------------ pages

TEST_F(ResultsTest, PagesSwitchAndShowOneAtATime)
{
    auto &ui = w->Controls();
    // One digit per page, 1 when visible: "010" means only TabControl2 is shown.
    auto page = [&] {
        return QString("%1%2%3")
            .arg(ui.TabControl1->isVisible())
            .arg(ui.TabControl2->isVisible())
            .arg(ui.TabControl3->isVisible());
    };
    ASSERT_EQ(page(), "100");

    Click("SpeedButton11");
    EXPECT_EQ(page(), "010");
    EXPECT_TRUE(ui.SpeedButton12->isVisible());
    EXPECT_TRUE(ui.ExpertMode->isVisible());
    EXPECT_TRUE(ui.SpeedButton11->isHidden());
    EXPECT_FALSE(ui.SpeedButton11->isDown());
    EXPECT_EQ(ui.GroupBox1->title(), " TS/A Q24");
    EXPECT_EQ(ui.GroupBox3->title(), " TS/B Q24");
    EXPECT_EQ(ui.GroupBox5->title(), " TS/C Q24");

    Click("ExpertMode");
    EXPECT_EQ(page(), "001");
    EXPECT_FALSE(ui.ExpertMode->isDown());
    EXPECT_TRUE(ui.GroupBox7->isVisible());

    // ContinuationSelected 1 switches the group titles from A/B/C to D/E/F when returning to the
    // results page.
    w->Data().ContinuationSelected = 1;
    Click("SpeedButton1"); // "Закрыть режим "Эксперт""
    EXPECT_EQ(page(), "010");
    EXPECT_FALSE(ui.SpeedButton1->isDown());
    EXPECT_EQ(ui.GroupBox1->title(), " TS/D Q24");
    EXPECT_EQ(ui.GroupBox3->title(), " TS/E Q24");
    EXPECT_EQ(ui.GroupBox5->title(), " TS/F Q24");

    Click("SpeedButton12");
    EXPECT_EQ(page(), "100");
    EXPECT_TRUE(ui.SpeedButton11->isVisible());
    EXPECT_TRUE(ui.SpeedButton12->isHidden());
    EXPECT_TRUE(ui.ExpertMode->isHidden());

    w->Data().ContinuationSelected = 0;
    Click("SpeedButton11");
    EXPECT_EQ(page(), "010");
    EXPECT_EQ(ui.GroupBox1->title(), " TS/A Q24");

    // Coefficient determination ends on the results page from whichever page it was started,
    // also when it finds too little data.
    for (const char *from : {"ExpertMode", "SpeedButton12"}) {
        SCOPED_TRACE(from);
        Click(from);
        ASSERT_NE(page(), "010");
        // The handler is called directly, right after switching away from the results page. The
        // check that follows shows that the determination itself brought the window back.
        platform::RunGuarded([&] { w->BitBtn11Click(); });
        EXPECT_EQ(page(), "010");
    }
}

// ------------------------------------------------------------------ manual entry

TEST_F(ResultsTest, ManualEntrySwitchIsOneWayAndUnlocksFieldsAndResistanceGroups)
{
    auto &ui = w->Controls();
    // Locked fields are read-only, not disabled: they stay readable in their colours.
    auto fieldsEditable = [&] {
        int n = 0;
        // Three groups of six sources, 18 fields in all, each checked for being enabled as well as
        // counted.
        for (int source : {1, 2, 3, 4, 5, 6, 11, 12, 13, 14, 15, 16, 21, 22, 23, 24, 25, 26}) {
            EXPECT_TRUE(w->CoefficientField(source)->isEnabled()) << source;
            n += !w->CoefficientField(source)->isReadOnly();
        }
        return n;
    };
    auto pointsEditable = [&] {
        int n = 0;
        for (QGroupBox *g : {ui.GroupBox8, ui.GroupBox11, ui.GroupBox12}) {
            EXPECT_TRUE(g->isEnabled());
            for (QLineEdit *f : g->findChildren<QLineEdit *>())
                n += !f->isReadOnly();
        }
        return n;
    };
    // At start every coefficient field and every point field is read-only.
    EXPECT_EQ(fieldsEditable(), 0);
    EXPECT_EQ(pointsEditable(), 0);

    // A key that reaches a locked field neither types nor marks the field as edited.
    ui.A_1_test->setText(QStringLiteral("3,970794E-3"));
    // A modifier key alone, then a digit: neither may change the text.
    QTest::keyClick(ui.A_1_test, Qt::Key_Shift);
    QTest::keyClicks(ui.A_1_test, QStringLiteral("7"));
    EXPECT_EQ(ui.A_1_test->text(), QStringLiteral("3,970794E-3"));
    // ColumnEdited[1] stays 0: the locked field is not marked as edited.
    EXPECT_EQ(w->Data().ColumnEdited[1], 0);
    EXPECT_EQ(TTEST::FontColor(ui.A_1_test), WindowColours::Teal);

    // CheckBox2 is reached through the results page and then the expert page.
    Click("SpeedButton11");
    Click("ExpertMode");
    Click("CheckBox2");
    EXPECT_TRUE(ui.CheckBox2->isChecked());
    // Disabled once checked, which makes the switch one-way.
    EXPECT_FALSE(ui.CheckBox2->isEnabled());
    EXPECT_EQ(fieldsEditable(), 18);
    // 18 line edits across the three group boxes become editable.
    EXPECT_EQ(pointsEditable(), 18);

    Click("CheckBox2"); // greyed out: the click changes nothing
    EXPECT_TRUE(ui.CheckBox2->isChecked());
    EXPECT_EQ(fieldsEditable(), 18);

    // Typing now reaches the fields.
    ui.R0_1_test->clear();
    QTest::keyClicks(ui.R0_1_test, QStringLiteral("100,5"));
    EXPECT_EQ(ui.R0_1_test->text(), QStringLiteral("100,5"));
    // Typing into the field now sets ColumnEdited[1].
    EXPECT_EQ(w->Data().ColumnEdited[1], 1);
}

} // namespace
