// spawn <command line>: starts the command line, waits for it and prints its
// exit code in all 32 bits ("exit=0x........"), which a Linux parent of Wine
// can't see. Exit code 0 when the child ran, 1 when it couldn't be started.
#include <windows.h>

#include <cstdio>

int main() {
    const wchar_t* line = GetCommandLineW();
    // Skip our own name, quoted or not, and the blanks after it.
    bool quoted = false;
    for (; *line && (quoted || (*line != L' ' && *line != L'\t')); ++line)
        if (*line == L'"') quoted = !quoted;
    while (*line == L' ' || *line == L'\t') ++line;

    wchar_t* command = _wcsdup(line);
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    if (!CreateProcessW(nullptr, command, nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                        &process)) {
        std::printf("spawn-failed=%lu\n", GetLastError());
        return 1;
    }
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    std::printf("exit=0x%08lx\n", code);
    return 0;
}
