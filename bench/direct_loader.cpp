// The floor for the launch benchmark: the least a launcher can do. It imports
// from the same five modules as the launcher, so that the loader binds as
// much, loads the library named on its command line, resolves the entry,
// calls it and ends with its result. No C runtime, no search, no messages.
#include <windows.h>
#include <msi.h>
#include <shellapi.h>
#include <shlwapi.h>

typedef UINT(WINAPI* RuntimeEntryFunction)(HMODULE executable, HMODULE runtime);

// Never true at run time; it keeps one function of each module in the imports.
volatile bool touchEveryModule = false;

extern "C" __attribute__((force_align_arg_pointer)) void DirectLoaderStartup() {
    if (touchEveryModule) {
        int count;
        MessageBoxExW(nullptr, L"", L"", MB_OK, 0);
        CommandLineToArgvW(L"", &count);
        StrCmpW(L"", L"");
        MsiLocateComponentW(L"", nullptr, nullptr);
    }
    // The library's path: the argument after the program name.
    wchar_t* path = GetCommandLineW();
    if (*path == L'"') {
        for (++path; *path != L'\0' && *path != L'"'; ++path) {
        }
        if (*path == L'"') ++path;
    } else {
        while (*path != L'\0' && *path != L' ') ++path;
    }
    while (*path == L' ') ++path;
    if (*path == L'"') {  // the path holds blanks, so it comes quoted
        wchar_t* end = ++path;
        while (*end != L'\0' && *end != L'"') ++end;
        *end = L'\0';
    }

    HMODULE runtime = LoadLibraryW(path);
    auto entry = reinterpret_cast<RuntimeEntryFunction>(
        reinterpret_cast<void*>(GetProcAddress(runtime, "TenvoltWinMain")));
    if (entry == nullptr) ExitProcess(4);
    ExitProcess(entry(GetModuleHandleW(nullptr), runtime));
}
