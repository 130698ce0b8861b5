// The main window's side of the module dialogue: it owns the device port NewDevCom1 and the link
// component VorEzoKV_R381, routes the port box, the three buttons and the link's events to the
// dialogue (dialogue/ModuleDialogue.h), and shows what the dialogue says through its controls.
#include "app/Main_calorvexq24.h"
#include "platform/ExceptionBox.h"

#include <QComboBox>
#include <QLineEdit>
#include <QSignalBlocker>
#include <QTimer>
#include <QToolButton>

namespace {

// The link component as the form places it.
constexpr int DesignTimeOut = 1500; // ms
constexpr int DesignTimePackage = 1; // ms

// The dialogue's view over the window's controls.
class TWindowDialogueView final : public TDialogueView {
public:
    explicit TWindowDialogueView(TTEST &window) : window_(window), ui_(window.Controls()) {}

    void SetStatusTone(TStatusTone tone) override
    {
        window_.SetStatusColor(tone == TStatusTone::Completion ? WindowColours::Teal : WindowColours::Black);
    }
    void SetStatusText(const QString &text) override { window_.SetStatusText(text); }
    void SetStatusDetail(const QString &text) override { window_.SetStatusDetail(text); }
    void AddPlainLine(const QString &text) override { window_.AddPlainLine(text); }

    QString FieldText(const char *name) const override { return Field(name)->text(); }
    void SetFieldText(const char *name, const QString &text) override { Field(name)->setText(text); }

    bool ThermometerDown(int thermometer) const override { return Thermometer(thermometer)->isChecked(); }
    void SetThermometerDown(int thermometer, bool down) override { Thermometer(thermometer)->setChecked(down); }

    void EnableMeasurement() override { ui_.BitBtn7->setEnabled(true); }
    void RepaintDataGroup() override { ui_.GroupBox10->update(); }

    void SetModuleListEnabled(bool enabled) override { ui_.SelectModule->setEnabled(enabled); }
    // The list is rebuilt by the program, not picked from: no selection handler runs meanwhile.
    void ClearModuleList(const QString &prompt) override
    {
        const QSignalBlocker quiet(ui_.SelectModule);
        ui_.SelectModule->clear();
        ui_.SelectModule->setCurrentIndex(-1);
        ui_.SelectModule->setEditText(prompt);
    }
    void AddModuleEntry(const QString &text) override
    {
        const QSignalBlocker quiet(ui_.SelectModule);
        const int selected = ui_.SelectModule->currentIndex();
        const QString shown = ui_.SelectModule->currentText();
        ui_.SelectModule->addItem(text); // the first item of an empty box would select itself
        ui_.SelectModule->setCurrentIndex(selected);
        ui_.SelectModule->setEditText(shown);
    }

    QString PortName() const override { return ui_.adv_port->currentText(); }
    QString TimeOutText() const override { return ui_.adv_TimeOut->text(); }

private:
    QLineEdit *Field(const char *name) const
    {
        auto *field = window_.findChild<QLineEdit *>(QLatin1String(name));
        Q_ASSERT_X(field, "TWindowDialogueView", name);
        return field;
    }
    QToolButton *Thermometer(int thermometer) const
    {
        QToolButton *const buttons[CalibrationData::ThermometerCount] = {ui_.T1S, ui_.T2S, ui_.T3S,
                                                                       ui_.T4S, ui_.T5S, ui_.T6S};
        return buttons[thermometer];
    }

    TTEST &window_;
    Ui::TTEST &ui_;
};

} // namespace

void TTEST::CreateModuleDialogue()
{
    NewDevCom1 = new TNewDevCom(this);
    NewDevCom1->setObjectName("NewDevCom1");
    NewDevCom1->SetCommNet(QStringLiteral("COM1"));
    NewDevCom1->SetBaudRate(br4800);
    NewDevCom1->SetLengthPacket(1);
    NewDevCom1->SetReceiveType(rtPacket);

    VorEzoKV_R381 = new TVorEzoKV_6x6(this);
    VorEzoKV_R381->setObjectName("VorEzoKV_R381");
    VorEzoKV_R381->SetDeviceComm(NewDevCom1);
    VorEzoKV_R381->SetTimeOut(DesignTimeOut);
    VorEzoKV_R381->SetTimePackage(DesignTimePackage);
    VorEzoKV_R381->SetReceiving_back(true);
    // The link fires its events from its timers and its reply path on the GUI thread; an
    // exception out of a handler goes to the exception box, not back into the link.
    VorEzoKV_R381->OnReceiveExecuted =
        platform::Guarded([this](int16_t Length, char *Buffer) { VorEzoKV_R381ReceiveExecuted(Length, Buffer); });
    VorEzoKV_R381->OnReceivedIDDevice =
        platform::Guarded([this](SIDDevice *IDDevice) { VorEzoKV_R381ReceivedIDDevice(IDDevice); });
    VorEzoKV_R381->OnRepetition = platform::Guarded([this](int Data) { VorEzoKV_R381Repetition(Data); });

    dialogueView_ = std::make_unique<TWindowDialogueView>(*this);
    dialogue_ = std::make_unique<TModuleDialogue>(Calibration, *VorEzoKV_R381, *NewDevCom1, *dialogueView_);
    // An unplugged module closes the port; the dialogue says so and the next connect reopens it.
    NewDevCom1->OnLineLost = platform::Guarded([this] { dialogue_->LineLost(); });

    // The port box reopens the port on what the operator does: every keystroke and every pick
    // (a pick of the same port too). Texts the window puts there itself open nothing.
    ui->adv_port->setCompleter(nullptr); // each keystroke names the port as typed
    connect(ui->adv_port->lineEdit(), &QLineEdit::textEdited, this, platform::Guarded([this] { adv_portChange(); }));
    // Return in the box reports its pick twice in one go (the return and the end of editing);
    // one pick reopens the port once.
    connect(ui->adv_port, &QComboBox::activated, this, platform::Guarded([this] {
        if (portPickPending_)
            return;
        portPickPending_ = true;
        QTimer::singleShot(0, this, [this] { portPickPending_ = false; });
        adv_portChange();
    }));
    connect(ui->BitBtn8, &QAbstractButton::clicked, this, platform::Guarded([this] { BitBtn8Click(); }));
    connect(ui->BitBtn7, &QAbstractButton::clicked, this, platform::Guarded([this] { BitBtn7Click(); }));
    connect(ui->BitBtn5, &QAbstractButton::clicked, this, platform::Guarded([this] { BitBtn5Click(); }));

    OpenPort = [this] {
        if (!startPort_.isEmpty()) {
            SetPortText(startPort_);
            startPort_.clear();
        }
        adv_portChange();
    };
    BreakOffLink = [this] {
        VorEzoKV_R381->BreakTransmit();
        if (NewDevCom1->GetOpen())
            NewDevCom1->SetOpen(false);
    };
}

int TTEST::AnswerTimeOut() const { return VorEzoKV_R381->GetTimeOut(); }

void TTEST::adv_portChange() { dialogue_->PortChange(); }
void TTEST::BitBtn8Click() { dialogue_->Connect(); }
void TTEST::BitBtn7Click() { dialogue_->Measure(); }
void TTEST::BitBtn5Click() { dialogue_->Accept(); }
void TTEST::Transf() { dialogue_->Transf(); }
void TTEST::VorEzoKV_R381ReceiveExecuted(int16_t Length, char *Buffer) { dialogue_->ReceiveExecuted(Length, Buffer); }
void TTEST::VorEzoKV_R381ReceivedIDDevice(SIDDevice *IDDevice) { dialogue_->ReceivedIDDevice(*IDDevice); }
void TTEST::VorEzoKV_R381Repetition(int Data) { dialogue_->Repetition(Data); }
