// The program's command line: the start port, and --help/--version answered without a display.
#include "app/ProgramOptions.h"

#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <gtest/gtest.h>

namespace
{

// Each case parses with a fresh TProgramOptions. A valid line must give the expected port, and an
// invalid one must leave an error text.
TEST(ProgramOptions, StartPortAndBadCommandLines)
{
    // "--port --version" shows that the word after --port is taken as the port even when it looks
    // like an option. A bare "--port" lacks its value, and --baud is unknown.
    const struct {
        QStringList arguments;
        bool valid;
        const char *port;
    } cases[] = {
        {{"calorvexq24"}, true, ""},
        {{"calorvexq24", "--port", "COM3"}, true, "COM3"},
        {{"calorvexq24", "--port=/tmp/run/ttyQ24"}, true, "/tmp/run/ttyQ24"},
        {{"calorvexq24", "--port", "--version"}, true, "--version"},
        {{"calorvexq24", "--port"}, false, ""},
        {{"calorvexq24", "--baud", "9600"}, false, ""},
    };
    for (const auto &c : cases) {
        TProgramOptions options;
        EXPECT_EQ(options.Parse(c.arguments), c.valid) << c.arguments.join(' ').toStdString();
        if (c.valid)
            EXPECT_EQ(options.StartPort(), c.port) << c.arguments.join(' ').toStdString();
        else
            EXPECT_FALSE(options.ErrorText().isEmpty());
    }
}

// An abnormal end is stored as exit code -1.
struct ProgramRun {
    int exitCode;
    QString out;
    QString err;
};

// The program itself, without a display or a platform plugin named.
ProgramRun RunProgram(const QStringList &arguments)
{
    // The display variables are removed, so the run shows that help and version need no display
    // connection.
    QProcess program;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        env.remove(name);
    program.setProcessEnvironment(env);
    program.start(QCoreApplication::applicationDirPath() + "/calorvexq24", arguments);
    // After 30 seconds the run counts as failed, with the reason in err.
    if (!program.waitForFinished(30000))
        return {-1, {}, QStringLiteral("did not finish")};
    return {program.exitStatus() == QProcess::NormalExit ? program.exitCode() : -1,
            QString::fromUtf8(program.readAllStandardOutput()),
            QString::fromUtf8(program.readAllStandardError())};
}

TEST(ProgramCommandLine, HelpAndVersionNeedNoDisplay)
{
    const ProgramRun version = RunProgram({"--version"});
    EXPECT_EQ(version.exitCode, 0) << version.err.toStdString();
    // The version must be four dot-separated numbers followed by a single newline.
    EXPECT_TRUE(QRegularExpression(R"(^CalorvexQ24 \d+\.\d+\.\d+\.\d+\n$)").match(version.out).hasMatch())
        << version.out.toStdString();
    // The short form -v must print exactly what --version prints.
    EXPECT_EQ(RunProgram({"-v"}).out, version.out);

    const ProgramRun help = RunProgram({"--help"});
    EXPECT_EQ(help.exitCode, 0) << help.err.toStdString();
    // The help must list the --port entry with its value name, alongside the standard options.
    for (const char *text : {"Usage:", "--port <имя>", "--version", "--help", "Q24"})
        EXPECT_TRUE(help.out.contains(QString::fromUtf8(text))) << text << "\n" << help.out.toStdString();
}

TEST(ProgramCommandLine, UnknownOptionIsRefusedBeforeAnyWindow)
{
    QProcess program;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The offscreen platform lets the program run headless even if it went as far as its window.
    env.insert("QT_QPA_PLATFORM", "offscreen");
    program.setProcessEnvironment(env);
    program.start(QCoreApplication::applicationDirPath() + "/calorvexq24", {"--baud", "9600"});
    ASSERT_TRUE(program.waitForFinished(30000));
    // Exit code 1 with "baud" on standard error shows that the option was refused while parsing.
    EXPECT_EQ(program.exitCode(), 1);
    EXPECT_TRUE(QString::fromUtf8(program.readAllStandardError()).contains("baud"));
}

} // namespace
