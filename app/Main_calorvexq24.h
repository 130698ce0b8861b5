#pragma once
// TTEST: the program's single window. It owns the calibration data, the settings file
// "DUzozidQ24.ini" and every control of the three pages (data, results, expert), the log panel
// RichEdit1 and the status line. The controls come from Main_calorvexq24.ui; each carries its
// name as objectName and is reached through Controls() (ui->Name inside the window's handlers).
//
// Handlers are plain methods named after the control and the event (BitBtn8Click, FormShow,
// ...). They are connected through platform::Guarded, so an exception never crosses Qt's signal
// machinery: it is shown in the standard exception box and the program goes on.
//
// GUI thread only.
#include "dialogue/CalibrationData.h"
#include "app/MetrologyBridge.h"
#include "app/SaveDialog.h"
#include "dialogue/ModuleDialogue.h"
#include "platform/IniFile.h"
#include "ui_Main_calorvexq24.h" // generated from the form; exported with cv_app

#include <QColor>
#include <QMainWindow>
#include <QSize>
#include <QTextCharFormat>
#include <functional>
#include <memory>

class QLabel;
class QTimer;

// The window's palette of meanings.
namespace WindowColours {
inline const QColor Black{0x00, 0x00, 0x00};
inline const QColor Navy{0x00, 0x00, 0x80};  // the module's coefficients, data group captions
inline const QColor Teal{0x00, 0x80, 0x80};  // experimental coefficients, completion messages
inline const QColor Red{0xFF, 0x00, 0x00};   // typed-into fields and the log lines of their columns
} // namespace WindowColours

class TTEST : public QMainWindow {
    Q_OBJECT
public:
    static constexpr const char *SettingsFileName = "DUzozidQ24.ini";
    static constexpr const char *DateSection = "Date of creation_v.3.02";
    static constexpr const char *MainFormSection = "MainForm_v.1.02";
    static constexpr const char *SettingSection = "Setting_v.1.02";
    // The window's size, written beside Left and Top; older files lack them.
    static constexpr const char *WidthKey = "Width";
    static constexpr const char *HeightKey = "Height";
    // The form's design size: the window never starts smaller.
    static constexpr QSize DesignSize{689, 571};

    // `settingsFolder` holds the settings file; empty means the running program's settings
    // location (beside the executable when that folder is writable, else the user's folder).
    explicit TTEST(QWidget *parent = nullptr, QString settingsFolder = QString());
    ~TTEST() override;

    // ---- layout ----
    // The size the window starts at: what its layout needs at the current font, at least the
    // design size, at most the screen's free area.
    QSize LayoutSize() const;
    // Shows one of the three pages (TabControl1, 2, 3) in the place they share: the other two
    // are hidden and the window keeps its size.
    void ShowPage(QWidget *page);
    // Long log lines scroll sideways unless wrapping is on (the log's context menu).
    void SetLogWrapping(bool wrap);
    bool LogWrapping() const;

    Ui::TTEST &Controls() { return *ui; }
    CalibrationData &Data() { return Calibration; }
    // The settings file's path (the file need not exist yet).
    QString SettingsFilePath() const;

    // ---- log panel ----
    // Chooses colour and size of the lines appended next (see the .cpp for the rules).
    void SetRichEdit(int column, int mode, int small, int source);
    // Appends `text` as one new paragraph at the end of the log, in the attributes chosen last.
    void AddLine(const QString &text);
    // A plain message line: black, 10 points.
    void AddPlainLine(const QString &text);
    void ClearLog();

    // ---- status line: one text, its colour set by the writer ----
    void SetStatusColor(const QColor &colour);
    void SetStatusText(const QString &text);
    QString StatusText() const;
    QColor StatusColor() const;
    // A second field of the status line: why the port is closed and what to do about it (empty
    // when there is nothing to say). The status text's tooltip repeats it.
    void SetStatusDetail(const QString &text);
    QString StatusDetail() const;

    // ---- coefficient fields ----
    // The field a log source stands for: 1..6 = R0_0_Q24, A_0_Q24, B_0_Q24, R0_0_test, A_0_test,
    // B_0_test; 11..16 and 21..26 the same fields of columns 1 and 2; nullptr for anything else.
    QLineEdit *CoefficientField(int source) const;
    // A field's font colour (the text colour when enabled) is part of the model.
    static QColor FontColor(const QLineEdit *field);
    static void SetFontColor(QLineEdit *field, const QColor &colour);

    // ---- seams to the module dialogue (empty until it assigns them) ----
    // Opens the port at the end of the first showing, exactly as when the operator picks a port
    // (adv_portChange). An exception skips the rest of the showing.
    std::function<void()> OpenPort;
    // Breaks off any exchange on the link (BreakTransmit) and closes the port if it is open;
    // runs first when the window closes.
    std::function<void()> BreakOffLink;

    // ---- handlers ----
    void FormShow();  // first showing: layout, start values, settings, port
    void FormClose(); // closing: link, port, settings
    void SpeedButton2Click(); // the about box

    // ---- metrology handlers (the arithmetic and the texts live in metrology/) ----
    void BitBtn11Click();      // "Расчитать коэффициенты ": method choice, then the results page
    void BitBtn33Click();      // primary verification from three reference points
    void BitBtn32Click();      // periodic verification from two reference points
    void BitBtn36Click();      // "Рассчитать погрешности": starts, or restarts, a verification run
    void Timer3Timer();        // one tick of the verification run
    void BitBtn37Click();      // "Delta": evaluation of the current temperature pair
    void SelectModuleChange(); // a module entry picked: its thermometers fill the three columns
    void SpeedButton11Click(); // shows the results page
    // Any key in a coefficient field turns the field red and marks its column as edited.
    void R0_0_Q24KeyDown(int key, Qt::KeyboardModifiers modifiers);
    void R0_0_Q24KeyPress(QChar &key);
    void A_0_Q24KeyDown(int key, Qt::KeyboardModifiers modifiers);
    void A_0_Q24KeyPress(QChar &key);
    void B_0_Q24KeyDown(int key, Qt::KeyboardModifiers modifiers);
    void B_0_Q24KeyPress(QChar &key);
    void R0_0_testKeyDown(int key, Qt::KeyboardModifiers modifiers);
    void R0_0_testKeyPress(QChar &key);
    void A_0_testKeyDown(int key, Qt::KeyboardModifiers modifiers);
    void A_0_testKeyPress(QChar &key);
    void B_0_testKeyDown(int key, Qt::KeyboardModifiers modifiers);
    void B_0_testKeyPress(QChar &key);
    void R0_1_Q24KeyDown(int key, Qt::KeyboardModifiers modifiers);
    void R0_1_Q24KeyPress(QChar &key);
    void A_1_Q24KeyDown(int key, Qt::KeyboardModifiers modifiers);
    void A_1_Q24KeyPress(QChar &key);
    void B_1_Q24KeyDown(int key, Qt::KeyboardModifiers modifiers);
    void B_1_Q24KeyPress(QChar &key);
    void R0_1_testKeyDown(int key, Qt::KeyboardModifiers modifiers);
    void R0_1_testKeyPress(QChar &key);
    void A_1_testKeyDown(int key, Qt::KeyboardModifiers modifiers);
    void A_1_testKeyPress(QChar &key);
    void B_1_testKeyDown(int key, Qt::KeyboardModifiers modifiers);
    void B_1_testKeyPress(QChar &key);
    void R0_2_Q24KeyDown(int key, Qt::KeyboardModifiers modifiers);
    void R0_2_Q24KeyPress(QChar &key);
    void A_2_Q24KeyDown(int key, Qt::KeyboardModifiers modifiers);
    void A_2_Q24KeyPress(QChar &key);
    void B_2_Q24KeyDown(int key, Qt::KeyboardModifiers modifiers);
    void B_2_Q24KeyPress(QChar &key);
    void R0_2_testKeyDown(int key, Qt::KeyboardModifiers modifiers);
    void R0_2_testKeyPress(QChar &key);
    void A_2_testKeyDown(int key, Qt::KeyboardModifiers modifiers);
    void A_2_testKeyPress(QChar &key);
    void B_2_testKeyDown(int key, Qt::KeyboardModifiers modifiers);
    void B_2_testKeyPress(QChar &key);

    metrology::VerificationRun &Verification() { return metrology_->run; }
    const metrology::CoefficientDetermination &Determination() const { return metrology_->determination; }

protected:
    void showEvent(QShowEvent *event) override;
    void changeEvent(QEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

    // The link component's answer time-out in ms, the default of the "TimeOut" setting.
    int AnswerTimeOut() const;

    std::unique_ptr<Ui::TTEST> ui;
    CalibrationData Calibration;
    std::unique_ptr<platform::TIniFile> SettingsFile; // from the first showing to the close
    QTimer *Timer3 = nullptr; // one tick of the verification run: 1 ms, stopped until started

    // ---- the module dialogue (Main_dialogue.cpp) ----
public:
    // A port named at start (command line) replaces the settings file's port at the first showing.
    void SetStartPort(const QString &port) { startPort_ = port; }
    TModuleDialogue &ModuleDialogue() { return *dialogue_; }
    // Handlers of the port box, the three buttons and the link component's events.
    void adv_portChange();
    void BitBtn8Click(); // "Подключить Q24"
    void BitBtn7Click(); // "Измерение"
    void BitBtn5Click(); // "Принять"
    void Transf();
    void VorEzoKV_R381ReceiveExecuted(int16_t Length, char *Buffer);
    void VorEzoKV_R381ReceivedIDDevice(SIDDevice *IDDevice);
    void VorEzoKV_R381Repetition(int Data);

    TNewDevCom *NewDevCom1 = nullptr;       // the device port: COM1, 4800 baud, packets of 1 byte
    TVorEzoKV_6x6 *VorEzoKV_R381 = nullptr; // the link to the module, over NewDevCom1

private:
    void CreateModuleDialogue();
    std::unique_ptr<TDialogueView> dialogueView_;
    std::unique_ptr<TModuleDialogue> dialogue_;
    QString startPort_;
    bool portPickPending_ = false; // a pick of the port box is being handled in this event
    // ---- end of the module dialogue ----

private:
    void ApplyDesignState();

    // Layout (Main_layout.cpp).
    void SetUpLayout();
    void FitToFont();    // widths of fields and boxes from the current font
    void NameControls(); // accessible names, label buddies and the tab order
    void SetUpLogPanel();
    // Applies a stored Width and Height, when the file has both, within the screen's free area.
    void RestoreSize(const platform::TIniFile &settings);
    bool refitPending_ = false;

    // Metrology wiring (Main_calorvexq24_metrology.cpp).
    void ConnectMetrology();
    void MarkEdited(int source);
    // Runs a handler's metrology work as one batch of log lines: they reach the panel together
    // when it ends, also when it throws.
    void WithMetrologyLog(const std::function<void()> &work);
    metrology::ReportContext MetrologyContext() const;
    metrology::ReportSettings RunSettings() const;
    void ShowRunState();
    std::unique_ptr<MetrologyBridge> metrology_;
    void SetPortText(const QString &port);

    QString settingsFolder_;
    bool shown_ = false;
    QLabel *statusText_ = nullptr;
    QLabel *statusDetail_ = nullptr;

    // ---- results file, page switching and expert checks (Main_results.cpp) ----
public:
    TSaveDialog SaveDialog2{this}; // asked by "Запись" for the results file's name
    // "Q24T" + serial number + "#" + today's short date: the name the save dialog offers.
    QString ResultsFileName() const;
    void BitBtn39Click();      // "Запись": the whole log as RTF into a file the operator picks
    void BitBtn40Click();      // "Очистить поле вывода результата": empties the log, nothing else
    void SpeedButton12Click(); // the data page (SpeedButton1 goes to SpeedButton11Click, the results page)
    void ExpertModeClick();    // the expert page
    void CheckBox2Click();     // manual entry of coefficients and resistances, one way
    void BitBtn1Click();       // manual check of the three columns at the typed temperatures

private:
    void ConnectResultsHandlers();
};
