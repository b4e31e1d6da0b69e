// The launch: harden the DLL search, set up the console when asked, find and
// enter the runtime, and end the process on every road.
#include "launcher.h"

namespace {

const wchar_t MessageCaption[] = L"Brennix Ovra";

typedef BOOL(WINAPI* SetDllDirectoryFunction)(LPCSTR path);

void RemoveCurrentFolderFromDllSearch() {
    // Looked up, not imported: systems before XP SP1 lack it.
    auto setDllDirectory = reinterpret_cast<SetDllDirectoryFunction>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "SetDllDirectoryA")));
    if (setDllDirectory != nullptr) setDllDirectory("");
}

}  // namespace

void RunRuntimeEntry(const char* entryName, DWORD flags, BOOLEAN consoleMode) {
    RemoveCurrentFolderFromDllSearch();
    if (consoleMode) AttachConsoleMode();

    RuntimeEntryFunction entry = nullptr;
    HMODULE runtime = nullptr;
    LaunchStatus status = LocateAndLoadRuntime(entryName, flags, &entry, &runtime);
    if (status != LaunchOk) {
        DWORD row = SelectMessageLanguage();
        const wchar_t* text = GetLauncherText(static_cast<int>(row), MissingRuntimeText);
        // Language 0: the button's caption is the system's own.
        MessageBoxExW(nullptr, text, MessageCaption, MB_OK | MB_ICONEXCLAMATION, 0);
        ExitProcess(static_cast<UINT>(status));
    }
    ExitProcess(entry(GetModuleHandleW(nullptr), runtime));
}
