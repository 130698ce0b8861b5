#pragma once
// The application object: a QApplication whose event delivery is the last net for exceptions.
// Anything a handler throws is shown in the standard exception box (ExceptionBox.h) and the
// event counts as not handled; the program goes on. Handlers still guard themselves
// (platform::Guarded): Qt does not promise to survive an exception thrown through its code.
#include <QApplication>

namespace platform {

class Application : public QApplication {
    Q_OBJECT
public:
    Application(int &argc, char **argv);

    bool notify(QObject *receiver, QEvent *event) override;
};

} // namespace platform
