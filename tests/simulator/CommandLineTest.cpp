// q24-sim's command line: version, and bad command lines refused with their reason.
#include <QCoreApplication>
#include <QProcess>
#include <QRegularExpression>
#include <gtest/gtest.h>

namespace
{

// The program is looked for in the directory of the running test executable, so q24-sim must be
// built next to it.
QString Simulator()
{
    return QCoreApplication::applicationDirPath() + "/q24-sim";
}

TEST(Q24SimCommandLine, VersionInTheUsualForm)
{
    QProcess sim;
    sim.start(Simulator(), {"--version"});
    ASSERT_TRUE(sim.waitForFinished(10000));
    EXPECT_EQ(sim.exitCode(), 0);
    const QString out = QString::fromUtf8(sim.readAllStandardOutput());
    EXPECT_TRUE(QRegularExpression(R"(^q24-sim \d+\.\d+\.\d+\.\d+\n$)").match(out).hasMatch())
        << out.toStdString();
}

TEST(Q24SimCommandLine, BadCommandLinesExitWithTheirReason)
{
    // Each case pairs a refused command line with a word its error message must contain, usually
    // the option at fault or the unknown value, as "melt" after a second --fault.
    const struct {
        QStringList arguments;
        const char *reason;
    } cases[] = {
        {{"--link"}, "--link"},   {{"--address", "239"}, "--address"},
        {{"--pace=0"}, "--pace"}, {{"--fault", "silence", "--fault", "melt"}, "melt"},
        {{"serve"}, "serve"},     {{"-x"}, "-x"},
        {{"--ramp", "fast"}, "--ramp"}, {{"--noise=-0.1"}, "--noise"},
    };
    for (const auto &c : cases) {
        QProcess sim;
        sim.start(Simulator(), c.arguments);
        ASSERT_TRUE(sim.waitForFinished(10000));
        // Exit code 2 is the refusal of a command line, distinct from 0 for --version and --help.
        EXPECT_EQ(sim.exitCode(), 2) << c.arguments.join(' ').toStdString();
        const QString err = QString::fromUtf8(sim.readAllStandardError());
        EXPECT_TRUE(err.startsWith("q24-sim: ") && err.contains(c.reason)) << err.toStdString();
        EXPECT_TRUE(sim.readAllStandardOutput().isEmpty()) << "no device path on a bad command line";
    }
}

} // namespace
