// The main window's metrology handlers: coefficient determination, module selection, the
// verification run and the marking of edited coefficient fields. They read the window's fields
// and calibration data, call metrology/ and show what it returns.
#include "app/Main_calorvexq24.h"

#include "components/Editdigital.h"
#include "metrology/ModuleSelection.h"
#include "platform/ExceptionBox.h"

#include <QElapsedTimer>
#include <QTimer>
#include <algorithm>

namespace {

using metrology::CoefField;

// The length of one tick of the verification run, log included, and the 1 ms timer between
// ticks: the window answers within a few ms while a run writes.
constexpr std::chrono::nanoseconds RunTickTarget() { return std::chrono::milliseconds(3); }

// The resistance fields of the reference points, [point][thermometer].
const char *const ReferenceFields[3][6] = {
    {"DataT01", "DATAT02", "DATAT03", "DATAT04", "DATAT05", "DATAT06"},
    {"DataT11", "DataT12", "DataT13", "DataT14", "DataT15", "DataT16"},
    {"DataT21", "DataT22", "DataT23", "DataT24", "DataT25", "DataT26"},
};

// The item of a combo box its text names, -1 when the text was typed over (an editable box
// keeps its current index while the operator types).
int ItemIndexOf(const QComboBox *box)
{
    const int index = box->currentIndex();
    return index >= 0 && box->itemText(index) == box->currentText() ? index : box->findText(box->currentText());
}

} // namespace

void TTEST::ConnectMetrology()
{
    metrology_ = std::make_unique<MetrologyBridge>(*this);

    connect(ui->BitBtn11, &QAbstractButton::clicked, this, platform::Guarded([this] { BitBtn11Click(); }));
    connect(ui->BitBtn36, &QAbstractButton::clicked, this, platform::Guarded([this] { BitBtn36Click(); }));
    connect(ui->BitBtn37, &QAbstractButton::clicked, this, platform::Guarded([this] { BitBtn37Click(); }));
    connect(ui->SpeedButton11, &QAbstractButton::clicked, this, platform::Guarded([this] { SpeedButton11Click(); }));
    connect(Timer3, &QTimer::timeout, this, platform::Guarded([this] { Timer3Timer(); }));
    // A pick by the operator, never the list being rebuilt: a change made by the program itself
    // selects nothing.
    connect(ui->SelectModule, &QComboBox::activated, this, platform::Guarded([this] { SelectModuleChange(); }));
    // Typed text is never a module entry of its own.
    ui->SelectModule->setInsertPolicy(QComboBox::NoInsert);

    using KeyDown = void (TTEST::*)(int, Qt::KeyboardModifiers);
    using KeyPress = void (TTEST::*)(QChar &);
    const struct {
        int source;
        KeyDown down;
        KeyPress press;
    } keys[] = {
        {1, &TTEST::R0_0_Q24KeyDown, &TTEST::R0_0_Q24KeyPress},
        {2, &TTEST::A_0_Q24KeyDown, &TTEST::A_0_Q24KeyPress},
        {3, &TTEST::B_0_Q24KeyDown, &TTEST::B_0_Q24KeyPress},
        {4, &TTEST::R0_0_testKeyDown, &TTEST::R0_0_testKeyPress},
        {5, &TTEST::A_0_testKeyDown, &TTEST::A_0_testKeyPress},
        {6, &TTEST::B_0_testKeyDown, &TTEST::B_0_testKeyPress},
        {11, &TTEST::R0_1_Q24KeyDown, &TTEST::R0_1_Q24KeyPress},
        {12, &TTEST::A_1_Q24KeyDown, &TTEST::A_1_Q24KeyPress},
        {13, &TTEST::B_1_Q24KeyDown, &TTEST::B_1_Q24KeyPress},
        {14, &TTEST::R0_1_testKeyDown, &TTEST::R0_1_testKeyPress},
        {15, &TTEST::A_1_testKeyDown, &TTEST::A_1_testKeyPress},
        {16, &TTEST::B_1_testKeyDown, &TTEST::B_1_testKeyPress},
        {21, &TTEST::R0_2_Q24KeyDown, &TTEST::R0_2_Q24KeyPress},
        {22, &TTEST::A_2_Q24KeyDown, &TTEST::A_2_Q24KeyPress},
        {23, &TTEST::B_2_Q24KeyDown, &TTEST::B_2_Q24KeyPress},
        {24, &TTEST::R0_2_testKeyDown, &TTEST::R0_2_testKeyPress},
        {25, &TTEST::A_2_testKeyDown, &TTEST::A_2_testKeyPress},
        {26, &TTEST::B_2_testKeyDown, &TTEST::B_2_testKeyPress},
    };
    for (const auto &k : keys) {
        auto *field = static_cast<TEditDigital *>(CoefficientField(k.source));
        // The field itself runs these under its guard. Until manual entry is allowed the field is
        // only read-only (so its colour shows), and a key that reaches it must not mark it edited.
        field->OnKeyDown = [this, field, down = k.down](int key, Qt::KeyboardModifiers m) {
            if (!field->isReadOnly())
                (this->*down)(key, m);
        };
        field->OnKeyPress = [this, field, press = k.press](QChar &key) {
            if (!field->isReadOnly())
                (this->*press)(key);
        };
    }
}

// ---------------------------------------------------------------- coefficient fields

void TTEST::MarkEdited(int source)
{
    SetFontColor(CoefficientField(source), WindowColours::Red);
    Calibration.ColumnEdited[source / 10] = 1;
}

void TTEST::R0_0_Q24KeyDown(int, Qt::KeyboardModifiers) { MarkEdited(1); }
void TTEST::R0_0_Q24KeyPress(QChar &) { MarkEdited(1); }
void TTEST::A_0_Q24KeyDown(int, Qt::KeyboardModifiers) { MarkEdited(2); }
void TTEST::A_0_Q24KeyPress(QChar &) { MarkEdited(2); }
void TTEST::B_0_Q24KeyDown(int, Qt::KeyboardModifiers) { MarkEdited(3); }
void TTEST::B_0_Q24KeyPress(QChar &) { MarkEdited(3); }
void TTEST::R0_0_testKeyDown(int, Qt::KeyboardModifiers) { MarkEdited(4); }
void TTEST::R0_0_testKeyPress(QChar &) { MarkEdited(4); }
void TTEST::A_0_testKeyDown(int, Qt::KeyboardModifiers) { MarkEdited(5); }
void TTEST::A_0_testKeyPress(QChar &) { MarkEdited(5); }
void TTEST::B_0_testKeyDown(int, Qt::KeyboardModifiers) { MarkEdited(6); }
void TTEST::B_0_testKeyPress(QChar &) { MarkEdited(6); }
void TTEST::R0_1_Q24KeyDown(int, Qt::KeyboardModifiers) { MarkEdited(11); }
void TTEST::R0_1_Q24KeyPress(QChar &) { MarkEdited(11); }
void TTEST::A_1_Q24KeyDown(int, Qt::KeyboardModifiers) { MarkEdited(12); }
void TTEST::A_1_Q24KeyPress(QChar &) { MarkEdited(12); }
void TTEST::B_1_Q24KeyDown(int, Qt::KeyboardModifiers) { MarkEdited(13); }
void TTEST::B_1_Q24KeyPress(QChar &) { MarkEdited(13); }
void TTEST::R0_1_testKeyDown(int, Qt::KeyboardModifiers) { MarkEdited(14); }
void TTEST::R0_1_testKeyPress(QChar &) { MarkEdited(14); }
void TTEST::A_1_testKeyDown(int, Qt::KeyboardModifiers) { MarkEdited(15); }
void TTEST::A_1_testKeyPress(QChar &) { MarkEdited(15); }
void TTEST::B_1_testKeyDown(int, Qt::KeyboardModifiers) { MarkEdited(16); }
void TTEST::B_1_testKeyPress(QChar &) { MarkEdited(16); }
void TTEST::R0_2_Q24KeyDown(int, Qt::KeyboardModifiers) { MarkEdited(21); }
void TTEST::R0_2_Q24KeyPress(QChar &) { MarkEdited(21); }
void TTEST::A_2_Q24KeyDown(int, Qt::KeyboardModifiers) { MarkEdited(22); }
void TTEST::A_2_Q24KeyPress(QChar &) { MarkEdited(22); }
void TTEST::B_2_Q24KeyDown(int, Qt::KeyboardModifiers) { MarkEdited(23); }
void TTEST::B_2_Q24KeyPress(QChar &) { MarkEdited(23); }
void TTEST::R0_2_testKeyDown(int, Qt::KeyboardModifiers) { MarkEdited(24); }
void TTEST::R0_2_testKeyPress(QChar &) { MarkEdited(24); }
void TTEST::A_2_testKeyDown(int, Qt::KeyboardModifiers) { MarkEdited(25); }
void TTEST::A_2_testKeyPress(QChar &) { MarkEdited(25); }
void TTEST::B_2_testKeyDown(int, Qt::KeyboardModifiers) { MarkEdited(26); }
void TTEST::B_2_testKeyPress(QChar &) { MarkEdited(26); }

// ---------------------------------------------------------------- log hand-over

void TTEST::WithMetrologyLog(const std::function<void()> &work)
{
    metrology_->sink.BeginBatch();
    try {
        work();
    } catch (...) {
        metrology_->sink.EndBatch();
        throw;
    }
    metrology_->sink.EndBatch();
}

metrology::ReportContext TTEST::MetrologyContext() const
{
    metrology::ReportContext ctx;
    for (int k = 0; k < CalibrationData::ThermometerCount; ++k)
        ctx.module[k] = {Calibration.ModuleR0[k], Calibration.ModuleA[k], Calibration.ModuleB[k]};
    ctx.continuationSelected = Calibration.ContinuationSelected;
    ctx.versionText = ui->ComboBox5->currentText();
    return ctx;
}

// ---------------------------------------------------------------- coefficient determination

void TTEST::BitBtn11Click()
{
    Calibration.ColumnEdited.fill(0);
    for (int column = 0; column < 3; ++column)
        for (int row = 1; row <= 6; ++row)
            SetFontColor(CoefficientField(10 * column + row), row <= 3 ? WindowColours::Navy : WindowColours::Teal);

    if (ItemIndexOf(ui->SelectModule) < 0) {
        Calibration.SelectedChannel = metrology::ChannelsFromButtons(
            Calibration.SelectedChannel, {ui->T1S->isChecked(), ui->T2S->isChecked(), ui->T3S->isChecked()});
    }
    if (metrology::ChooseMethod(ui->T2_Etalon->text()) == metrology::DeterminationMethod::Periodic)
        BitBtn32Click();
    else
        BitBtn33Click();
    SpeedButton11Click();
}

namespace {

metrology::ReferenceTexts ReadReferenceTexts(const TTEST &window, const Ui::TTEST &ui)
{
    metrology::ReferenceTexts in;
    in.temperature = {ui.T0_Etalon->text(), ui.T1_Etalon->text(), ui.T2_Etalon->text()};
    for (int point = 0; point < 3; ++point)
        for (int k = 0; k < 6; ++k)
            in.resistance[point][k] = window.findChild<QLineEdit *>(ReferenceFields[point][k])->text();
    return in;
}

} // namespace

void TTEST::BitBtn33Click()
{
    WithMetrologyLog([this] {
        metrology_->determination.Primary(ReadReferenceTexts(*this, *ui), Calibration.SelectedChannel,
                                          MetrologyContext());
    });
}

void TTEST::BitBtn32Click()
{
    WithMetrologyLog([this] {
        metrology_->determination.Periodic(ReadReferenceTexts(*this, *ui), Calibration.SelectedChannel,
                                           MetrologyContext());
    });
}

// ---------------------------------------------------------------- module selection

void TTEST::SelectModuleChange()
{
    WithMetrologyLog([this] {
        const auto result = metrology::SelectModuleEntry(Calibration.ModuleImage, Calibration.EntryKinds,
                                                         ItemIndexOf(ui->SelectModule),
                                                         ui->SelectModule->currentText(), metrology_->determination,
                                                         metrology_->log, MetrologyContext());
        if (!result)
            return; // typed text that names no entry
        Calibration.SelectedChannel = result->selected;
        Calibration.DeltaDetailLines = result->deltaDetailLines;
        Calibration.ContinuationSelected = result->continuationSelected;
    });
}

// ---------------------------------------------------------------- verification run

metrology::ReportSettings TTEST::RunSettings() const
{
    return {ui->ViewAll->isChecked(), Calibration.DeltaDetailLines};
}

void TTEST::ShowRunState()
{
    const metrology::VerificationRun &run = metrology_->run;
    ui->ProgressBar1->setMaximum(run.ProgressMaximum());
    ui->ProgressBar1->setValue(run.ProgressPosition());
    // The log takes no input while a run writes into it; it stays visible and keeps growing.
    ui->RichEdit1->setEnabled(!run.Running());
    if (run.Running() != Timer3->isActive())
        run.Running() ? Timer3->start() : Timer3->stop();
}

void TTEST::BitBtn36Click()
{
    // How long the panel takes for a tick's lines is learnt from the first ticks: they start
    // with half the time for the arithmetic.
    metrology_->run.SetTickBudget(RunTickTarget() / 2);
    const metrology::RunHeader header{ui->SerialMain->text(), ui->SelectModule->currentText(),
                                      ui->ComboBox5->currentText(), ItemIndexOf(ui->ComboBox5),
                                      Calibration.ContinuationSelected};
    try {
        WithMetrologyLog([&] { metrology_->run.Start(header); });
    } catch (...) {
        ShowRunState();
        throw;
    }
    ShowRunState();
}

void TTEST::Timer3Timer()
{
    // A tick, log included, stays near a fixed length: the arithmetic gets the share of it that
    // it had in the last tick, and the panel's insertion of the lines the rest.
    QElapsedTimer clock;
    clock.start();
    metrology_->sink.BeginBatch();
    qint64 arithmetic = 0;
    try {
        metrology_->run.Tick(RunSettings());
        arithmetic = clock.nsecsElapsed();
    } catch (...) {
        metrology_->sink.EndBatch();
        throw;
    }
    metrology_->sink.EndBatch();
    const qint64 whole = clock.nsecsElapsed();
    using std::chrono::nanoseconds;
    const nanoseconds target = RunTickTarget();
    if (whole > 0 && arithmetic > 0) {
        const auto share = nanoseconds(target.count() * arithmetic / whole);
        metrology_->run.SetTickBudget(std::clamp(share, nanoseconds(target / 8), nanoseconds(target)));
    }
    ShowRunState();
}

void TTEST::BitBtn37Click()
{
    WithMetrologyLog([this] { metrology_->run.EvaluatePair(RunSettings()); });
}

// ---------------------------------------------------------------- pages

void TTEST::SpeedButton11Click()
{
    const bool continuation = Calibration.ContinuationSelected == 1;
    ui->GroupBox1->setTitle(continuation ? " TS/D Q24" : " TS/A Q24");
    ui->GroupBox3->setTitle(continuation ? " TS/E Q24" : " TS/B Q24");
    ui->GroupBox5->setTitle(continuation ? " TS/F Q24" : " TS/C Q24");

    ShowPage(ui->TabControl2);

    ui->SpeedButton12->show();
    ui->ExpertMode->show();
    ui->SpeedButton11->hide();
    ui->SpeedButton11->setChecked(false);
    ui->SpeedButton1->setChecked(false);
    update();
}
