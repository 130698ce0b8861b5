// libFuzzer target: the link and the device port in memory (see LinkMemoryHarness.h). The fuzzer
// picks what arrives, in which pieces, and in which order the timers fire against it.
// CALORVEX_FUZZ_VALUES=0 in the environment leaves out the comparison of read data with the
// module's memory (to fuzz the other invariants on a link that still lets stale replies through).
#include "fuzz/LinkMemoryHarness.h"

#include <QCoreApplication>

namespace {
QCoreApplication *app = nullptr;
linkfuzz::LinkMemoryHarness *harness = nullptr;
} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    static int argc = 1;
    static char name[] = "fuzz_link_memory";
    static char *argv[] = {name, nullptr};
    app = new QCoreApplication(argc, argv);
    linkfuzz::MemoryHarnessOptions options;
    options.checkValues = qgetenv("CALORVEX_FUZZ_VALUES") != "0";
    harness = new linkfuzz::LinkMemoryHarness(options);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    harness->Run(data, size);
    return 0;
}
