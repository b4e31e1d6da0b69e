// Standard handles for the runtime: a "-stdio" file, or the parent's console.
#include "launcher.h"

#include <shellapi.h>
#include <shlwapi.h>

namespace {

const wchar_t StdioOption[] = L"-stdio";

typedef BOOL(WINAPI* AttachConsoleFunction)(DWORD processId);

void RedirectStandardHandles(const wchar_t* fileName) {
    // Share mode 0: nobody else opens the file while the runtime uses it.
    HANDLE file = CreateFileW(fileName, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS, 0,
                              nullptr);
    if (file == INVALID_HANDLE_VALUE) ExitProcess(ConsoleSetupFailed);
    if (!SetStdHandle(STD_INPUT_HANDLE, file)) ExitProcess(ConsoleSetupFailed);
    if (!SetStdHandle(STD_OUTPUT_HANDLE, file)) ExitProcess(ConsoleSetupFailed);
}

void AttachParentConsole() {
    // Not imported: older systems lack it.
    auto attach = reinterpret_cast<AttachConsoleFunction>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "AttachConsole")));
    if (attach != nullptr) attach(ATTACH_PARENT_PROCESS);
}

}  // namespace

void AttachConsoleMode() {
    int count = 0;
    wchar_t** arguments = CommandLineToArgvW(GetCommandLineW(), &count);
    if (arguments == nullptr) count = 0;
    if (count >= 3 && StrCmpW(arguments[1], StdioOption) == 0)
        RedirectStandardHandles(arguments[2]);
    else
        AttachParentConsole();
}
