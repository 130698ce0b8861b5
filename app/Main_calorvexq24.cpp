#include "app/Main_calorvexq24.h"
#include "app/About.h"
#include "app/ContinuousPanel.h"
#include "app/ProtocolPanel.h"
#include "app/RecordsHook.h"
#include "platform/Conversions.h"
#include "platform/ExceptionBox.h"
#include "platform/SettingsLocation.h"
#include "serial/PortNames.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTimer>

namespace {

constexpr int DefaultLeft = 50;
constexpr int DefaultTop = 50;
const char *const DefaultPort = "COM1";
const char *const NoModuleText = "Выберите номер модуля";

// The form's design place; kept when the settings file is new.
constexpr int DesignLeft = 215, DesignTop = 123;

} // namespace

TTEST::TTEST(QWidget *parent, QString settingsFolder)
    : QMainWindow(parent), ui(std::make_unique<Ui::TTEST>()),
      settingsFolder_(settingsFolder.isEmpty() ? platform::TSettingsLocation::OfRunningProgram().Folder()
                                               : std::move(settingsFolder))
{
    ui->setupUi(this);
    move(DesignLeft, DesignTop); // the frame's place, as stored in the settings

    statusText_ = new QLabel(ui->Status);
    statusText_->setObjectName("StatusText");
    // A long message is cut at the window's edge rather than widening the window off the screen.
    statusText_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    ui->Status->addWidget(statusText_, 1);
    statusDetail_ = new QLabel(ui->Status);
    statusDetail_->setObjectName("StatusDetail");
    statusDetail_->setWordWrap(true);
    ui->Status->addWidget(statusDetail_, 2);

    Timer3 = new QTimer(this);
    Timer3->setObjectName("Timer3");
    Timer3->setInterval(1);
    Timer3->setTimerType(Qt::PreciseTimer);

    ApplyDesignState();
    CreateModuleDialogue();

    connect(ui->SpeedButton2, &QAbstractButton::clicked, this, platform::Guarded([this] { SpeedButton2Click(); }));
    ConnectMetrology();
    ConnectResultsHandlers();
    AttachProtocolPanel(*this);
    AttachContinuousPanel(*this);
    AttachRecordsHook(*this, settingsFolder_);
    SetUpLayout();
    resize(LayoutSize());
}

TTEST::~TTEST() = default;

QString TTEST::SettingsFilePath() const
{
    return QDir(settingsFolder_).filePath(QString::fromLatin1(SettingsFileName));
}

// What the form cannot say by itself: texts that depend on the locale, colours, formats.
void TTEST::ApplyDesignState()
{
    const QString zero = platform::FloatToStrFixed(0.0, 1); // "0,0" in a decimal-comma locale
    for (const char *name :
         {"TN1",       "TN2",       "TN3",       "TN4",       "TND1",      "TND2",      "TNI1",      "TNI2",
          "TNI3",      "TNI4",      "TNDI1",     "TNDI2",     "T0_Etalon", "T1_Etalon", "T2_Etalon", "DataT01",
          "DATAT02",   "DATAT03",   "DATAT04",   "DATAT05",   "DATAT06",   "DataT11",   "DataT12",   "DataT13",
          "DataT14",   "DataT15",   "DataT16",   "DataT21",   "DataT22",   "DataT23",   "DataT24",   "DataT25",
          "DataT26",   "Ttest_in_0", "Ttest_in_1", "Ttest_in_2"})
        findChild<QLineEdit *>(name)->setText(zero);

    for (TEditDigital *entry : {ui->Ttest_in_0, ui->Ttest_in_1, ui->Ttest_in_2})
        entry->SetDigitalType(TEditDigital::deFloat);

    // Captions of the coefficient groups in bold, their fields in plain text of their colour.
    // Only the weight is set: family and size follow the desktop's font.
    QFont bold;
    bold.setBold(true);
    QFont plain;
    plain.setBold(false);
    QGroupBox *const moduleGroups[] = {ui->GroupBox1, ui->GroupBox3, ui->GroupBox5};
    QGroupBox *const testGroups[] = {ui->GroupBox2, ui->GroupBox4, ui->GroupBox6};
    auto paintGroup = [&](QGroupBox *group, const QColor &colour) {
        group->setFont(bold);
        QPalette p = group->palette();
        p.setColor(QPalette::WindowText, colour);
        group->setPalette(p);
    };
    for (int c = 0; c < 3; ++c) {
        paintGroup(moduleGroups[c], WindowColours::Navy);
        paintGroup(testGroups[c], WindowColours::Teal);
    }
    for (int source : {1, 2, 3, 4, 5, 6, 11, 12, 13, 14, 15, 16, 21, 22, 23, 24, 25, 26}) {
        auto *field = static_cast<TEditDigital *>(CoefficientField(source));
        field->setFont(plain);
        field->SetDigitalType(TEditDigital::deFloat);
        SetFontColor(field, source % 10 <= 3 ? WindowColours::Navy : WindowColours::Teal);
    }

    // The log: read-only, on the button-face colour, 13-pixel text.
    QPalette logPalette = ui->RichEdit1->palette();
    logPalette.setColor(QPalette::Base, logPalette.color(QPalette::Button));
    ui->RichEdit1->setPalette(logPalette);
    QFont logFont = ui->RichEdit1->font();
    logFont.setPixelSize(13);
    ui->RichEdit1->setFont(logFont);

    ui->SelectModule->setEditText(QString::fromUtf8(NoModuleText));
    // The form lists COM1..COM8 and the empty item; the devices of this machine follow them.
    ui->adv_port->clear();
    ui->adv_port->addItems(PortBoxItems());
    SetPortText(QString::fromLatin1(DefaultPort));
}

// ---------------------------------------------------------------- log panel

// The colour and size rule lives in the metrology log, which every writer of the panel shares;
// the panel's part is only that nothing stays selected, so the attributes apply to what is
// inserted next.
void TTEST::SetRichEdit(int column, int mode, int small, int source)
{
    // Handing the panel a cursor scrolls it to that cursor: only done when there is a selection
    // to clear, so an operator reading further up is not pulled to the end.
    QTextCursor cursor = ui->RichEdit1->textCursor();
    if (cursor.hasSelection()) {
        cursor.clearSelection();
        ui->RichEdit1->setTextCursor(cursor);
    }
    metrology_->log.SetRichEdit(column, mode, small, source);
}

void TTEST::AddLine(const QString &text) { metrology_->log.Write(text); }

void TTEST::AddPlainLine(const QString &text)
{
    SetRichEdit(0, 0, 0, 255);
    AddLine(text);
}

void TTEST::ClearLog() { ui->RichEdit1->clear(); }

// ---------------------------------------------------------------- status line

void TTEST::SetStatusColor(const QColor &colour)
{
    QPalette p = statusText_->palette();
    p.setColor(QPalette::WindowText, colour);
    statusText_->setPalette(p);
}

void TTEST::SetStatusText(const QString &text) { statusText_->setText(text); }
QString TTEST::StatusText() const { return statusText_->text(); }
QColor TTEST::StatusColor() const { return statusText_->palette().color(QPalette::WindowText); }

void TTEST::SetStatusDetail(const QString &text)
{
    statusDetail_->setText(text);
    statusText_->setToolTip(text);
}

QString TTEST::StatusDetail() const { return statusDetail_->text(); }

// ---------------------------------------------------------------- coefficient fields

QLineEdit *TTEST::CoefficientField(int source) const
{
    const auto named = metrology::FieldOfSource(source);
    if (!named)
        return nullptr;
    TEditDigital *const fields[3][6] = {
        {ui->R0_0_Q24, ui->A_0_Q24, ui->B_0_Q24, ui->R0_0_test, ui->A_0_test, ui->B_0_test},
        {ui->R0_1_Q24, ui->A_1_Q24, ui->B_1_Q24, ui->R0_1_test, ui->A_1_test, ui->B_1_test},
        {ui->R0_2_Q24, ui->A_2_Q24, ui->B_2_Q24, ui->R0_2_test, ui->A_2_test, ui->B_2_test},
    };
    return fields[named->column][static_cast<int>(named->field)];
}

QColor TTEST::FontColor(const QLineEdit *field) { return field->palette().color(QPalette::Active, QPalette::Text); }

void TTEST::SetFontColor(QLineEdit *field, const QColor &colour)
{
    // A disabled field keeps the toolkit's grey, as a disabled edit does.
    QPalette p = field->palette();
    p.setColor(QPalette::Active, QPalette::Text, colour);
    p.setColor(QPalette::Inactive, QPalette::Text, colour);
    field->setPalette(p);
}

// ---------------------------------------------------------------- showing and closing

void TTEST::SetPortText(const QString &port)
{
    const int index = ui->adv_port->findText(port, Qt::MatchExactly);
    if (index >= 0)
        ui->adv_port->setCurrentIndex(index);
    ui->adv_port->setEditText(port);
}

void TTEST::showEvent(QShowEvent *event)
{
    if (!shown_) {
        shown_ = true;
        resize(LayoutSize()); // now that the style has polished every control
        platform::RunGuarded([this] { FormShow(); });
    }
    QMainWindow::showEvent(event);
}

void TTEST::FormShow()
{
    // 1. Layout: the data page in front, the other two hidden until asked for.
    ShowPage(ui->TabControl1);

    // 2., 3. Start values and an empty log.
    Calibration.ResetView();
    ClearLog();

    // 4. Settings. A failing write ends the showing here: the port stays closed.
    const QString path = QDir(settingsFolder_).filePath(QString::fromLatin1(SettingsFileName));
    const bool exists = QFileInfo(path).isFile();
    SettingsFile = std::make_unique<platform::TIniFile>(path);
    if (exists) {
        const int left = SettingsFile->ReadInteger(MainFormSection, "Left", DefaultLeft);
        const int top = SettingsFile->ReadInteger(MainFormSection, "Top", DefaultTop);
        move(left, top);
        RestoreSize(*SettingsFile);
        SetPortText(SettingsFile->ReadString(MainFormSection, "Port", QString::fromLatin1(DefaultPort)));
        ui->adv_TimeOut->setText(SettingsFile->ReadString(SettingSection, "TimeOut", platform::IntToStr(AnswerTimeOut())));
        ui->AddInfo->setText(SettingsFile->ReadString(MainFormSection, "AddString", QString()));
    } else {
        SettingsFile->WriteString(DateSection, "Date", platform::ShortDateNow());
        SettingsFile->WriteString(DateSection, "Time", platform::LongTimeNow());
        SettingsFile->WriteInteger(MainFormSection, "Left", DefaultLeft);
        SettingsFile->WriteInteger(MainFormSection, "Top", DefaultTop);
        SettingsFile->WriteString(MainFormSection, "Address", "201");
        SettingsFile->WriteString(MainFormSection, "Port", QString::fromLatin1(DefaultPort));
        SettingsFile->WriteString(SettingSection, "TimeOut", "1500");
        SettingsFile->WriteString(MainFormSection, "AddString", QString());
        SetPortText(QString::fromLatin1(DefaultPort));
    }

    // 5. The port, as when the operator picks it.
    if (OpenPort)
        OpenPort();

    // 6. The expert button and group (the group's page is still hidden).
    ui->ExpertMode->setVisible(true);
    ui->GroupBox7->setVisible(true);
}

void TTEST::closeEvent(QCloseEvent *event)
{
    // The window closes even when the settings cannot be written: the operator has seen the
    // error, and a window that refuses to close over it would trap them.
    platform::RunGuarded([this] { FormClose(); });
    SettingsFile.reset();
    QMainWindow::closeEvent(event);
}

void TTEST::FormClose()
{
    // 1., 2. The link and the port.
    if (BreakOffLink)
        BreakOffLink();
    // 3. Settings; a failing write leaves the remaining values unwritten.
    if (!SettingsFile)
        return;
    SettingsFile->WriteInteger(MainFormSection, "Left", x());
    SettingsFile->WriteInteger(MainFormSection, "Top", y());
    SettingsFile->WriteInteger(MainFormSection, WidthKey, width());
    SettingsFile->WriteInteger(MainFormSection, HeightKey, height());
    SettingsFile->WriteString(MainFormSection, "Port", ui->adv_port->currentText());
    SettingsFile->WriteString(MainFormSection, "AddString", ui->AddInfo->text());
    SettingsFile->WriteString(SettingSection, "TimeOut", ui->adv_TimeOut->text());
}

void TTEST::SpeedButton2Click()
{
    TAboutBox box(this);
    box.exec();
}
