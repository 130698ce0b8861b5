/*
 * Names the application and its version, tells from the raw arguments whether only help or version
 * text is wanted, and wraps one QCommandLineParser that holds the help, version and --port
 * options. The constructor registers the options. ShowInformation, Process or Parse then reads the
 * arguments, and StartPort returns the --port value after one of them.
 */
#include "app/ProgramOptions.h"

#include <cstring>

#ifndef CALORVEX_VERSION
#error "CALORVEX_VERSION comes from the project's version in CMakeLists.txt"
#endif

void TProgramOptions::SetIdentity()
{
    QCoreApplication::setApplicationName(QStringLiteral("CalorvexQ24"));
    QCoreApplication::setApplicationVersion(QStringLiteral(CALORVEX_VERSION));
}

bool TProgramOptions::AsksForInformation(int argc, char **argv)
{
    for (int i = 1; i < argc; ++i) {
        // Each argument after the program name must equal an option exactly, so "--port=x" or
        // grouped short flags never count as a request for information.
        for (const char *option : {"-h", "--help", "-?", "--help-all", "-v", "--version"}) {
            if (std::strcmp(argv[i], option) == 0)
                return true;
        }
    }
    return false;
}

TProgramOptions::TProgramOptions()
    : port_(QStringLiteral("port"),
            tr("Открыть при запуске порт <имя> вместо запомненного: COM1..COM8, имя устройства "
               "в /dev или полный путь."),
            tr("имя"))
{
    parser_.setApplicationDescription(
        tr("Калибровка и поверка платиновых термометров сопротивления, установленных в измерительный "
           "модуль Q24."));
    parser_.addHelpOption();
    parser_.addVersionOption();
    parser_.addOption(port_);
}

void TProgramOptions::ShowInformation(const QCoreApplication &app)
{
    // parse() is used rather than process() so that options the parser does not know cause no
    // exit; showHelp and showVersion end the process.
    parser_.parse(app.arguments());
    if (parser_.isSet(QStringLiteral("help")) || parser_.isSet(QStringLiteral("help-all")))
        parser_.showHelp(0);
    if (parser_.isSet(QStringLiteral("version")))
        parser_.showVersion();
}

void TProgramOptions::Process(const QCoreApplication &app)
{
    parser_.process(app);
}

bool TProgramOptions::Parse(const QStringList &arguments)
{
    return parser_.parse(arguments);
}

QString TProgramOptions::StartPort() const
{
    return parser_.value(port_);
}
