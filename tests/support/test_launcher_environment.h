// The test launcher's environment, which the start-up probe takes as well:
//   TEST_LAUNCHER_FLAGS    search flags, decimal or 0x-hex (default 0x02)
//   TEST_LAUNCHER_CONSOLE  console mode, a number (default 0)
#pragma once

#include <windows.h>

// The number in the environment variable name, decimal or 0x-hex. False, and
// value left as it is, when the variable is unset or longer than 63 characters.
bool NumberFromEnvironment(const wchar_t* name, DWORD* value);

// Runs the launch routines with the search flags and console mode that the
// environment asks for.
[[noreturn]] void RunAsTestLauncher();
