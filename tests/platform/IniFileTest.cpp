/*
 * Checks the INI file class against real files in a fresh temporary folder per test. Reads return
 * the caller's default for anything missing or malformed. Each write reaches the disk at once,
 * checked through the independent reader in IniText.h. A failed write leaves the old file whole,
 * and replacing a file keeps its permissions and any link to it.
 */
#include "platform/IniFile.h"
#include "tests/common/FileSizeLimit.h"
#include "tests/platform/IniText.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>

using platform::EIniFileException;
using platform::TIniFile;

namespace {

// Each test gets its own temporary folder, removed when the fixture ends, so files never leak
// between tests.
class IniFileTest : public ::testing::Test {
protected:
    QString PathOf(const QString &name) const { return dir_.filePath(name); }
    void WriteFile(const QString &name, const QByteArray &text) const
    {
        QFile f(PathOf(name));
        // ASSERT inside a void helper returns only from the helper, so the test still goes on
        // after a failed open.
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text);
    }

    QTemporaryDir dir_;
};

TEST_F(IniFileTest, ReadsGiveDefaultsForMissingFileSectionKeyAndBadIntegers)
{
    const TIniFile missing(PathOf("none.ini"));
    EXPECT_EQ(missing.ReadString("S", "K", "dflt"), "dflt");
    EXPECT_EQ(missing.ReadInteger("S", "K", 50), 50);
    EXPECT_FALSE(QFile::exists(PathOf("none.ini"))) << "reading must not create the file";

    WriteFile("s.ini", "[MainForm_v.1.02]\nLeft=abc\nTop = 120 \nEmpty=\nPort=\"COM3\"\nBig=99999999999\n"
                       "Neg=-7\n[Other]\nX=1\n");
    const TIniFile ini(PathOf("s.ini"));
    EXPECT_EQ(ini.ReadInteger("MainForm_v.1.02", "Left", 50), 50);
    // Spaces around the value are ignored, so " 120 " reads as 120.
    EXPECT_EQ(ini.ReadInteger("MainForm_v.1.02", "Top", 50), 120);
    EXPECT_EQ(ini.ReadInteger("MainForm_v.1.02", "Empty", 50), 50);
    // A number too large for int gives the default instead of a wrapped value.
    EXPECT_EQ(ini.ReadInteger("MainForm_v.1.02", "Big", 50), 50);
    EXPECT_EQ(ini.ReadInteger("MainForm_v.1.02", "Neg", 50), -7);
    EXPECT_EQ(ini.ReadString("MainForm_v.1.02", "Empty", "dflt"), "") << "a present empty value is not missing";
    EXPECT_EQ(ini.ReadString("MainForm_v.1.02", "Port", "COM1"), "COM3") << "one pair of quotes is dropped";
    EXPECT_EQ(ini.ReadString("mainform_V.1.02", "PORT", "COM1"), "COM3") << "names ignore case";
    EXPECT_EQ(ini.ReadString("MainForm_v.1.02", "X", "none"), "none") << "keys belong to their section";
    EXPECT_TRUE(ini.SectionExists("Other"));
    EXPECT_FALSE(ini.SectionExists("Setting_v.1.02"));
    EXPECT_TRUE(ini.ValueExists("Other", "X"));
    EXPECT_FALSE(ini.ValueExists("Other", "Y"));
}

TEST_F(IniFileTest, EachWriteReachesTheFileAtOnceWithLiteralSectionNames)
{
    TIniFile ini(PathOf("w.ini"));
    ini.WriteString("Date of creation_v.3.02", "Date", "12.12.2025");
    // Visible to an independent reader before any further call.
    auto sections = ParseIniText(PathOf("w.ini"));
    ASSERT_EQ(sections.size(), 1u);
    EXPECT_EQ(sections[0].name, "Date of creation_v.3.02");
    EXPECT_EQ(sections[0].value("Date"), "12.12.2025");

    ini.WriteInteger("MainForm_v.1.02", "Left", -20);
    ini.WriteString("MainForm_v.1.02", "AddString", "");
    ini.WriteString("MainForm_v.1.02", "Note", QString::fromUtf8("Поверка  `C"));
    ini.WriteString("Date of creation_v.3.02", "Date", "13.12.2025"); // replaces in place

    sections = ParseIniText(PathOf("w.ini"));
    ASSERT_EQ(sections.size(), 2u);
    EXPECT_EQ(sections[0].keys.size(), 1u);
    EXPECT_EQ(sections[0].value("Date"), "13.12.2025");
    EXPECT_EQ(sections[1].name, "MainForm_v.1.02");
    EXPECT_EQ(sections[1].value("Left"), "-20");
    EXPECT_EQ(sections[1].value("AddString"), "");
    EXPECT_EQ(sections[1].value("Note"), QString::fromUtf8("Поверка  `C"));
    EXPECT_EQ(ini.ReadString("MainForm_v.1.02", "Note", ""), QString::fromUtf8("Поверка  `C"));
}

TEST_F(IniFileTest, TwoObjectsOnOneFileSeeEachOthersWrites)
{
    TIniFile a(PathOf("shared.ini"));
    TIniFile b(PathOf("shared.ini"));
    a.WriteInteger("S", "Left", 10);
    b.WriteInteger("S", "Top", 20);
    // Each object sees the other's write, so reads do not come from a copy taken at construction.
    EXPECT_EQ(a.ReadInteger("S", "Top", 0), 20);
    EXPECT_EQ(b.ReadInteger("S", "Left", 0), 10);
}

TEST_F(IniFileTest, WriteIntoMissingFolderRaisesErrorNamingTheFile)
{
    const QString path = PathOf("gone/DUzozidQ24.ini");
    TIniFile ini(path);
    try {
        ini.WriteString("MainForm_v.1.02", "Port", "COM1");
        FAIL() << "no exception";
    } catch (const EIniFileException &e) {
        // The message names the full path, and the system's reason is kept apart in SystemError.
        EXPECT_EQ(e.Message(), "Unable to write to " + path);
        EXPECT_EQ(e.FileName(), path);
        EXPECT_FALSE(e.SystemError().isEmpty());
    }
}

TEST_F(IniFileTest, DeviceInPlaceOfTheFileIsRefusedAndLeftAlone)
{
    // A full disk behind a link: the device can neither take the data nor be replaced.
    if (!QFile::exists("/dev/full"))
        GTEST_SKIP() << "/dev/full not available";
    // Writing through this link can neither store data in the device nor replace it.
    ASSERT_TRUE(QFile::link("/dev/full", PathOf("full.ini")));
    TIniFile ini(PathOf("full.ini"));
    EXPECT_THROW(ini.WriteString("S", "K", "V"), EIniFileException);
    EXPECT_TRUE(QFileInfo("/dev/full").exists() && !QFileInfo("/dev/full").isFile());
    EXPECT_EQ(QFileInfo(PathOf("full.ini")).symLinkTarget(), "/dev/full");
}

TEST_F(IniFileTest, FailedWriteLeavesTheOldFileWholeAndNoTemporaryBehind)
{
    const QString path = PathOf("DUzozidQ24.ini");
    {
        TIniFile ini(path);
        ini.WriteString("Date of creation_v.3.02", "Date", "12.12.2026");
        ini.WriteInteger("MainForm_v.1.02", "Left", 50);
        ini.WriteInteger("MainForm_v.1.02", "Top", 50);
        ini.WriteString("MainForm_v.1.02", "Port", "COM1");
        ini.WriteString("Setting_v.1.02", "TimeOut", "1500");
    }
    QFile before(path);
    ASSERT_TRUE(before.open(QIODevice::ReadOnly));
    const QByteArray old = before.readAll();
    before.close();

    TIniFile ini(path);
    {
        // Room for less than the old file: the new one, a line longer, cannot be stored.
        FileSizeLimit limit(static_cast<rlim_t>(old.size() / 2));
        try {
            // The new line makes the file longer than the old one, which already exceeds the
            // limit.
            ini.WriteString("MainForm_v.1.02", "AddString", QString(40, QChar('x')));
            FAIL() << "no exception";
        } catch (const EIniFileException &e) {
            EXPECT_EQ(e.FileName(), path);
            EXPECT_FALSE(e.SystemError().isEmpty());
        }
    }
    QFile after(path);
    ASSERT_TRUE(after.open(QIODevice::ReadOnly));
    EXPECT_EQ(after.readAll(), old);
    // Hidden entries are listed too, so a dot-named temporary file left after the failure would
    // show up here.
    EXPECT_EQ(QDir(dir_.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"DUzozidQ24.ini"});
    // The same object still reads the old values after the failed write.
    EXPECT_EQ(ini.ReadString("Setting_v.1.02", "TimeOut", ""), "1500");

    // With room again the same write goes through and keeps the other keys.
    ini.WriteString("MainForm_v.1.02", "AddString", "note");
    EXPECT_EQ(ini.ReadString("MainForm_v.1.02", "AddString", ""), "note");
    EXPECT_EQ(ini.ReadString("MainForm_v.1.02", "Port", ""), "COM1");
}

TEST_F(IniFileTest, ReplacingKeepsTheFilesPermissionsAndALinkToIt)
{
    const QString target = PathOf("real.ini");
    TIniFile(target).WriteString("S", "K", "1");
    ASSERT_TRUE(QFile::setPermissions(target, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup));
    ASSERT_TRUE(QFile::link(target, PathOf("link.ini")));

    // Writing through the link must change the target it points to, not replace the link with a
    // regular file.
    TIniFile(PathOf("link.ini")).WriteString("S", "K", "2");
    EXPECT_EQ(QFileInfo(PathOf("link.ini")).symLinkTarget(), target);
    EXPECT_EQ(TIniFile(target).ReadString("S", "K", ""), "2");
    struct stat info {
    };
    ASSERT_EQ(::stat(QFile::encodeName(target).constData(), &info), 0);
    // 0640 is the owner read-write, group read mode set above, and it must survive the
    // replacement.
    EXPECT_EQ(info.st_mode & 07777, 0640u);
}

} // namespace
