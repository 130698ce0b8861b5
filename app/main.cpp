// Program entry: the application object, the main window and the GUI event loop.
#include "app/Main_calorvexq24.h"
#include "platform/Application.h"
#include "platform/ExceptionBox.h"

#include <memory>

int main(int argc, char **argv)
{
    platform::Application app(argc, argv);
    QApplication::setApplicationName("CalorvexQ24");
    std::unique_ptr<TTEST> window;
    // A failure while the window is made is shown like any other; without a window there is
    // nothing to run.
    const bool started = platform::RunGuarded([&] {
        window = std::make_unique<TTEST>();
        window->show();
    });
    return started ? app.exec() : 1;
}
