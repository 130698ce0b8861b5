#pragma once
// The program's command line, in the usual form:
//   calorvexq24 [--port NAME]   open the port NAME at start instead of the remembered one
//   calorvexq24 -h | --help     the options
//   calorvexq24 -v | --version  "CalorvexQ24 <version>"
// Qt's own options (-platform, -style, ...) are taken by the application object before these
// are parsed. GUI thread only.
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QStringList>

class TProgramOptions
{
    Q_DECLARE_TR_FUNCTIONS(TProgramOptions)
public:
    // Names the program and its version on the application object (QCoreApplication or later).
    static void SetIdentity();
    // Whether the arguments ask for the help or the version text, which is given without a
    // window system, so that it works on a console without a display.
    static bool AsksForInformation(int argc, char **argv);

    TProgramOptions();

    // Shows the help or version text asked for and exits; ignores options it does not know
    // (Qt's own, which no window system took out here). Returns when neither is asked for after
    // all (`--port --help` names a port). Needs an application object.
    void ShowInformation(const QCoreApplication &app);
    // Parses the program's arguments; an unknown option or a missing value prints the reason
    // and exits with status 1, --help and --version print their text and exit with 0.
    void Process(const QCoreApplication &app);
    // As Process, for a list whose first item is the program (no output, no exit): false with
    // ErrorText() on a bad command line.
    bool Parse(const QStringList &arguments);
    QString ErrorText() const { return parser_.errorText(); }

    // The port named by --port; empty when not given.
    QString StartPort() const;

private:
    QCommandLineParser parser_;
    QCommandLineOption port_;
};
