// startup_parent [console] [show=N] "<command line>": a Win32 parent for the
// start-up tests. With "console" it first makes a console of its own (a real
// window under a display) and prints "parent_console_window=0x........";
// with show=N it asks for show command N in the start-up information. Then it
// starts the command line, waits and prints "exit=0x........" (all 32 bits).
#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <cwchar>

int main() {
    int count = 0;
    wchar_t** arguments = CommandLineToArgvW(GetCommandLineW(), &count);
    if (arguments == nullptr || count < 2) {
        std::printf("usage: startup_parent [console] [show=N] \"<command line>\"\n");
        return 1;
    }
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    for (int i = 1; i < count - 1; ++i) {
        if (std::wcscmp(arguments[i], L"console") == 0) {
            FreeConsole();
            AllocConsole();
            std::printf("parent_console_window=0x%08lx\n",
                        static_cast<unsigned long>(reinterpret_cast<ULONG_PTR>(GetConsoleWindow())));
        } else if (std::wcsncmp(arguments[i], L"show=", 5) == 0) {
            startup.dwFlags |= STARTF_USESHOWWINDOW;
            startup.wShowWindow = static_cast<WORD>(std::wcstoul(arguments[i] + 5, nullptr, 0));
        }
    }
    PROCESS_INFORMATION process = {};
    if (!CreateProcessW(nullptr, arguments[count - 1], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &process)) {
        std::printf("spawn-failed=%lu\n", GetLastError());
        return 1;
    }
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    std::printf("exit=0x%08lx\n", code);
    std::fflush(stdout);
    return 0;
}
