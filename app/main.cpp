// Program entry: the command line, the application object, the main window and the GUI event
// loop. See app/ProgramOptions.h for the options.
#include "app/Main_calorvexq24.h"
#include "app/ProgramOptions.h"
#include "platform/Application.h"
#include "platform/ExceptionBox.h"

#include <QIcon>

#include <memory>

int main(int argc, char **argv)
{
    if (TProgramOptions::AsksForInformation(argc, argv)) {
        // Answered without a window system: no display is needed to read the help.
        QCoreApplication console(argc, argv);
        TProgramOptions::SetIdentity();
        TProgramOptions options;
        options.ShowInformation(console); // exits, unless "--help" was a value
    }
    platform::Application app(argc, argv);
    TProgramOptions::SetIdentity();
    // The desktop matches the window to its menu entry by this name; the icon is the installed one.
    QGuiApplication::setDesktopFileName(QStringLiteral("ru.calorvex.CalorvexQ24"));
    QApplication::setWindowIcon(QIcon::fromTheme(QStringLiteral("ru.calorvex.CalorvexQ24")));
    TProgramOptions options;
    options.Process(app); // exits on a bad command line
    std::unique_ptr<TTEST> window;
    // A failure while the window is made is shown like any other; without a window there is
    // nothing to run.
    const bool started = platform::RunGuarded([&] {
        window = std::make_unique<TTEST>();
        window->SetStartPort(options.StartPort());
        window->show();
    });
    return started ? app.exec() : 1;
}
