/*
 * Reads a launch's search flags and console mode from the environment, keeping the preset defaults
 * where a read fails.
 */
#include "test_launcher_environment.h"

#include "launcher.h"

#include <cwchar>

bool NumberFromEnvironment(const wchar_t* name, DWORD* value) {
    wchar_t text[64];
    DWORD length = GetEnvironmentVariableW(name, text, 64);
    // 64 or more is the size needed, with text left undefined.
    if (length == 0 || length >= 64) return false;
    *value = static_cast<DWORD>(std::wcstoul(text, nullptr, 0));
    return true;
}

void RunAsTestLauncher() {
    DWORD flags = SearchBesideExecutable, console = 0;
    NumberFromEnvironment(L"TEST_LAUNCHER_FLAGS", &flags);
    NumberFromEnvironment(L"TEST_LAUNCHER_CONSOLE", &console);
    RunRuntimeEntry(RuntimeEntryName, flags, static_cast<BOOLEAN>(console));
}
