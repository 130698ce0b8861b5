// Program entry: the main window and the GUI event loop.
#include <QApplication>
#include <QMainWindow>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QMainWindow window;
    window.setWindowTitle("CalorvexQ24 v1.0.0.1");
    window.show();
    return app.exec();
}
