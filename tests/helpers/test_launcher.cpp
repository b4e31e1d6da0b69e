// A launcher for tests only, never shipped: the same launch routines, with the
// search flags and the console mode taken from the environment so that the
// command line stays the test's own, and the fault seam applied first.
//   TEST_LAUNCHER_FLAGS    search flags, decimal or 0x-hex (default 0x02)
//   TEST_LAUNCHER_CONSOLE  console mode, a number (default 0)
//   LAUNCHER_FAULTS        settings of the fault seam
#include "fault_seam.h"
#include "launcher.h"

#include <cwchar>

namespace {

DWORD NumberFromEnvironment(const wchar_t* name, DWORD fallback) {
    wchar_t text[64];
    DWORD length = GetEnvironmentVariableW(name, text, 64);
    if (length == 0 || length >= 64) return fallback;
    return static_cast<DWORD>(std::wcstoul(text, nullptr, 0));
}

}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    FaultSeam::ConfigureFromEnvironment();
    DWORD flags = NumberFromEnvironment(L"TEST_LAUNCHER_FLAGS", SearchBesideExecutable);
    BOOLEAN consoleMode = static_cast<BOOLEAN>(NumberFromEnvironment(L"TEST_LAUNCHER_CONSOLE", 0));
    RunRuntimeEntry(RuntimeEntryName, flags, consoleMode);
}
