/*
 * Keeps each window's geometry and field contents in an INI file through platform::TIniFile, with
 * one section per window named after it. The three constructors all end in the one that opens the
 * file; the other two only work out its path, the location one by joining the executable's
 * settings file name, stripped of its folder, to the given location. SetSizePosition and
 * SaveSizePosition visit ApplicationWindows in name order and pass each window to RestoreWindow or
 * SaveWindow, which check the seven switches and find fields with FieldsOf. Restoring reads every
 * field with kNull as the default, so a missing key and a stored "NULL" both leave the field as it
 * is.
 */
#include "components/Formstatus.h"

#include "components/Cspinedit.h"
#include "components/Editdigital.h"
#include "platform/Conversions.h"

#include <QApplication>
#include <QComboBox>
#include <QFileInfo>
#include <algorithm>
#include <typeinfo>

namespace {

// The default passed to ReadString; any text equal to it counts as "nothing stored", including a
// field that was saved holding the text NULL.
const QString kNull = QStringLiteral("NULL");

// The fields of `window` whose class is exactly T, in the order the window owns them.
template <class T>
QList<T *> FieldsOf(QWidget &window)
{
    QList<T *> fields;
    for (QObject *child : window.children()) {
        // typeid of the dereferenced object gives its dynamic class, so a subclass of T fails the
        // test; unnamed children are skipped because the name is the key.
        if (typeid(*child) == typeid(T) && !child->objectName().isEmpty())
            fields << static_cast<T *>(child);
    }
    return fields;
}

void SetComboText(QComboBox &combo, const QString &text)
{
    // An editable combo takes any text; otherwise findText gives -1 for an unknown text and the
    // combo ends with no item selected.
    if (combo.isEditable())
        combo.setEditText(text);
    else
        combo.setCurrentIndex(combo.findText(text)); // no such item: none selected
}

} // namespace

TFormStatus::TFormStatus(QObject *owner) : TFormStatus(owner, platform::TSettingsLocation::OfRunningProgram())
{
}

// Only the file name of the derived path is kept, so the folder always comes from `location`.
TFormStatus::TFormStatus(QObject *owner, const platform::TSettingsLocation &location)
    : TFormStatus(owner,
                  location.FilePath(
                      QFileInfo(SettingsFileNameFor(QCoreApplication::applicationFilePath())).fileName()))
{
}

TFormStatus::TFormStatus(QObject *owner, const QString &settingsFileName)
    : QObject(owner), settingsFile_(std::make_unique<platform::TIniFile>(settingsFileName))
{
}

TFormStatus::~TFormStatus() = default;

QString TFormStatus::SettingsFileNameFor(const QString &executablePath)
{
    // lastIndexOf gives -1 when there is no '/', so nameStart is 0. For "/opt/cal/Cal.exe":
    // nameStart 9, dot 12, cut 12, giving "/opt/cal/Cal_SP.ini". For "/opt/my.app/Cal" the dot at
    // 7 lies before nameStart 12, so cut is 12.
    const qsizetype nameStart = executablePath.lastIndexOf(QLatin1Char('/')) + 1;
    const qsizetype dot = executablePath.lastIndexOf(QLatin1Char('.'));
    const qsizetype cut = dot >= nameStart ? dot : nameStart;
    return executablePath.left(cut) + QStringLiteral("_SP.ini");
}

QList<QWidget *> TFormStatus::ApplicationWindows()
{
    QList<QWidget *> windows;
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        const Qt::WindowType type = widget->windowType();
        // Pop-ups, tool tips and unnamed windows are left out, since a window's name is its
        // section.
        if ((type == Qt::Window || type == Qt::Dialog) && !widget->objectName().isEmpty())
            windows << widget;
    }
    // Qt keeps no creation order of windows: the names give a stable one.
    std::sort(windows.begin(), windows.end(),
              [](const QWidget *a, const QWidget *b) { return a->objectName() < b->objectName(); });
    return windows;
}

void TFormStatus::SetSizePosition()
{
    for (QWidget *window : ApplicationWindows())
        RestoreWindow(*window);
}

void TFormStatus::SaveSizePosition()
{
    for (QWidget *window : ApplicationWindows())
        SaveWindow(*window);
}

void TFormStatus::RestoreWindow(QWidget &window)
{
    const QString section = window.objectName();
    // A stored 0 (or nothing stored) leaves the window where and as large as it is.
    auto stored = [&](bool on, const char *key) {
        // A switched-off group yields 0 without reading the file, which the checks below treat as
        // "keep".
        return on ? settingsFile_->ReadInteger(section, QLatin1String(key), 0) : 0;
    };
    // Each coordinate is applied on its own, so a stored Left with no stored Top moves only
    // horizontally.
    if (const int left = stored(spLeft_, "Left"); left > 0)
        window.move(left, window.y());
    if (const int top = stored(spTop_, "Top"); top > 0)
        window.move(window.x(), top);
    if (const int width = stored(spWidth_, "Width"); width > 0)
        window.resize(width, window.height());
    if (const int height = stored(spHeight_, "Height"); height > 0)
        window.resize(window.width(), height);

    // One generic helper serves all three field kinds; `apply` gets the field and the stored text
    // only when that text is not kNull.
    auto restore = [&](auto *field, auto apply) {
        const QString text = settingsFile_->ReadString(section, field->objectName(), kNull);
        if (text != kNull)
            apply(*field, text);
    };
    if (valueCSpinEdit_)
        for (TCSpinEdit *spin : FieldsOf<TCSpinEdit>(window))
            restore(spin, [](TCSpinEdit &f, const QString &t) { f.SetValue(platform::StrToInt(t)); });
    if (textEditDigital_)
        for (TEditDigital *edit : FieldsOf<TEditDigital>(window))
            restore(edit, [](TEditDigital &f, const QString &t) { f.setText(t); });
    if (textComboBox_)
        for (QComboBox *combo : FieldsOf<QComboBox>(window))
            restore(combo, [](QComboBox &f, const QString &t) { SetComboText(f, t); });
}

void TFormStatus::SaveWindow(QWidget &window)
{
    const QString section = window.objectName();
    // Values are written whatever they are, so a stored 0 position is later ignored by
    // RestoreWindow.
    if (spLeft_)
        settingsFile_->WriteInteger(section, QStringLiteral("Left"), window.x());
    if (spTop_)
        settingsFile_->WriteInteger(section, QStringLiteral("Top"), window.y());
    if (spWidth_)
        settingsFile_->WriteInteger(section, QStringLiteral("Width"), window.width());
    if (spHeight_)
        settingsFile_->WriteInteger(section, QStringLiteral("Height"), window.height());
    if (valueCSpinEdit_)
        for (TCSpinEdit *spin : FieldsOf<TCSpinEdit>(window))
            settingsFile_->WriteInteger(section, spin->objectName(), spin->Value());
    if (textEditDigital_)
        for (TEditDigital *edit : FieldsOf<TEditDigital>(window))
            settingsFile_->WriteString(section, edit->objectName(), edit->text());
    if (textComboBox_)
        for (QComboBox *combo : FieldsOf<QComboBox>(window))
            settingsFile_->WriteString(section, combo->objectName(), combo->currentText());
}
