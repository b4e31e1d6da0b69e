// A launcher for tests only, never shipped: the same launch routines, with the
// search flags and the console mode taken from the environment so that the
// command line stays the test's own, and the fault seam applied first.
//   TEST_LAUNCHER_FLAGS, TEST_LAUNCHER_CONSOLE  see test_launcher_environment.h
//   LAUNCHER_FAULTS                             settings of the fault seam
#include "fault_seam.h"
#include "test_launcher_environment.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    FaultSeam::ConfigureFromEnvironment();
    RunAsTestLauncher();
}
