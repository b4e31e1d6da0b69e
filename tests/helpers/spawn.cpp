// spawn [console] [show=N] "<command line>": starts the command line (given
// as one argument), waits for it and prints its exit code in all 32 bits
// ("exit=0x........"), which a Linux parent of Wine can't see. With
// "console" it first makes a console of its own (a real window under a
// display) and prints "parent_console_window=0x........"; with show=N it asks
// for show command N in the start-up information. Exits 0 when the child
// ran, 1 when it couldn't be started.
#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <cwchar>

int main() {
    int count = 0;
    wchar_t** arguments = CommandLineToArgvW(GetCommandLineW(), &count);
    if (arguments == nullptr || count < 2) {
        std::printf("usage: spawn [console] [show=N] \"<command line>\"\n");
        return 1;
    }
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    for (int i = 1; i < count - 1; ++i) {
        if (std::wcscmp(arguments[i], L"console") == 0) {
            FreeConsole();
            AllocConsole();
            std::printf("parent_console_window=0x%08llx\n",
                        static_cast<unsigned long long>(reinterpret_cast<ULONG_PTR>(GetConsoleWindow())));
        } else if (std::wcsncmp(arguments[i], L"show=", 5) == 0) {
            startup.dwFlags |= STARTF_USESHOWWINDOW;
            startup.wShowWindow = static_cast<WORD>(std::wcstoul(arguments[i] + 5, nullptr, 0));
        } else {
            std::printf("usage: spawn [console] [show=N] \"<command line>\"\n");
            return 1;
        }
    }
    PROCESS_INFORMATION process = {};
    if (!CreateProcessW(nullptr, arguments[count - 1], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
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
