/*
 * Checks where the settings file goes. The executable's folder is used when it is writable and not
 * a system program folder. Otherwise the user's config folder is used, found from XDG_CONFIG_HOME,
 * or from HOME/.config when that variable is empty or relative, and created only when chosen. The
 * fixture points XDG_CONFIG_HOME at a temporary folder.
 */
#include "platform/SettingsLocation.h"
#include "tests/platform/ScopedEnvironment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <unistd.h>

using platform::TSettingsLocation;

namespace
{

class SettingsLocationTest : public ::testing::Test
{
protected:
    QTemporaryDir executableDir;
    QTemporaryDir configHome;
    // Members are built in declaration order, so configHome already exists when its path is set
    // into the environment. The old value returns when the fixture ends.
    ScopedEnvironment xdg{"XDG_CONFIG_HOME", QFile::encodeName(configHome.path())};
    QString UserFolder() const { return configHome.path() + "/CalorvexQ24"; }
};

TEST_F(SettingsLocationTest, BesideTheExecutableOnlyWhenItsFolderIsWritableAndNotTheSystems)
{
    const struct {
        QString folder;
        // Each case gives the probe a fixed answer, so the test does not depend on real
        // permissions.
        bool writable; // the probe's answer
        bool beside;
    } cases[] = {
        {executableDir.path(), true, true},
        {executableDir.path(), false, false},
        {"/opt/calorvexq24", true, true},
        {"/usr/bin", true, false}, // root may write there; the package manager owns it
        {"/usr/local/bin", true, false},
        {"/usr/bin/", true, false},
        {"/bin", true, false},
        {"/usr/src/calorvexq24/build/bin", true, true}, // a build tree stays portable
        {"/usr/bin", false, false},
        {"/usrlocal/bin", true, true},
    };
    for (const auto &c : cases) {
        QString asked;
        // The probe records the folder it was asked about, so the test can check which path
        // reached it.
        const TSettingsLocation location(c.folder, [&](const QString &folder) {
            asked = folder;
            return c.writable;
        });
        const QString expected = c.beside ? c.folder : UserFolder();
        EXPECT_EQ(location.BesideExecutable(), c.beside) << c.folder.toStdString() << " " << c.writable;
        EXPECT_EQ(location.Folder(), expected) << c.folder.toStdString() << " " << c.writable;
        EXPECT_EQ(location.FilePath("DUzozidQ24.ini"), expected + "/DUzozidQ24.ini");
        // For system folders the test does not check whether the probe was asked, since the answer
        // must not matter there.
        if (!TSettingsLocation::IsSystemProgramFolder(c.folder)) {
            EXPECT_EQ(asked, c.folder);
        }
    }
}

TEST_F(SettingsLocationTest, UserFolderFollowsXdgConfigHomeAndIsCreatedWhenChosen)
{
    EXPECT_FALSE(QFileInfo::exists(UserFolder()));
    const TSettingsLocation beside(executableDir.path(), [](const QString &) { return true; });
    // Building a location that stays beside the executable must not create the user folder.
    EXPECT_FALSE(QFileInfo::exists(UserFolder())) << "not made when it is not used";

    const TSettingsLocation user(executableDir.path(), [](const QString &) { return false; });
    EXPECT_TRUE(QFileInfo(UserFolder()).isDir());

    {
        ScopedEnvironment relative("XDG_CONFIG_HOME", "relative/config");
        ScopedEnvironment home("HOME", QFile::encodeName(configHome.path() + "/home"));
        // A relative XDG_CONFIG_HOME is ignored, so the path falls back to HOME/.config.
        EXPECT_EQ(TSettingsLocation::UserFolder(), configHome.path() + "/home/.config/CalorvexQ24");
    }
    {
        ScopedEnvironment empty("XDG_CONFIG_HOME", "");
        ScopedEnvironment home("HOME", QFile::encodeName(configHome.path() + "/home"));
        EXPECT_EQ(TSettingsLocation::UserFolder(), configHome.path() + "/home/.config/CalorvexQ24");
    }
}

TEST_F(SettingsLocationTest, TheSystemsAnswerOnWritability)
{
    EXPECT_TRUE(platform::FolderIsWritable(executableDir.path()));
    EXPECT_FALSE(platform::FolderIsWritable(executableDir.filePath("missing")));
    QFile file(executableDir.filePath("plain"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    EXPECT_FALSE(platform::FolderIsWritable(file.fileName())) << "a file is no folder";
    // Root can write into a folder that has no write permission, so this check could fail when run
    // as root.
    if (::geteuid() != 0) { // root may write into a folder without write permission
        ASSERT_TRUE(QDir().mkdir(executableDir.filePath("ro")));
        ASSERT_TRUE(QFile::setPermissions(executableDir.filePath("ro"), QFile::ReadOwner | QFile::ExeOwner));
        EXPECT_FALSE(platform::FolderIsWritable(executableDir.filePath("ro")));
        // Gives write permission back so the temporary folder can delete the "ro" folder at
        // cleanup.
        QFile::setPermissions(executableDir.filePath("ro"),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
}

} // namespace
