// The protocol controls on the results page: the verdict table a finished run fills, the
// "Протокол" button beside "Запись" and what its actions write, driven through the window.
#include "app/Main_calorvexq24.h"
#include "app/ProtocolPanel.h"
#include "platform/ExceptionBox.h"
#include "report/Chart.h"
#include "report/VerdictCharts.h"
#include "tests/common/WaitFor.h"

#include <QAction>
#include <QDialog>
#include <QFile>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QTimer>
#include <QPrintPreviewDialog>
#include <QPrintPreviewWidget>
#include <QApplication>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// A new shown window for each test, sized large enough that the chart check below can find a width
// of at least 400.
class ProtocolPanelTest : public ::testing::Test {
protected:
    ProtocolPanelTest()
    {
        w = std::make_unique<TTEST>(nullptr, dir.path());
        w->resize(900, 760);
        w->show();
        // Looked up by object name; the first test asserts all three were found.
        panel = w->findChild<ProtocolPanel *>("ProtocolPanel");
        table = w->findChild<QTableWidget *>("VerdictTable");
        button = w->findChild<QPushButton *>("BitBtnProtocol");
    }

    Ui::TTEST &ui() { return w->Controls(); }

    // Column A fails version S (0,153 at 170), B and C equal their module sets.
    void RunThreeColumns()
    {
        const char *nominal[] = {"1000,0000", "3,970000E-3", "-5,775000E-7"};
        const char *failing[] = {"1,00000000000000E+03", "3,97357621859674E-03", "-5,78540905010887E-07"};
        for (int column = 0; column < 3; ++column)
            for (int row = 0; row < 3; ++row) {
                w->CoefficientField(10 * column + row + 1)->setText(nominal[row]);
                w->CoefficientField(10 * column + row + 4)->setText(column == 0 ? failing[row] : nominal[row]);
            }
        ui().SerialMain->setText("01234");
        ui().ComboBox5->setCurrentIndex(0);
        w->SpeedButton11Click(); // the results page
        QTest::mouseClick(ui().BitBtn36, Qt::LeftButton);
        ASSERT_TRUE(WaitFor([&] { return !w->Verification().Running(); }, 60000));
    }

    // Stands in for the panel's file dialog. It records the name the panel proposes in suggested_
    // and answers with a path in the temporary directory. Each call overwrites suggested_.
    QString SaveWith(QAction *action, const QString &name)
    {
        const QString path = dir.filePath(name);
        panel->AskSavePath = [&](const QString &suggested, const QString &) {
            suggested_ = suggested;
            return path;
        };
        action->trigger();
        return path;
    }

    QTemporaryDir dir;
    platform::ScopedExceptionReporter reporter{[this](const QString &m) { box << m; }};
    QStringList box;
    std::unique_ptr<TTEST> w;
    ProtocolPanel *panel = nullptr;
    QTableWidget *table = nullptr;
    QPushButton *button = nullptr;
    QString suggested_;
};

TEST_F(ProtocolPanelTest, ButtonSitsBesideWriteAndWaitsForAResult)
{
    ASSERT_TRUE(panel && table && button);
    // Directly after "Запись" in the same row.
    QLayout *holder = nullptr;
    // Searches every layout under the button's parent for the one holding "Запись", keeping the
    // last match.
    for (QLayout *l : ui().BitBtn39->parentWidget()->findChildren<QLayout *>())
        if (l->indexOf(ui().BitBtn39) >= 0)
            holder = l;
    ASSERT_NE(holder, nullptr);
    EXPECT_EQ(holder->indexOf(button), holder->indexOf(ui().BitBtn39) + 1);
    EXPECT_EQ(button->text(), "Протокол");
    EXPECT_FALSE(button->isEnabled());
    EXPECT_FALSE(table->isVisible());
    // The operator field starts with the login name, which must not be empty.
    EXPECT_EQ(w->findChild<QLineEdit *>("OperatorName")->text(), ProtocolPanel::LoginName());
    EXPECT_FALSE(ProtocolPanel::LoginName().isEmpty());
}

TEST_F(ProtocolPanelTest, AFinishedRunFillsTheVerdictTableWithWordsAndColours)
{
    RunThreeColumns();
    EXPECT_TRUE(box.isEmpty()) << box.join('\n').toStdString();
    EXPECT_TRUE(button->isEnabled());
    ASSERT_TRUE(table->isVisible());
    // Three column rows, then the pairs of column A with B and with C.
    ASSERT_EQ(table->rowCount(), 5);
    const struct {
        const char *label, *max;
        bool pass;
    } rows[] = {{"TS/A", "0,153", false}, {"TS/B", "0,000", true}, {"TS/C", "0,000", true},
                {"TS/A - TS/B", "0,153", false}, {"TS/A - TS/C", "0,153", false}};
    for (int r = 0; r < 5; ++r) {
        SCOPED_TRACE(rows[r].label);
        EXPECT_EQ(table->item(r, 0)->text(), rows[r].label);
        EXPECT_EQ(table->item(r, 1)->text(), rows[r].max);
        const QTableWidgetItem *verdict = table->item(r, 4);
        // "не годен" does not begin with "годен", so the next check makes sure the verdict is one
        // of the two words.
        EXPECT_EQ(verdict->text().startsWith("не годен"), !rows[r].pass) << verdict->text().toStdString();
        EXPECT_TRUE(verdict->text().startsWith("годен") || verdict->text().startsWith("не годен"));
        EXPECT_EQ(verdict->background().color(), rows[r].pass ? QColor(200, 240, 200) : QColor(255, 205, 205));
    }

    // The screenshot goes to CALORVEX_SCREENSHOT_DIR if it is set, otherwise to the temporary
    // directory.
    const QString shot = qEnvironmentVariable("CALORVEX_SCREENSHOT_DIR", dir.path()) + "/results-page.png";
    EXPECT_TRUE(w->grab().save(shot));

    // A restart empties the table until the new run finishes.
    QTest::mouseClick(ui().BitBtn36, Qt::LeftButton);
    EXPECT_FALSE(button->isEnabled());
    EXPECT_FALSE(table->isVisible());
    ASSERT_TRUE(WaitFor([&] { return !w->Verification().Running(); }, 60000));
    EXPECT_EQ(table->rowCount(), 5);
}

TEST_F(ProtocolPanelTest, ActionsWriteTheProtocolAndTheExports)
{
    RunThreeColumns();
    w->findChild<QLineEdit *>("OperatorName")->setText("Сидоров");

    const QString pdf = SaveWith(w->findChild<QAction *>("ProtocolSavePdf"), "protocol.pdf");
    // The proposed name begins with "Q24T", then the serial, then '#'.
    EXPECT_TRUE(suggested_.startsWith("Q24T01234#")) << suggested_.toStdString();
    EXPECT_TRUE(suggested_.endsWith(".pdf"));
    QProcess text;
    // pdftotext writes the extracted text to standard output when the output file is "-".
    text.start("pdftotext", {pdf, "-"});
    ASSERT_TRUE(text.waitForFinished(60000));
    const QString words = QString::fromUtf8(text.readAllStandardOutput());
    EXPECT_TRUE(words.contains("Сидоров"));
    EXPECT_TRUE(words.contains("01234"));
    EXPECT_TRUE(words.contains("TS исп. S"));
    EXPECT_TRUE(words.contains("Поверка завершена")); // the log appendix

    const QString csv = SaveWith(w->findChild<QAction *>("ProtocolExportCsv"), "scan.csv");
    EXPECT_TRUE(suggested_.endsWith(".csv"));
    // The pair export is written beside the chosen file, with "_pairs" added to its base name.
    QFile columns(csv), pairs(dir.filePath("scan_pairs.csv"));
    ASSERT_TRUE(columns.open(QIODevice::ReadOnly));
    ASSERT_TRUE(pairs.open(QIODevice::ReadOnly));
    // Lines in the column export end in CRLF, and the CRLF count is checked.
    EXPECT_EQ(columns.readAll().count("\r\n"), 202);
    EXPECT_TRUE(pairs.readLine().startsWith("pair,tA,t2,d,error,limit"));

    const QString json = SaveWith(w->findChild<QAction *>("ProtocolExportJson"), "scan.json");
    QFile file(json);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // Column A fails, so the whole result is marked as not passed.
    EXPECT_TRUE(file.readAll().contains("\"passed\": false"));

    // The charts on screen, drawn by the same routine as in the PDF.
    w->findChild<QAction *>("ProtocolShowCharts")->trigger();
    auto *dialog = w->findChild<QDialog *>("ProtocolChartsDialog");
    ASSERT_NE(dialog, nullptr);
    const auto charts = dialog->findChildren<report::ChartWidget *>();
    ASSERT_EQ(charts.size(), 3);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog));
    // The first tab, shown: the absolute errors.
    auto *shown = dialog->findChild<QTabWidget *>()->currentWidget();
    auto *chart = qobject_cast<report::ChartWidget *>(shown);
    ASSERT_NE(chart, nullptr);
    ASSERT_EQ(chart->Spec().title, "Абсолютная погрешность термометров");
    ASSERT_GE(chart->width(), 400);
    const QImage image = chart->grab().toImage();
    // Counts strongly blue pixels to show that column A's curve was drawn, not just the frame.
    int blue = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
        {
            // Column A's curve, antialiased over white or over the green band.
            const QColor c = image.pixelColor(x, y);
            blue += c.blue() > 150 && c.red() < 90 && c.green() < 140;
        }
    EXPECT_GT(blue, 50);
    const QString shot = qEnvironmentVariable("CALORVEX_SCREENSHOT_DIR", dir.path()) + "/charts.png";
    EXPECT_TRUE(dialog->grab().save(shot));
    dialog->close();

    // Printing goes through a preview of the same pages.
    int previewPages = -1;
    // Printing opens a modal preview that runs its own event loop. The zero-delay timer fires
    // inside that loop, reads the page count from the preview widget and rejects the dialog, so
    // trigger() returns.
    QTimer::singleShot(0, w.get(), [&] {
        auto *preview = qobject_cast<QPrintPreviewDialog *>(QApplication::activeModalWidget());
        if (!preview)
            return;
        auto *pages = preview->findChild<QPrintPreviewWidget *>();
        if (pages) {
            pages->updatePreview();
            previewPages = pages->pageCount();
        }
        preview->reject();
    });
    w->findChild<QAction *>("ProtocolPrint")->trigger();
    EXPECT_EQ(previewPages, 5);

    // A folder that does not exist: the toolkit's file-creation error, shown in the box.
    SaveWith(w->findChild<QAction *>("ProtocolSavePdf"), "missing/protocol.pdf");
    ASSERT_EQ(box.size(), 1);
    EXPECT_TRUE(box[0].startsWith("Cannot create file")) << box[0].toStdString();
}

} // namespace
