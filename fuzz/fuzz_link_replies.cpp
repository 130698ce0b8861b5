// libFuzzer target: arbitrary byte streams, cut into arbitrary arrivals, through the device port
// into the link's reply handlers for each kind of request (see LinkReplyHarness.h).
#include "fuzz/LinkReplyHarness.h"
#include "platform/ExceptionBox.h"

#include <QCoreApplication>

#include <cstdio>

namespace {
QCoreApplication *app = nullptr;
linkfuzz::LinkReplyHarness *harness = nullptr;
} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    static int argc = 1;
    static char name[] = "fuzz_link_replies";
    static char *argv[] = {name, nullptr};
    app = new QCoreApplication(argc, argv);
    // No message box here: an exception shown by the link (a send failure) is only printed.
    platform::SetExceptionReporter([](const QString &message) {
        std::fprintf(stderr, "shown: %s\n", qPrintable(message));
    });
    harness = new linkfuzz::LinkReplyHarness();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    harness->Run(data, size);
    return 0;
}
