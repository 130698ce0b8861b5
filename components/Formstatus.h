#pragma once
// TFormStatus remembers, per window of the application, the window's position and size and the
// contents of its spin edits, numeric edit fields and combo boxes, in an INI file of its own
// named after the executable ("Cal" -> "Cal_SP.ini"), kept in the program's settings location:
// beside the executable when that folder is writable, else the user's configuration folder
// (platform/SettingsLocation.h). GUI thread only.
//
// The application's windows are its named top-level windows (plain windows and dialogs, no
// pop-ups or tool tips), visited in the order of their names; each has a section named after it.
// A window's fields are the named widgets it owns directly (its children), and a field belongs to
// a group only when its class is exactly TCSpinEdit, TEditDigital or QComboBox: a class derived
// from one of them is left alone. Geometry is in pixels: Left and Top are the window's frame
// position, Width and Height its size without the frame.
//
// Seven switches, all off by default, choose what is saved and restored:
//   SP_Left, SP_Top, SP_Width, SP_Height  keys "Left", "Top", "Width", "Height"
//   Value_CSpinEdit, Text_EditDigital, Text_ComboBox   one key per field, the field's name
#include "platform/IniFile.h"
#include "platform/SettingsLocation.h"

#include <QList>
#include <QObject>
#include <QWidget>
#include <memory>

class TFormStatus : public QObject {
    Q_OBJECT
public:
    // The settings file is the executable's name up to its last "." followed by "_SP.ini", in
    // the running program's settings location.
    explicit TFormStatus(QObject *owner = nullptr);
    // The same file of the running executable, in `location`.
    TFormStatus(QObject *owner, const platform::TSettingsLocation &location);
    // The same with the settings file given (tests; several stores of one program).
    TFormStatus(QObject *owner, const QString &settingsFileName);
    ~TFormStatus() override;

    // The settings file of an executable: "/opt/cal/Cal.exe" -> "/opt/cal/Cal_SP.ini". A "." in
    // a folder's name does not count; an executable without "." in its name gives "_SP.ini" in
    // its folder ("Cal" alone gives "_SP.ini").
    static QString SettingsFileNameFor(const QString &executablePath);
    QString SettingsFileName() const { return settingsFile_->FileName(); }

    bool SP_Left() const { return spLeft_; }
    void SetSP_Left(bool on) { spLeft_ = on; }
    bool SP_Top() const { return spTop_; }
    void SetSP_Top(bool on) { spTop_ = on; }
    bool SP_Width() const { return spWidth_; }
    void SetSP_Width(bool on) { spWidth_ = on; }
    bool SP_Height() const { return spHeight_; }
    void SetSP_Height(bool on) { spHeight_ = on; }
    bool Value_CSpinEdit() const { return valueCSpinEdit_; }
    void SetValue_CSpinEdit(bool on) { valueCSpinEdit_ = on; }
    bool Text_EditDigital() const { return textEditDigital_; }
    void SetText_EditDigital(bool on) { textEditDigital_ = on; }
    bool Text_ComboBox() const { return textComboBox_; }
    void SetText_ComboBox(bool on) { textComboBox_ = on; }

    // Restores every switched-on group. A stored geometry value is applied only when above 0;
    // a field whose key is missing or holds "NULL" keeps its contents (any other text, the empty
    // one included, is applied). A spin value that is not an integer raises
    // platform::EConvertError; the fields restored before it keep their new contents.
    void SetSizePosition();
    // Stores every switched-on group, each value written through to the file at once; a failed
    // write raises platform::EIniFileException naming the file.
    void SaveSizePosition();

    // The application's windows as both operations visit them.
    static QList<QWidget *> ApplicationWindows();

private:
    void RestoreWindow(QWidget &window);
    void SaveWindow(QWidget &window);

    std::unique_ptr<platform::TIniFile> settingsFile_;
    bool spLeft_ = false;
    bool spTop_ = false;
    bool spWidth_ = false;
    bool spHeight_ = false;
    bool valueCSpinEdit_ = false;
    bool textEditDigital_ = false;
    bool textComboBox_ = false;
};
