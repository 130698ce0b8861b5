// TTEST: the results file, the log clearing, the page switching and the expert page.
#include "app/Main_calorvexq24.h"
#include "app/RichEditFile.h"
#include "platform/Conversions.h"
#include "platform/ExceptionBox.h"

namespace
{

const char *const SaveTitleAtDesign = "Сохранить результат калибровки";
const char *const SaveTitle = "Записать результати анализа";
const char *const SaveFilter = "wri|*.wri|All|*.*";
const char *const SaveDefaultExt = "txt";

} // namespace

void TTEST::ConnectResultsHandlers()
{
    SaveDialog2.SetTitle(QString::fromUtf8(SaveTitleAtDesign));
    SaveDialog2.SetFilter(QString::fromLatin1(SaveFilter));
    SaveDialog2.SetDefaultExt(QString::fromLatin1(SaveDefaultExt));

    connect(ui->BitBtn39, &QAbstractButton::clicked, this, platform::Guarded([this] { BitBtn39Click(); }));
    connect(ui->BitBtn40, &QAbstractButton::clicked, this, platform::Guarded([this] { BitBtn40Click(); }));
    // "Закрыть режим "Эксперт"" goes back to the results page, like SpeedButton11.
    connect(ui->SpeedButton1, &QAbstractButton::clicked, this,
            platform::Guarded([this] { SpeedButton11Click(); }));
    connect(ui->SpeedButton12, &QAbstractButton::clicked, this,
            platform::Guarded([this] { SpeedButton12Click(); }));
    connect(ui->ExpertMode, &QAbstractButton::clicked, this,
            platform::Guarded([this] { ExpertModeClick(); }));
    // Like a check box's click event, this also follows a change made by the program.
    connect(ui->CheckBox2, &QAbstractButton::toggled, this, platform::Guarded([this] { CheckBox2Click(); }));
}

// ---------------------------------------------------------------- results file

QString TTEST::ResultsFileName() const
{
    // A locale whose short date has slashes would otherwise turn the date into folders.
    QString date = platform::ShortDateNow();
    date.replace(QLatin1Char('/'), QLatin1Char('-')).replace(QLatin1Char('\\'), QLatin1Char('-'));
    return QStringLiteral("Q24T") + ui->SerialMain->text() + QLatin1Char('#') + date;
}

void TTEST::BitBtn39Click()
{
    SaveDialog2.SetFileName(ResultsFileName());
    SaveDialog2.SetTitle(QString::fromUtf8(SaveTitle));
    if (!SaveDialog2.Execute())
        return;
    SaveRichEditToFile(*ui->RichEdit1->document(), SaveDialog2.FileName());
}

void TTEST::BitBtn40Click()
{
    ClearLog();
}

// ---------------------------------------------------------------- pages

void TTEST::SpeedButton12Click()
{
    ui->TabControl1->raise();
    ui->TabControl1->show();
    ui->TabControl2->hide();
    ui->TabControl3->hide();
    ui->SpeedButton12->hide();
    ui->ExpertMode->hide();
    ui->SpeedButton11->show();
    update();
}

void TTEST::ExpertModeClick()
{
    ui->ExpertMode->setDown(false);
    ui->TabControl3->raise();
    ui->TabControl3->show();
    ui->TabControl1->hide();
    ui->TabControl2->hide();
    update();
}

// ---------------------------------------------------------------- manual entry

void TTEST::CheckBox2Click()
{
    const bool allowed = ui->CheckBox2->isChecked();
    if (allowed)
        ui->CheckBox2->setEnabled(false); // no way back while the window lives
    for (int column = 0; column < CalibrationData::ColumnCount; ++column)
        for (int row = 1; row <= 6; ++row)
            CoefficientField(10 * column + row)->setEnabled(allowed);
    if (allowed) {
        ui->GroupBox8->setEnabled(true);
        ui->GroupBox11->setEnabled(true);
        ui->GroupBox12->setEnabled(true);
    }
}
