// The unit tests' main. It ends the process at once after the run: under
// Wine, the orderly exit of a statically linked test program now and then
// crashes after every test has passed, when many start at once.
#include "fault_seam.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    // The console mode and the launch sequence aren't linked in, nor their imports.
    FaultSeam::OptionalHooks({"CreateFileW", "SetStdHandle", "ExitProcess", "MessageBoxExW"});
    int result = RUN_ALL_TESTS();
    std::fflush(stdout);
    std::fflush(stderr);
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(result));
    return result;
}
