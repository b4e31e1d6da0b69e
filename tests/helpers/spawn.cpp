// spawn "<command line>": starts the command line (given as one argument),
// waits for it and prints its exit code in all 32 bits ("exit=0x........"),
// which a Linux parent of Wine can't see. Exits 0 when the child ran, 1 when
// it couldn't be started.
#include <windows.h>
#include <shellapi.h>

#include <cstdio>

int main() {
    int count = 0;
    wchar_t** arguments = CommandLineToArgvW(GetCommandLineW(), &count);
    if (arguments == nullptr || count != 2) {
        std::printf("usage: spawn \"<command line>\"\n");
        return 1;
    }
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    if (!CreateProcessW(nullptr, arguments[1], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                        &process)) {
        std::printf("spawn-failed=%lu\n", GetLastError());
        return 1;
    }
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    // On a line of its own, also after child output without a final line feed.
    std::printf("\nexit=0x%08lx\n", code);
    std::fflush(stdout);
    return 0;
}
