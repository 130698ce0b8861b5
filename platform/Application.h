#pragma once
// The application object: a QApplication whose event delivery is the last net for exceptions.
// Anything a handler throws is shown in the standard exception box (ExceptionBox.h) and the
// event counts as not handled; the program goes on. Handlers still guard themselves
// (platform::Guarded): Qt does not promise to survive an exception thrown through its code.
//
// It also keeps large memory blocks in mappings of their own (KeepLargeBlocksMapped).
#include <QApplication>

namespace platform {

class Application : public QApplication {
    Q_OBJECT
public:
    Application(int &argc, char **argv);

    bool notify(QObject *receiver, QEvent *event) override;
};

// Blocks of LargeBlock bytes and more get a mapping of their own, whatever was freed before
// (glibc otherwise raises that limit each time a mapped block is freed). A buffer that keeps
// growing, such as the text of the log's document during a run (megabytes), is then moved by
// remapping its pages instead of being copied into fresh memory, which stalled one tick of the
// run for several milliseconds. The application object does this on construction.
void KeepLargeBlocksMapped();
inline constexpr int LargeBlock = 256 * 1024;

} // namespace platform
