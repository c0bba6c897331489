#include <cstdlib>

#include "clock.h"
#include "dispatch.h"
#include "sys.h"

int main(int argc, char** argv) {
    sys::initConsole();
    // End-to-end tests shorten the program's waits; a normal run never sets this.
    double share = std::atof(sys::getEnv("ZIREDEDUROZA_TIME_SHARE").c_str());
    if (share > 0 && share < 1) clk::installScaled(share);
#if defined(SUNMERE_TEST_HOOKS)
    // Only the end-to-end test build: the free space the survey or a drive's check reports,
    // and the drive's file system.
    for (const char* name : {"ZIREDEDUROZA_TEST_FREE_BYTES", "ZIREDEDUROZA_TEST_FREE"})
        if (std::string v = sys::getEnv(name); !v.empty())
            sys::testFaults().freeBytes = std::strtoull(v.c_str(), nullptr, 10);
    sys::testFaults().fileSystem = sys::getEnv("ZIREDEDUROZA_TEST_FILESYSTEM");
#endif
    return runMain(sys::commandArgs(argc, argv));
}
