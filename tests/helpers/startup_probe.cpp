// A test image built on the launcher's own start-up (launcher/startup.cpp) and
// lock, with a WinMain of its own that records, through the fault seam, what
// the start-up handed it and the state of LauncherLock, then either launches
// as the test launcher does or returns to the start-up code.
//   STARTUP_PROBE_FILL     set: before any other initialiser, register exit
//                          handlers until the start-up's list refuses one, so
//                          that the lock's registration fails
//   STARTUP_PROBE_RETURN   set: WinMain returns this number instead of launching
//   TEST_LAUNCHER_FLAGS, TEST_LAUNCHER_CONSOLE, LAUNCHER_FAULTS as for the test launcher
#include "fault_seam.h"
#include "launcher_lock.h"
#include "test_launcher_environment.h"
#include "test_text.h"

#include <cstdlib>
#include <string>

namespace {

int fillerRegistrations = -1;  // -1: not asked to fill

void FillerExitHandler() { FaultSeam::Note("ExitHandler filler"); }
void ProbeExitHandler() { FaultSeam::Note("ExitHandler probe"); }

// Priority 101 runs before every initialiser of default priority, the lock's
// among them.
__attribute__((constructor(101))) void FillExitHandlerList() {
    if (GetEnvironmentVariableW(L"STARTUP_PROBE_FILL", nullptr, 0) == 0) return;
    fillerRegistrations = 0;
    while (fillerRegistrations < 100000 && std::atexit(FillerExitHandler) == 0) ++fillerRegistrations;
}

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR commandLine, int show) {
    // The lock as WinMain finds it, before anything else runs.
    const CRITICAL_SECTION seen = LauncherLock.section;
    BOOL entered = TryEnterCriticalSection(&LauncherLock.section);
    if (entered) LeaveCriticalSection(&LauncherLock.section);

    FaultSeam::ConfigureFromEnvironment();
    FaultSeam::Note("Probe lock section=" + Hex(&LauncherLock.section) + " lock_count=" +
                    std::to_string(seen.LockCount) + " recursion_count=" + std::to_string(seen.RecursionCount) +
                    " owning_thread=" + Hex(seen.OwningThread) + " try_enter=" + std::to_string(entered));
    FaultSeam::Note("Probe exit_handlers filled=" + std::to_string(fillerRegistrations) + " probe_registered=" +
                    std::to_string(std::atexit(ProbeExitHandler) == 0));
    FaultSeam::Note("Probe WinMain instance=" + Hex(instance) + " module=" + Hex(GetModuleHandleW(nullptr)) +
                    " previous=" + Hex(previous) + " show=" + std::to_string(show) + " command_line=" +
                    commandLine);

    DWORD result;
    if (NumberFromEnvironment(L"STARTUP_PROBE_RETURN", &result)) return static_cast<int>(result);
    RunAsTestLauncher();
}
