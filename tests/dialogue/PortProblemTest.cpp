// The explanation shown beside the status line for each reason a port is closed.
#include "dialogue/PortProblem.h"
#include "platform/SerialDevice.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace {

TEST(PortProblem, EachReasonHasItsExplanationNamingThePort)
{
    const QString port = QStringLiteral("/dev/ttyUSB0");
    struct Case {
        int error;
        QString part;
    };
    // For each errno, the text must contain its own phrase and the port name. EACCES must also
    // carry the usermod command with the current user name. ENOENT, ENXIO and ENODEV share one
    // phrase, as do EMFILE and ENFILE. EIO has no phrase of its own, so the test expects the
    // platform's system error text.
    const Case cases[] = {
        {EACCES, "sudo usermod -aG dialout " + TPortProblem::UserName()},
        {EPERM, "группу dialout"},
        {EBUSY, "занят другой программой"},
        {ENOTTY, "не является последовательным портом"},
        {ENOENT, "не найден"},
        {ENXIO, "не найден"},
        {ENODEV, "не найден"},
        {EMFILE, "дескрипторов"},
        {ENFILE, "дескрипторов"},
        {EIO, platform::SystemErrorText(EIO)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.error);
        const QString text = TPortProblem::OpenFailed(port, c.error);
        EXPECT_TRUE(text.contains(c.part)) << text.toStdString();
        EXPECT_TRUE(text.contains(port)) << text.toStdString();
    }
}

TEST(PortProblem, NothingToSayWithoutAnErrorAndNoPortNamedWhateverTheError)
{
    // Error 0 means the port is not closed for a reason, so there is nothing to add beside the
    // status line.
    EXPECT_EQ(TPortProblem::OpenFailed("COM1", 0), "");
    // A null or whitespace-only port gets the fixed "no port chosen" text whatever the error;
    // EISDIR here stands for any error.
    for (const QString &blank : {QString(), QStringLiteral("  ")})
        EXPECT_EQ(TPortProblem::OpenFailed(blank, EISDIR), "Порт не выбран. Выберите порт модуля в списке портов.");
    // The lost-line text names the port and quotes the connect command for the module.
    const QString lost = TPortProblem::LineLost("/tmp/ttyQ24");
    EXPECT_TRUE(lost.contains("/tmp/ttyQ24"));
    EXPECT_TRUE(lost.contains("\"Подключить Q24\""));
    EXPECT_FALSE(TPortProblem::UserName().isEmpty());
}

} // namespace
