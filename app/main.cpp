// Program entry: the application object, the main window and the GUI event loop.
//
// Usage: calorvexq24 [--port NAME]
//   --port NAME   open the port NAME at start instead of the one kept in the settings file
//                 (scripts/run names the simulated module's pseudo-terminal this way)
#include "app/Main_calorvexq24.h"
#include "platform/Application.h"
#include "platform/ExceptionBox.h"

#include <QStringList>

#include <memory>

namespace {

// The value of `--port NAME` or `--port=NAME`; empty when not given.
QString StartPort(const QStringList &arguments)
{
    for (int i = 1; i < arguments.size(); ++i) {
        const QString &a = arguments[i];
        if (a == QLatin1String("--port") && i + 1 < arguments.size())
            return arguments[i + 1];
        if (a.startsWith(QLatin1String("--port=")))
            return a.mid(7);
    }
    return QString();
}

} // namespace

int main(int argc, char **argv)
{
    platform::Application app(argc, argv);
    QApplication::setApplicationName("CalorvexQ24");
    std::unique_ptr<TTEST> window;
    // A failure while the window is made is shown like any other; without a window there is
    // nothing to run.
    const bool started = platform::RunGuarded([&] {
        window = std::make_unique<TTEST>();
        window->SetStartPort(StartPort(QApplication::arguments()));
        window->show();
    });
    return started ? app.exec() : 1;
}
