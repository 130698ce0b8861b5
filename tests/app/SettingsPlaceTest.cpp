// The window's settings file in the program's settings location: beside the executable when
// its folder is writable, otherwise in the user's configuration folder, read back from there on
// the next start.
#include "app/Main_calorvexq24.h"
#include "platform/ExceptionBox.h"
#include "platform/SettingsLocation.h"
#include "tests/platform/IniText.h"
#include "tests/platform/ScopedEnvironment.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace
{

// Runs two passes, one with the executable's folder reported writable and one with it read-only;
// each pass starts a window, changes its position and port, closes it, then starts a fresh window
// that must read both back.
TEST(SettingsPlace, SettingsFileFollowsTheFoldersWritabilityAndIsReadBackOnTheNextStart)
{
    QStringList box;
    // Any exception the windows report is collected in box, which must stay empty at the end.
    platform::ScopedExceptionReporter capture{[&](const QString &m) { box << m; }};
    QTemporaryDir executableDir;
    QTemporaryDir configHome;
    // Sends the user configuration folder to a temporary directory while the test runs, so
    // userFolder lies inside it.
    ScopedEnvironment xdg("XDG_CONFIG_HOME", QFile::encodeName(configHome.path()));
    const QString userFolder = configHome.path() + "/CalorvexQ24";

    for (const bool writable : {true, false}) {
        // Answers the writability question the same way for every folder asked.
        const auto probe = [writable](const QString &) { return writable; };
        const QString expected = (writable ? executableDir.path() : userFolder) + "/DUzozidQ24.ini";
        const QString other = (writable ? userFolder : executableDir.path()) + "/DUzozidQ24.ini";
        {
            TTEST first(nullptr, platform::TSettingsLocation(executableDir.path(), probe).Folder());
            first.show();
            ASSERT_TRUE(QFileInfo(expected).isFile()) << "created on the first start; writable " << writable;
            first.move(310, 220);
            first.Controls().adv_port->setEditText("/dev/ttyUSB1");
            first.close();
        }
        // The settings file must exist in only one of the two folders.
        EXPECT_FALSE(QFileInfo::exists(other)) << writable;
        EXPECT_EQ(ParseIniText(expected)[1].value("Port"), "/dev/ttyUSB1");

        TTEST next(nullptr, platform::TSettingsLocation(executableDir.path(), probe).Folder());
        next.show();
        EXPECT_EQ(next.pos(), QPoint(310, 220)) << writable;
        EXPECT_EQ(next.Controls().adv_port->currentText(), "/dev/ttyUSB1") << writable;
        next.close();
        // Without this, the file from the writable pass would remain in the executable folder and
        // fail the next pass's check on other.
        QFile::remove(expected);
    }
    EXPECT_TRUE(box.isEmpty()) << box.join('\n').toStdString();
}

} // namespace
