// q24-sim: serves a simulated Q24 measuring module on a pseudo-terminal until interrupted.
// The first line on standard output is the device path; everything else goes to standard error.
// Faults and content can be changed while it runs by commands on standard input.
#include "simulator/PtyModuleServer.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QStringList>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <optional>
#include <poll.h>
#include <sstream>
#include <stdexcept>
#include <string>
#include <sys/signalfd.h>
#include <unistd.h>
#include <vector>

using namespace q24sim;

namespace {

// Pads each fault name to 18 columns so the descriptions line up; a name of 5 characters gets 13
// spaces.
void PrintFaults(std::ostream &out)
{
    // Each index from 0 to kFaultCount - 1 is cast to Fault, so the list follows the enumeration's
    // numeric order.
    for (int i = 0; i < kFaultCount; ++i) {
        const Fault f = static_cast<Fault>(i);
        out << "  " << FaultName(f) << std::string(18 - std::string(FaultName(f)).size(), ' ')
            << FaultDescription(f) << "\n";
    }
}

// The options, in QCommandLineParser's usual form; the help text ends with the console commands
// and the faults.
struct CommandLine {
    // The options are members so that ParseArguments can ask the parser about the very objects it
    // registered, such as isSet(c.link).
    QCommandLineParser parser;
    QCommandLineOption link{"link",
                            "place a symbolic link PATH to the device (removed on exit); an existing "
                            "symbolic link there is replaced",
                            "PATH"};
    QCommandLineOption address{"address", "the module's link address, 1..238 (default 201)", "N"};
    QCommandLineOption serial{"serial", "serial number in the identification reply (default 240117)", "N"};
    QCommandLineOption installed{"installed", "number of installed thermometers, 0..255 (default 6)", "N"};
    QCommandLineOption temperature{"temperature",
                                   "bath temperature of the measuring cycle, degrees Celsius "
                                   "(default 20)",
                                   "T"};
    QCommandLineOption ramp{"ramp", "the bath warms at R degrees Celsius a minute (negative: cools)", "R"};
    QCommandLineOption noise{"noise", "Gaussian noise of S degrees Celsius on each reading", "S"};
    QCommandLineOption noEcho{"no-echo", "the line does not return the PC's bytes"};
    QCommandLineOption pace{"pace", "send at the speed of a BAUD line, 8N1 (default: no pacing)", "BAUD"};
    QCommandLineOption latency{"latency", "delay from a request to its reply (default 3)", "MS"};
    QCommandLineOption slowMs{"slow-ms", "reply delay of the slow fault (default 2000)", "MS"};
    QCommandLineOption fault{"fault", "start with fault NAME switched on (may be repeated)", "NAME"};

    CommandLine()
    {
        parser.setApplicationDescription(
            "Serves a simulated Q24 measuring module on a pseudo-terminal until interrupted\n"
            "(Ctrl+C, SIGTERM, or the console command quit). The first line printed on standard\n"
            "output is the device path to open, e.g. /dev/pts/7.");
        // addHelpOption and addVersionOption give -h/--help and -v/--version, which ParseArguments
        // checks by name before any other option.
        parser.addHelpOption();
        parser.addVersionOption();
        parser.addOptions(
            {link, address, serial, installed, temperature, ramp, noise, noEcho, pace, latency, slowMs, fault});
    }
};

void PrintHelp(std::ostream &out)
{
    // A fresh CommandLine is built only for its help text, whose usage line uses the application
    // name that main sets.
    out << CommandLine().parser.helpText().toStdString()
        << "\n"
           "Console commands (standard input, one per line):\n"
           "  fault NAME on|off  switch a fault        faults        list faults and their state\n"
           "  temp T             set the bath temperature of the measuring cycle\n"
           "  ramp R             let the bath warm at R `C/min (negative: cool; 0: hold)\n"
           "  noise S            add Gaussian noise of S `C to each channel's reading (0: none)\n"
           "  installed N        set the number of installed thermometers\n"
           "  status             traffic counters      quit          stop serving\n"
           "\n"
           "Faults:\n";
    PrintFaults(out);
}

// The defaults match the help text: 6 installed thermometers, 20 degrees Celsius, no ramp, no
// noise, and pace 0 for no pacing.
struct Options {
    std::optional<std::string> link;
    ModuleSettings settings;
    int installed = 6;
    double temperature = 20.0;
    double ramp = 0;
    double noise = 0;
    int pace = 0;
    std::vector<Fault> faults;
};

// Base 0 lets strtol take decimal, hexadecimal and octal, so "0x10" gives 16 and "010" gives 8.
// The empty check is needed because "" parses as 0 with end already at the terminator. Leading
// blanks pass, but trailing characters fail. The bounds are inclusive, and an overflow saturates
// at LONG_MAX or LONG_MIN and then fails them.
long ParseNumber(const std::string &option, const std::string &text, long min, long max)
{
    char *end = nullptr;
    const long value = std::strtol(text.c_str(), &end, 0);
    if (text.empty() || *end != '\0' || value < min || value > max)
        throw std::invalid_argument(option + ": expected a number from " + std::to_string(min) + " to " +
                                    std::to_string(max) + ", got \"" + text + "\"");
    return value;
}

// Only the form is checked here, not a range. The empty check matters for the same reason as in
// ParseNumber: an empty string would otherwise read as 0.
double ParseReal(const std::string &option, const std::string &text)
{
    char *end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    if (text.empty() || *end != '\0')
        throw std::invalid_argument(option + ": expected a number, got \"" + text + "\"");
    return value;
}

// Returns nullopt when the program should exit at once (help or version shown).
std::optional<Options> ParseArguments(const QStringList &arguments)
{
    CommandLine c;
    QCommandLineParser &p = c.parser;
    // An unknown option is reported with one dash for a single-letter name and two otherwise, so
    // "x" gives "-x" and "baud" gives "--baud". Other parse errors, such as a missing value, keep
    // the parser's own text.
    if (!p.parse(arguments)) {
        const QStringList unknown = p.unknownOptionNames();
        if (!unknown.isEmpty()) {
            const QString &name = unknown.first();
            throw std::invalid_argument("unknown option \"" + std::string(name.size() == 1 ? "-" : "--") +
                                        name.toStdString() + "\" (see --help)");
        }
        throw std::invalid_argument(p.errorText().toStdString());
    }
    // Help is checked before version. Both print on standard output and return nullopt, so main
    // exits with 0.
    if (p.isSet("help")) {
        PrintHelp(std::cout);
        return std::nullopt;
    }
    if (p.isSet("version")) {
        std::cout << "q24-sim " << CALORVEX_VERSION << "\n";
        return std::nullopt;
    }
    // No positional arguments are declared, so any word left over is refused.
    if (!p.positionalArguments().isEmpty())
        throw std::invalid_argument("unexpected argument \"" + p.positionalArguments().first().toStdString() +
                                    "\" (see --help)");

    Options o;
    // name builds the "--address" form from the option's first name for error messages.
    const auto value = [&](const QCommandLineOption &option) { return p.value(option).toStdString(); };
    const auto name = [](const QCommandLineOption &option) {
        return "--" + option.names().first().toStdString();
    };
    if (p.isSet(c.link))
        o.link = value(c.link);
    if (p.isSet(c.address))
        o.settings.address =
            static_cast<std::uint8_t>(ParseNumber(name(c.address), value(c.address), 1, 238));
    if (p.isSet(c.serial))
        o.settings.serialNumber =
            static_cast<std::uint32_t>(ParseNumber(name(c.serial), value(c.serial), 0, 0x7FFFFFFF));
    if (p.isSet(c.installed))
        o.installed = static_cast<int>(ParseNumber(name(c.installed), value(c.installed), 0, 255));
    if (p.isSet(c.temperature))
        o.temperature = ParseReal(name(c.temperature), value(c.temperature));
    if (p.isSet(c.ramp))
        o.ramp = ParseReal(name(c.ramp), value(c.ramp));
    if (p.isSet(c.noise)) {
        o.noise = ParseReal(name(c.noise), value(c.noise));
        if (o.noise < 0)
            throw std::invalid_argument(name(c.noise) + ": expected a deviation of 0 or more, got \"" +
                                        value(c.noise) + "\"");
    }
    if (p.isSet(c.noEcho))
        o.settings.lineEcho = false;
    if (p.isSet(c.pace))
        o.pace = static_cast<int>(ParseNumber(name(c.pace), value(c.pace), 1, 4000000));
    if (p.isSet(c.latency))
        o.settings.replyLatency = Millis(ParseNumber(name(c.latency), value(c.latency), 0, 60000));
    if (p.isSet(c.slowMs))
        o.settings.slowDelay = Millis(ParseNumber(name(c.slowMs), value(c.slowMs), 0, 600000));
    // --fault may be repeated, and the faults are kept in the order given; main later switches
    // each one on.
    for (const QString &faultName : p.values(c.fault)) {
        const auto f = FaultFromName(faultName.toStdString());
        if (!f)
            throw std::invalid_argument("--fault: unknown fault \"" + faultName.toStdString() +
                                        "\" (see --help)");
        o.faults.push_back(*f);
    }
    return o;
}

// One console line; returns false on quit.
bool Command(const std::string &line, SimulatedModule &module, const PtyModuleServer &server)
{
    // The line is split at whitespace, so a trailing carriage return or extra words are ignored.
    std::istringstream in(line);
    std::string word;
    // An empty or blank line does nothing and keeps the console going.
    if (!(in >> word))
        return true;
    // A parse error is printed and the console goes on; only quit or exit return false.
    try {
        if (word == "quit" || word == "exit") {
            return false;
        } else if (word == "help") {
            PrintHelp(std::cerr);
        } else if (word == "faults") {
            for (int i = 0; i < kFaultCount; ++i) {
                const Fault f = static_cast<Fault>(i);
                std::cerr << "  " << FaultName(f) << ": " << (module.FaultOn(f) ? "on" : "off") << "\n";
            }
        } else if (word == "fault") {
            // A missing name or state leaves the string empty, which fails the check below and
            // prints the usage line.
            std::string name, state;
            in >> name >> state;
            const auto f = FaultFromName(name);
            if (!f || (state != "on" && state != "off"))
                throw std::invalid_argument("usage: fault NAME on|off (names: faults)");
            module.SetFault(*f, state == "on");
            std::cerr << "fault " << name << " " << state << "\n";
        } else if (word == "temp") {
            // A missing value leaves t empty, so ParseReal throws and the temperature stays
            // unchanged.
            std::string t;
            in >> t;
            module.SetBathTemperature(ParseReal("temp", t));
            std::cerr << "bath temperature " << t << "\n";
        } else if (word == "ramp") {
            std::string r;
            in >> r;
            module.SetBathRamp(ParseReal("ramp", r));
            // The ramp starts from the current bath temperature, which is printed back for the
            // operator.
            std::cerr << "bath ramp " << r << " C/min from " << module.BathTemperature() << " C\n";
        } else if (word == "noise") {
            std::string n;
            in >> n;
            const double deviation = ParseReal("noise", n);
            if (deviation < 0)
                throw std::invalid_argument("noise: expected a deviation of 0 or more, got \"" + n + "\"");
            module.SetBathNoise(deviation);
            std::cerr << "bath noise " << n << " C\n";
        } else if (word == "installed") {
            std::string n;
            in >> n;
            // The value is range-checked to 0..255 before the cast to 8 bits.
            const auto count = static_cast<std::uint8_t>(ParseNumber("installed", n, 0, 255));
            // The installed count is set inside the module's memory through its WithMemory
            // callback, as at startup.
            module.WithMemory([count](ModuleMemory &m) { m.SetInstalledCount(count); });
            std::cerr << "installed " << int(count) << "\n";
        } else if (word == "status") {
            std::cerr << "device " << server.DevicePath() << ", received " << server.BytesReceived()
                      << " bytes, sent " << server.BytesSent() << " bytes, requests "
                      << module.Requests().size() << ", measuring cycles " << module.MeasuringCycles() << "\n";
        } else {
            std::cerr << "unknown command \"" << word << "\" (help)\n";
        }
    } catch (const std::exception &e) {
        std::cerr << e.what() << "\n";
    }
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    // The application object only names the program for its command line; nothing here runs
    // Qt's event loop.
    QCoreApplication app(argc, argv);
    // These names feed the help usage line and the --version output.
    QCoreApplication::setApplicationName("q24-sim");
    QCoreApplication::setApplicationVersion(CALORVEX_VERSION);
    std::optional<Options> options;
    try {
        // A bad command line exits with 2, while help and version (nullopt) exit with 0 below.
        options = ParseArguments(QCoreApplication::arguments());
    } catch (const std::exception &e) {
        std::cerr << "q24-sim: " << e.what() << "\n";
        return 2;
    }
    if (!options)
        return 0;

    // Signals are taken through a descriptor; block them before the serving thread starts so that
    // it inherits the mask and never receives one itself.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGHUP);
    sigprocmask(SIG_BLOCK, &stopSignals, nullptr);
    const int signalFd = signalfd(-1, &stopSignals, SFD_CLOEXEC);

    // The module is fully configured from the options before the server starts, so the first
    // request already sees these settings.
    SimulatedModule module(options->settings);
    module.WithMemory([&](ModuleMemory &m) { m.SetInstalledCount(static_cast<std::uint8_t>(options->installed)); });
    module.SetBathTemperature(options->temperature);
    module.SetBathRamp(options->ramp);
    module.SetBathNoise(options->noise);
    for (Fault f : options->faults)
        module.SetFault(f, true);

    PtyModuleServer server(module, {options->pace});
    std::unique_ptr<DeviceLink> link;
    try {
        // The link can only be made after Start, because it points at the device path that Start
        // creates. A failure of either exits with 1.
        server.Start();
        if (options->link)
            link = std::make_unique<DeviceLink>(*options->link, server.DevicePath());
    } catch (const std::exception &e) {
        std::cerr << "q24-sim: " << e.what() << "\n";
        return 1;
    }
    // std::endl flushes at once, so a parent process reading the pipe gets the device path without
    // waiting for more output.
    std::cout << server.DevicePath() << std::endl;
    // The int cast prints the 8-bit address as a number, not as a character.
    std::cerr << "q24-sim: module at address " << int(options->settings.address) << " on " << server.DevicePath();
    if (options->link)
        std::cerr << " (link " << *options->link << ")";
    std::cerr << "; type help for commands, Ctrl+C to stop\n";

    // Once this is false, the console descriptor is given to poll as -1, which poll ignores, so
    // only signals are awaited.
    bool readConsole = true;
    std::string pending;
    for (;;) {
        pollfd fds[2] = {{signalFd, POLLIN, 0}, {readConsole ? STDIN_FILENO : -1, POLLIN, 0}};
        // An interrupted poll is retried; any other poll error ends serving.
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        // Any event on the signal descriptor stops serving; the signal itself is not read.
        if (fds[0].revents)
            break;
        if (fds[1].revents) {
            char chunk[256];
            // One read may bring part of a line or several lines.
            const ssize_t n = ::read(STDIN_FILENO, chunk, sizeof chunk);
            // End of input or a read error stops console reading, but serving goes on.
            if (n <= 0) {
                readConsole = false; // no console (or it closed): serve until a signal
                continue;
            }
            // pending keeps an unfinished line until its newline arrives in a later read.
            pending.append(chunk, static_cast<std::size_t>(n));
            std::size_t eol;
            bool quit = false;
            // Complete lines run in order until one of them quits. With "temp 30\nquit\nramp 1\n",
            // the temperature is set, quit ends the loop, and the ramp line is never run.
            while (!quit && (eol = pending.find('\n')) != std::string::npos) {
                quit = !Command(pending.substr(0, eol), module, server);
                pending.erase(0, eol + 1);
            }
            if (quit)
                break;
        }
    }
    // Dropping the DeviceLink is what removes the symbolic link, as the --link help text states;
    // it happens before the server stops.
    link.reset();
    server.Stop();
    std::cerr << "q24-sim: stopped\n";
    return 0;
}
