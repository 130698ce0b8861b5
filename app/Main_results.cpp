// TTEST: the results file, the log clearing, the page switching and the expert page.
#include "app/Main_calorvexq24.h"
#include "app/RichEditFile.h"
#include "metrology/NumberFormats.h"
#include "metrology/ResistanceModel.h"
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
    connect(ui->BitBtn1, &QAbstractButton::clicked, this, platform::Guarded([this] { BitBtn1Click(); }));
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
    ShowPage(ui->TabControl1);
    ui->SpeedButton12->hide();
    ui->ExpertMode->hide();
    ui->SpeedButton11->show();
    update();
}

void TTEST::ExpertModeClick()
{
    ui->ExpertMode->setDown(false);
    ShowPage(ui->TabControl3);
    update();
}

// ---------------------------------------------------------------- manual entry

void TTEST::CheckBox2Click()
{
    const bool allowed = ui->CheckBox2->isChecked();
    if (!allowed)
        return;
    ui->CheckBox2->setEnabled(false); // no way back while the window lives
    // Until now the fields were read-only rather than disabled, so their colours stayed visible.
    for (int column = 0; column < CalibrationData::ColumnCount; ++column)
        for (int row = 1; row <= 6; ++row)
            CoefficientField(10 * column + row)->setReadOnly(false);
    for (QGroupBox *group : {ui->GroupBox8, ui->GroupBox11, ui->GroupBox12})
        for (QLineEdit *field : group->findChildren<QLineEdit *>())
            field->setReadOnly(false);
}

// ---------------------------------------------------------------- manual check

// Each column: with experimental coefficients, the module set's R at the typed temperature,
// the temperature the experimental set gives that R, and the error; with module coefficients
// only, R alone. Every text of a column is read before anything of it is shown, so a text that
// is not a number stops the check with the columns before it done and its own untouched.
//
// The check works on a table of its own: clearing the verification run's table, as a run's
// start does, would pull the coefficients from under a run in progress.
void TTEST::BitBtn1Click()
{
    TEditDigital *const checkTemperature[] = {ui->Ttest_in_0, ui->Ttest_in_1, ui->Ttest_in_2};
    TEditDigital *const resistance[] = {ui->dRtest_0, ui->dRtest_1, ui->dRtest_2};
    TEditDigital *const computed[] = {ui->Ttestout_0, ui->Ttestout_1, ui->Ttestout_2};
    TEditDigital *const error[] = {ui->Abs_pogr_0, ui->Abs_pogr_1, ui->Abs_pogr_2};

    metrology::VerificationTable table;
    table.Clear();
    for (int column = 0; column < CalibrationData::ColumnCount; ++column) {
        auto field = [&](int row) { return CoefficientField(10 * column + row); };
        auto read = [&](int row) { return platform::StrToFloat(field(row)->text()); };
        if (!field(4)->text().isEmpty()) {
            metrology::ColumnSets &sets = table[column];
            sets.module = {read(1), read(2), read(3)};
            sets.experimental = {read(4), read(5), read(6)};
            const double t = platform::StrToFloat(checkTemperature[column]->text());
            const metrology::PointResult point = table.EvaluateColumn(column, t);
            resistance[column]->setText(metrology::FormatResistance(point.R));
            computed[column]->setText(metrology::FormatComputedTemperature(point.tCalc));
            error[column]->setText(metrology::FormatError(point.error));
        } else if (!field(1)->text().isEmpty()) {
            metrology::ColumnSets &sets = table[column];
            sets.module = {read(1), read(2), read(3)};
            const double t = platform::StrToFloat(checkTemperature[column]->text());
            resistance[column]->setText(metrology::FormatResistance(metrology::ResistanceAt(sets.module, t)));
        }
    }
}
