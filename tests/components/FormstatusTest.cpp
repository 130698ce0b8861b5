// Window placement store: geometry and fields restored and saved through its own INI file.
#include "components/Formstatus.h"
#include "components/Cspinedit.h"
#include "components/Editdigital.h"
#include "platform/Conversions.h"
#include "platform/IniFile.h"
#include "platform/SettingsLocation.h"
#include "tests/platform/ScopedEnvironment.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// Subclasses of the two field types. The store handles only the exact classes, so these show that
// derived ones are skipped when restoring and saving.
class TDerivedDigital : public TEditDigital {
public:
    using TEditDigital::TEditDigital;
};

class TDerivedSpin : public TCSpinEdit {
public:
    using TCSpinEdit::TCSpinEdit;
};

// Creates a field owned by the window. Its object name is the key that the store reads and writes
// under the window's section.
template <class T>
T *AddField(QWidget &window, const char *name)
{
    auto *field = new T(&window);
    field->setObjectName(name);
    return field;
}

class FormStatusTest : public ::testing::Test {
protected:
    // The object name Form1 is the INI section. The geometry 100,120,300,200 is the baseline each
    // geometry case compares against, and the text start marks fields that the store left alone.
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        window.setObjectName("Form1");
        window.setGeometry(100, 120, 300, 200);
        spin1 = AddField<TCSpinEdit>(window, "CSpinEdit1");
        spin2 = AddField<TCSpinEdit>(window, "CSpinEdit2");
        derivedSpin = AddField<TDerivedSpin>(window, "CSpinEdit3");
        edit1 = AddField<TEditDigital>(window, "Edit1");
        edit2 = AddField<TEditDigital>(window, "Edit2");
        derivedEdit = AddField<TDerivedDigital>(window, "Edit3");
        combo = AddField<QComboBox>(window, "ComboBox1");
        combo->setEditable(true);
        for (QLineEdit *e : {static_cast<QLineEdit *>(edit1), static_cast<QLineEdit *>(edit2),
                             static_cast<QLineEdit *>(derivedEdit)})
            e->setText("start");
        combo->setEditText("start");
    }

    // The file most tests point the store at, inside the per-test temporary folder.
    QString IniName() const { return dir.path() + "/Cal_SP.ini"; }

    // Truncates first, so each case starts from exactly the given text and nothing of an earlier
    // case stays.
    void WriteIni(const QByteArray &text)
    {
        QFile file(IniName());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(text);
    }

    // Turns on every group: the four geometry values, spin values, digit-edit texts and combo
    // texts.
    void AllSwitches(TFormStatus &store, bool on)
    {
        store.SetSP_Left(on);
        store.SetSP_Top(on);
        store.SetSP_Width(on);
        store.SetSP_Height(on);
        store.SetValue_CSpinEdit(on);
        store.SetText_EditDigital(on);
        store.SetText_ComboBox(on);
    }

    QTemporaryDir dir;
    QWidget window;
    TCSpinEdit *spin1, *spin2, *derivedSpin;
    TEditDigital *edit1, *edit2, *derivedEdit;
    QComboBox *combo;
};

TEST_F(FormStatusTest, GeometryIsAppliedOnlyWhenAboveZero)
{
    // Only a stored value above zero replaces its geometry value. Zero, negative, missing or
    // non-numeric values leave it, so 1,2,3,4 is taken whole, the Left and Height row moves only
    // those two, and Left=abc keeps 100 while Top=55 applies.
    const struct {
        const char *stored;
        QRect expected;
    } cases[] = {
        {"Left=0\nTop=0\nWidth=0\nHeight=0\n", QRect(100, 120, 300, 200)},
        {"Left=1\nTop=2\nWidth=3\nHeight=4\n", QRect(1, 2, 3, 4)},
        {"Left=-7\nTop=-1\nWidth=-300\nHeight=-2\n", QRect(100, 120, 300, 200)},
        {"Left=40\nHeight=90\n", QRect(40, 120, 300, 90)},
        {"Left=abc\nTop=55\n", QRect(100, 55, 300, 200)},
        {"", QRect(100, 120, 300, 200)},
    };
    for (const auto &c : cases) {
        // Reset because the previous case may have moved or resized the window.
        window.setGeometry(100, 120, 300, 200);
        WriteIni(QByteArray("[Form1]\n") + c.stored);
        TFormStatus store(nullptr, IniName());
        AllSwitches(store, true);
        store.SetSizePosition();
        EXPECT_EQ(QRect(window.pos(), window.size()), c.expected) << c.stored;
    }

    // A switch that is off leaves its value alone.
    window.setGeometry(100, 120, 300, 200);
    WriteIni("[Form1]\nLeft=1\nTop=2\nWidth=3\nHeight=4\n");
    TFormStatus store(nullptr, IniName());
    // Only Top and Height are switched on, so the stored Left and Width are not applied.
    store.SetSP_Top(true);
    store.SetSP_Height(true);
    store.SetSizePosition();
    EXPECT_EQ(QRect(window.pos(), window.size()), QRect(100, 2, 300, 4));
}

TEST_F(FormStatusTest, FieldsOfTheExactClassesAreRestoredUnlessNull)
{
    // NULL marks a value that is left untouched, while an empty value is applied as empty text.
    // The derived fields keep their values whatever is stored.
    WriteIni("[Form1]\n"
             "CSpinEdit1=42\nCSpinEdit2=NULL\nCSpinEdit3=9\n"
             "Edit1=\nEdit2=NULL\nEdit3=derived\n"
             "ComboBox1=COM3\n");
    spin1->SetValue(1);
    spin2->SetValue(2);
    derivedSpin->SetValue(3);
    TFormStatus store(nullptr, IniName());
    AllSwitches(store, true);
    store.SetSizePosition();
    EXPECT_EQ(spin1->Value(), 42);
    EXPECT_EQ(spin2->Value(), 2);       // "NULL": unchanged
    EXPECT_EQ(derivedSpin->Value(), 3); // derived class: not ours
    EXPECT_EQ(edit1->text(), "");       // the empty text is applied
    EXPECT_EQ(edit2->text(), "start");
    EXPECT_EQ(derivedEdit->text(), "start");
    EXPECT_EQ(combo->currentText(), "COM3");
}

TEST_F(FormStatusTest, NonIntegerSpinValueRaisesAfterEarlierFieldsWereRestored)
{
    auto *spin4 = AddField<TCSpinEdit>(window, "CSpinEdit4");
    // Restoring runs in order and stops at the failure. Left and CSpinEdit1 are applied, the text
    // five for CSpinEdit2 raises, and CSpinEdit4 and Edit1 after it keep their previous values, 0
    // and start.
    WriteIni("[Form1]\nLeft=11\nCSpinEdit1=5\nCSpinEdit2=five\nCSpinEdit4=7\nEdit1=x\n");
    TFormStatus store(nullptr, IniName());
    AllSwitches(store, true);
    EXPECT_THROW(store.SetSizePosition(), platform::EConvertError);
    EXPECT_EQ(window.x(), 11);
    EXPECT_EQ(spin1->Value(), 5);
    EXPECT_EQ(spin2->Value(), 0);
    EXPECT_EQ(spin4->Value(), 0);
    EXPECT_EQ(edit1->text(), "start");
}

TEST_F(FormStatusTest, SaveWritesSwitchedOnGroupsAndRestoresThemIntoAnotherWindow)
{
    window.setGeometry(31, 32, 333, 222);
    spin1->SetValue(-12);
    spin2->SetValue(7);
    edit1->setText(QStringLiteral("1,5"));
    edit2->setText("");
    derivedEdit->setText("never");
    combo->setEditText(QStringLiteral("Порт 2"));
    {
        // The store is destroyed before the file is read back through a separate INI reader.
        TFormStatus store(nullptr, IniName());
        AllSwitches(store, true);
        store.SaveSizePosition();
    }
    const platform::TIniFile ini(IniName());
    EXPECT_EQ(ini.ReadString("Form1", "Left", ""), "31");
    EXPECT_EQ(ini.ReadString("Form1", "Top", ""), "32");
    EXPECT_EQ(ini.ReadString("Form1", "Width", ""), "333");
    EXPECT_EQ(ini.ReadString("Form1", "Height", ""), "222");
    EXPECT_EQ(ini.ReadString("Form1", "CSpinEdit1", ""), "-12");
    EXPECT_EQ(ini.ReadString("Form1", "Edit1", ""), QStringLiteral("1,5"));
    EXPECT_EQ(ini.ReadString("Form1", "ComboBox1", ""), QStringLiteral("Порт 2"));
    // An empty text is still written, so its key exists; the derived fields are never written.
    EXPECT_TRUE(ini.ValueExists("Form1", "Edit2"));
    EXPECT_FALSE(ini.ValueExists("Form1", "Edit3"));
    EXPECT_FALSE(ini.ValueExists("Form1", "CSpinEdit3"));

    // Everything back after the window was changed.
    window.setGeometry(1, 1, 10, 10);
    spin1->SetValue(0);
    edit1->setText("x");
    edit2->setText("y");
    combo->setEditText("z");
    TFormStatus store(nullptr, IniName());
    AllSwitches(store, true);
    // A fresh store reads the same file back into the changed fields and geometry.
    store.SetSizePosition();
    EXPECT_EQ(QRect(window.pos(), window.size()), QRect(31, 32, 333, 222));
    EXPECT_EQ(spin1->Value(), -12);
    EXPECT_EQ(spin2->Value(), 7);
    EXPECT_EQ(edit1->text(), QStringLiteral("1,5"));
    EXPECT_EQ(edit2->text(), "");
    EXPECT_EQ(combo->currentText(), QStringLiteral("Порт 2"));
}

TEST_F(FormStatusTest, SwitchesOffWriteNothingAndUnnamedWindowsAreSkipped)
{
    // A window with no object name: its field must not be written under an empty section.
    QWidget unnamed;
    AddField<TEditDigital>(unnamed, "Edit9");
    {
        TFormStatus store(nullptr, IniName());
        // With every switch off, saving creates no file at all.
        store.SaveSizePosition();
    }
    EXPECT_FALSE(QFile::exists(IniName()));

    TFormStatus store(nullptr, IniName());
    // Only the digit-edit texts are switched on, so neither geometry nor spin values are written.
    store.SetText_EditDigital(true);
    store.SaveSizePosition();
    const platform::TIniFile ini(IniName());
    EXPECT_TRUE(ini.ValueExists("Form1", "Edit1"));
    EXPECT_FALSE(ini.ValueExists("Form1", "Left"));
    EXPECT_FALSE(ini.ValueExists("Form1", "CSpinEdit1"));
    EXPECT_FALSE(ini.ValueExists("", "Edit9"));
}

TEST_F(FormStatusTest, FailedWriteRaisesTheIniErrorNamingTheFile)
{
    // The folder named in the path does not exist, so the write fails and the error must carry
    // this full name.
    const QString name = dir.path() + "/missing/Cal_SP.ini";
    TFormStatus store(nullptr, name);
    store.SetSP_Left(true);
    try {
        store.SaveSizePosition();
        FAIL() << "no error";
    } catch (const platform::EIniFileException &error) {
        EXPECT_EQ(error.FileName(), name);
    }
}

// A writable executable folder keeps the store beside the program; a folder that cannot be
// written sends it to the user's configuration folder, where the next start finds it.
TEST_F(FormStatusTest, KeptInTheSettingsLocationAndReadBackOnTheNextStart)
{
    QTemporaryDir configHome;
    // Points the user configuration folder at a temporary one, so the fallback location stays
    // inside the test's own folders.
    ScopedEnvironment xdg("XDG_CONFIG_HOME", QFile::encodeName(configHome.path()));
    const QString fileName =
        QFileInfo(TFormStatus::SettingsFileNameFor(QCoreApplication::applicationFilePath())).fileName();
    const QString userFolder = configHome.path() + "/CalorvexQ24";
    for (const bool writable : {true, false}) {
        // The probe's answer decides the location: true keeps the file in dir, false sends it to
        // userFolder.
        const auto probe = [writable](const QString &) { return writable; };
        const QString expected = (writable ? dir.path() : userFolder) + "/" + fileName;
        // The location that must stay empty in this pass.
        const QString other = (writable ? userFolder : dir.path()) + "/" + fileName;
        window.setGeometry(41, 42, 343, 232);
        {
            TFormStatus store(nullptr, platform::TSettingsLocation(dir.path(), probe));
            EXPECT_EQ(store.SettingsFileName(), expected);
            AllSwitches(store, true);
            store.SaveSizePosition();
        }
        EXPECT_TRUE(QFileInfo(expected).isFile()) << writable;
        EXPECT_FALSE(QFileInfo::exists(other)) << writable;

        window.setGeometry(1, 1, 10, 10);
        // A second store with the same location finds the file and restores the saved geometry.
        TFormStatus next(nullptr, platform::TSettingsLocation(dir.path(), probe));
        AllSwitches(next, true);
        next.SetSizePosition();
        EXPECT_EQ(QRect(window.pos(), window.size()), QRect(41, 42, 343, 232)) << writable;
        // Removed so the next pass, in which this location is the one that must stay empty, does
        // not find it.
        QFile::remove(expected);
    }
}

TEST(FormStatusFile, NamedAfterTheExecutable)
{
    // The name keeps the executable's folder, drops the last dot and what follows it from the file
    // name, and appends _SP.ini. A file name without a dot contributes nothing, so cal gives
    // _SP.ini, while cal.v2.bin gives cal.v2_SP.ini.
    const struct {
        const char *executable;
        const char *settings;
    } cases[] = {
        {"/opt/cal/Cal.exe", "/opt/cal/Cal_SP.ini"},
        {"/opt/cal/cal.v2.bin", "/opt/cal/cal.v2_SP.ini"},
        {"/opt/cal/calorvexq24", "/opt/cal/_SP.ini"},
        {"/home/u/.local/bin/cal", "/home/u/.local/bin/_SP.ini"},
        {"Cal", "_SP.ini"},
        {"Cal.exe", "Cal_SP.ini"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(TFormStatus::SettingsFileNameFor(c.executable), c.settings) << c.executable;

    // A store built without arguments takes its name from the running program's path.
    const TFormStatus store;
    EXPECT_EQ(store.SettingsFileName(), TFormStatus::SettingsFileNameFor(QCoreApplication::applicationFilePath()));
}

} // namespace
