/*
 * Wraps QApplication so that every delivered event is caught in one place, and sets glibc's mmap
 * threshold when the object is built.
 */
#include "platform/Application.h"
#include "platform/ExceptionBox.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace platform {

void KeepLargeBlocksMapped()
{
#if defined(__GLIBC__)
    mallopt(M_MMAP_THRESHOLD, LargeBlock);
#endif
}

Application::Application(int &argc, char **argv) : QApplication(argc, argv) { KeepLargeBlocksMapped(); }

bool Application::notify(QObject *receiver, QEvent *event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        ShowCurrentException();
        return false;
    }
}

} // namespace platform
