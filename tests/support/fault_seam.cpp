#include "fault_seam.h"

#include "test_text.h"

#include <windows.h>
#include <msi.h>
#include <shellapi.h>
#include <shlwapi.h>

#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <vector>

namespace {

// The defaults leave the real behaviour in place, so a setting that isn't named changes nothing.
// The "At" members hold the number of the one call to fail, counted from 1 since Configure; 0
// matches no call, because the counters are raised before they are compared.
struct Settings {
    int heapAllocFailAt = 0;
    bool heapGuard = false;
    std::vector<std::string> hiddenExports;
    // Two values are words rather than paths: "fail" and "fill" select the error answers in
    // FakeGetModuleFileNameW.
    std::wstring moduleFileName;  // empty: real
    // Added to the first call's result to make the second call's answer.
    long fullPathGrow = -1;       // -1: real
    int fullPathZeroAt = 0;
    // Only Msi.state1 sets this; without it the other Msi settings have no effect.
    bool msiFake = false;
    int msiState1 = 0, msiState2 = 0;
    // Tells a second state of 0 from one that wasn't given, in which case msiState1 serves for
    // both calls.
    bool msiState2Set = false;
    std::wstring msiPath1, msiPath2;
    bool msiPath2Set = false;
    // -1: the first call reports the length of msiPath1.
    long long msiLength1 = -1;
    // false: the second call leaves the buffer alone but still reports its state and length.
    bool msiWrite2 = true;
    int setStdHandleFailAt = 0;
    int splitFailAt = 0;
    // Empty: the trace is kept in memory only.
    std::wstring traceFile;
};

// Never destroyed: hooks such as ExitProcess still record after static
// destructors have run.
Settings& settings = *new Settings;
std::string& traceText = *new std::string;
// Calls since the last Configure, the current one included.
int heapAllocCalls, setStdHandleCalls, fullPathCalls, msiCalls, splitCalls;
// What the first GetFullPathNameW call returned; that call sets it before the second one reads it.
DWORD fullPathFirstSize;

// Guarded heap blocks: the tail behind the requested bytes holds a pattern that
// a write past the block's end disturbs.
constexpr SIZE_T GuardBytes = 64;
constexpr BYTE GuardPattern = 0xFD;
struct GuardedBlock {
    BYTE* block;
    // The size the caller asked for, without the guard, so the tail starts at block + bytes.
    SIZE_T bytes;
};
std::vector<GuardedBlock>& guardedBlocks = *new std::vector<GuardedBlock>;  // outlives static destruction too

// The real functions, taken from the import table before it is patched.
decltype(&HeapAlloc) realHeapAlloc;
// A pointer stays null when the image doesn't import its function; RequireHooks lets that pass
// only for optional hooks that no setting needs.
decltype(&HeapFree) realHeapFree;
decltype(&GetProcAddress) realGetProcAddress;
decltype(&GetModuleFileNameW) realGetModuleFileNameW;
decltype(&GetFileAttributesW) realGetFileAttributesW;
decltype(&LoadLibraryW) realLoadLibraryW;
decltype(&GetFullPathNameW) realGetFullPathNameW;
decltype(&CreateFileW) realCreateFileW;
decltype(&SetStdHandle) realSetStdHandle;
decltype(&MessageBoxExW) realMessageBoxExW;
decltype(&MsiLocateComponentW) realMsiLocateComponentW;
decltype(&PathAppendW) realPathAppendW;
decltype(&ExitProcess) realExitProcess;
decltype(&CommandLineToArgvW) realCommandLineToArgvW;
decltype(&DeleteCriticalSection) realDeleteCriticalSection;
BOOL(WINAPI* realSetDllDirectoryA)(LPCSTR);
BOOL(WINAPI* realAttachConsole)(DWORD);

// One line per call; line feeds inside texts are written as \n.
void Record(std::string line) {
    // Stepping by 2 passes over the backslash and the n just put in place of the line feed.
    for (size_t at = 0; (at = line.find('\n', at)) != std::string::npos; at += 2) line.replace(at, 1, "\\n");
    traceText += line + "\n";
    if (settings.traceFile.empty()) return;
    // The real function is needed here: the hook would call Record again and never end. Opening
    // and closing the file for each line keeps what was recorded so far on disk however the
    // process ends.
    HANDLE file = realCreateFileW(settings.traceFile.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_ALWAYS, 0, nullptr);
    // The line is still in traceText.
    if (file == INVALID_HANDLE_VALUE) return;
    std::string text = line + "\n";
    DWORD written;
    WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    CloseHandle(file);
}

bool GuardIntact(const GuardedBlock& guarded) {
    for (SIZE_T i = 0; i < GuardBytes; ++i)
        if (guarded.block[guarded.bytes + i] != GuardPattern) return false;
    return true;
}

// A guarded request for 10 bytes allocates 74 and fills bytes 10 to 73 with the pattern. With
// HeapAlloc.fail=3 the third call returns null without reaching the heap, and the fourth works
// again.
LPVOID WINAPI FakeHeapAlloc(HANDLE heap, DWORD flags, SIZE_T bytes) {
    ++heapAllocCalls;
    LPVOID block = nullptr;
    if (heapAllocCalls != settings.heapAllocFailAt)
        block = realHeapAlloc(heap, flags, settings.heapGuard ? bytes + GuardBytes : bytes);
    if (block != nullptr && settings.heapGuard) {
        BYTE* tail = static_cast<BYTE*>(block) + bytes;
        for (SIZE_T i = 0; i < GuardBytes; ++i) tail[i] = GuardPattern;
        guardedBlocks.push_back({static_cast<BYTE*>(block), bytes});
    }
    // The size recorded is the caller's, not the one enlarged by the guard.
    Record("HeapAlloc " + std::to_string(bytes) + " -> " + Hex(block));
    return block;
}

// The tail has to be checked before the real free, after which the block may no longer be read.
// Blocks that aren't in the list, such as those allocated without the guard, are simply passed on.
BOOL WINAPI FakeHeapFree(HANDLE heap, DWORD flags, LPVOID block) {
    Record("HeapFree " + Hex(block));
    for (auto at = guardedBlocks.begin(); at != guardedBlocks.end(); ++at) {
        if (at->block != block) continue;
        if (!GuardIntact(*at)) Record("HeapGuard " + Hex(block) + " overwritten");
        // Without this, a later block at the same address would be matched with the old size, and
        // FakeExitProcess would read freed memory.
        guardedBlocks.erase(at);
        break;
    }
    return realHeapFree(heap, flags, block);
}

BOOL WINAPI TracedSetDllDirectoryA(LPCSTR path) {
    // A null path is written without quotes, which tells it from an empty string.
    Record(std::string("SetDllDirectoryA ") + (path == nullptr ? "(null)" : "\"" + std::string(path) + "\""));
    return realSetDllDirectoryA(path);
}

BOOL WINAPI TracedAttachConsole(DWORD process) {
    BOOL result = realAttachConsole(process);
    Record("AttachConsole " + Hex(reinterpret_cast<void*>(static_cast<ULONG_PTR>(process))) + " -> " +
           std::to_string(result));
    return result;
}

FARPROC WINAPI FakeGetProcAddress(HMODULE module, LPCSTR name) {
    // GetProcAddress also takes an ordinal in place of the name pointer, with nothing above the
    // low 16 bits. Such a value must not be read as a string, so it is recorded as "#" and its
    // number.
    bool byName = reinterpret_cast<ULONG_PTR>(name) > 0xFFFF;
    std::string text = byName ? name : "#" + std::to_string(reinterpret_cast<ULONG_PTR>(name));
    FARPROC found = realGetProcAddress(module, name);
    // Only lookups by name in kernel32.dll can be hidden; the same name in another module is still
    // found.
    if (byName && module == GetModuleHandleW(L"kernel32.dll"))
        for (const auto& hidden : settings.hiddenExports)
            if (hidden == text) found = nullptr;
    // Stand-ins that record the optional functions' calls.
    if (found != nullptr && text == "SetDllDirectoryA") {
        realSetDllDirectoryA = reinterpret_cast<decltype(realSetDllDirectoryA)>(found);
        found = reinterpret_cast<FARPROC>(TracedSetDllDirectoryA);
    } else if (found != nullptr && text == "AttachConsole") {
        realAttachConsole = reinterpret_cast<decltype(realAttachConsole)>(found);
        found = reinterpret_cast<FARPROC>(TracedAttachConsole);
    }
    // A hidden export is recorded as null, just as the caller sees it.
    Record("GetProcAddress " + Hex(module) + " " + text + " -> " + (found ? "found" : "null"));
    return found;
}

DWORD WINAPI FakeGetModuleFileNameW(HMODULE module, LPWSTR buffer, DWORD size) {
    DWORD result;
    // The setting replaces only the path of the executable itself, which is asked for with a null
    // module.
    if (module != nullptr || settings.moduleFileName.empty()) {
        result = realGetModuleFileNameW(module, buffer, size);
    } else if (settings.moduleFileName == L"fail") {
        SetLastError(ERROR_INVALID_PARAMETER);
        result = 0;
    } else if (settings.moduleFileName == L"fill") {
        // Answers like a path too long for the buffer, whatever its size: every character is
        // filled, there is no terminator, and the result equals the size. A caller that keeps
        // enlarging its buffer never gets a path that fits.
        for (DWORD i = 0; i < size; ++i) buffer[i] = L'x';
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        result = size;
    } else {
        // As the platform does: cut short and unterminated when it doesn't fit.
        DWORD length = static_cast<DWORD>(settings.moduleFileName.size());
        // A path of 10 characters in a buffer of 10 is copied without a terminator and returns 10,
        // equal to the size. In a buffer of 11 it also returns 10, now below the size, with the
        // terminator at index 10.
        DWORD copied = length < size ? length : size;
        wmemcpy(buffer, settings.moduleFileName.c_str(), copied);
        if (copied < size) buffer[copied] = L'\0';
        result = copied;
    }
    Record("GetModuleFileNameW " + std::to_string(size) + " -> " + std::to_string(result));
    return result;
}

DWORD WINAPI FakeGetFileAttributesW(LPCWSTR path) {
    DWORD result = realGetFileAttributesW(path);
    Record("GetFileAttributesW \"" + Utf8(path) + "\" -> " + Hex(reinterpret_cast<void*>(static_cast<ULONG_PTR>(result))));
    return result;
}

HMODULE WINAPI FakeLoadLibraryW(LPCWSTR path) {
    HMODULE module = realLoadLibraryW(path);
    Record("LoadLibraryW \"" + Utf8(path) + "\" -> " + Hex(module));
    return module;
}

// Can fail one call, or make the second call disagree with the first, as if the path had changed
// between asking for the size and reading it.
DWORD WINAPI FakeGetFullPathNameW(LPCWSTR path, DWORD size, LPWSTR buffer, LPWSTR* filePart) {
    ++fullPathCalls;
    DWORD result = 0;
    // The real function isn't called, so the buffer and filePart stay as the caller left them.
    if (fullPathCalls == settings.fullPathZeroAt) SetLastError(ERROR_INVALID_NAME);
    else result = realGetFullPathNameW(path, size, buffer, filePart);
    if (fullPathCalls == 1) fullPathFirstSize = result;
    // With a first result of 20 and a grow of 5 the second call returns 25, whatever the real
    // function wrote. A grow of 0 repeats the first result, which for a size query counts the
    // terminator.
    if (fullPathCalls == 2 && settings.fullPathGrow >= 0) result = fullPathFirstSize + settings.fullPathGrow;
    Record("GetFullPathNameW \"" + Utf8(path) + "\" " + std::to_string(size) + " -> " + std::to_string(result));
    return result;
}

HANDLE WINAPI FakeCreateFileW(LPCWSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                              DWORD disposition, DWORD flags, HANDLE templateFile) {
    HANDLE file = realCreateFileW(path, access, share, security, disposition, flags, templateFile);
    char text[128];
    std::snprintf(text, sizeof text, " access=0x%08lx share=%lu security=%s disposition=%lu flags=%lu template=%s",
                  access, share, security ? "set" : "null", disposition, flags, templateFile ? "set" : "null");
    Record("CreateFileW \"" + Utf8(path) + "\"" + text + " -> " + Hex(file));
    return file;
}

BOOL WINAPI FakeSetStdHandle(DWORD which, HANDLE handle) {
    ++setStdHandleCalls;
    // A call made to fail leaves the standard handle unchanged.
    BOOL result = setStdHandleCalls == settings.setStdHandleFailAt ? FALSE : realSetStdHandle(which, handle);
    // The cast shows the standard handle numbers as -10, -11 and -12 instead of large unsigned
    // values.
    Record("SetStdHandle " + std::to_string(static_cast<long>(which)) + " " + Hex(handle) + " -> " +
           std::to_string(result));
    return result;
}

int WINAPI FakeMessageBoxExW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT style, WORD language) {
    // Recorded before the box opens, because the real call returns only once the box is closed.
    Record("MessageBoxExW owner=" + Hex(owner) + " caption=\"" + Utf8(caption) + "\" style=" +
           Hex(reinterpret_cast<void*>(static_cast<ULONG_PTR>(style))) + " language=" + std::to_string(language) +
           " text=\"" + Utf8(text) + "\"");
    return realMessageBoxExW(owner, text, caption, style, language);
}

// Plays the usual pair of calls: the first asks for the path's length, the next one fetches the
// path. The first call and calls without a buffer give the first answer; later calls with a buffer
// give the second.
INSTALLSTATE WINAPI FakeMsiLocateComponentW(LPCWSTR component, LPWSTR buffer, LPDWORD count) {
    ++msiCalls;
    // Kept because the call overwrites *count, while the checks and the record below need the size
    // the caller offered.
    DWORD countIn = count ? *count : 0;
    INSTALLSTATE state;
    if (!settings.msiFake) {
        state = realMsiLocateComponentW(component, buffer, count);
    } else if (msiCalls == 1 || buffer == nullptr) {
        state = static_cast<INSTALLSTATE>(settings.msiState1);
        // msiLength1 can report a length that doesn't match the path delivered later.
        if (count) *count = settings.msiLength1 >= 0 ? static_cast<DWORD>(settings.msiLength1)
                                                     : static_cast<DWORD>(settings.msiPath1.size());
    } else {
        // What wasn't set for the second call is taken from the first, so state1 and path1 alone
        // describe a consistent installation.
        state = static_cast<INSTALLSTATE>(settings.msiState2Set ? settings.msiState2 : settings.msiState1);
        const std::wstring& path = settings.msiPath2Set ? settings.msiPath2 : settings.msiPath1;
        DWORD length = static_cast<DWORD>(path.size());
        // Deliberately empty: nothing is written, though the state and length claim a path.
        if (!settings.msiWrite2) {
        } else if (length + 1 > countIn) {
            // The count offered includes the terminator, the one returned doesn't: a path of 12
            // characters needs a count of 13, and a count of 12 ends here with 12 returned.
            state = INSTALLSTATE_MOREDATA;  // as the Installer answers a short buffer
        } else {
            wmemcpy(buffer, path.c_str(), length + 1);
        }
        *count = length;
    }
    // What the buffer holds afterwards, read no further than its size.
    std::string held;
    if (buffer != nullptr) {
        DWORD length = 0;
        while (length < countIn && buffer[length] != L'\0') ++length;
        // Without a terminator within the offered size there is no string to print, and reading on
        // would leave the buffer.
        held = length < countIn ? " path=\"" + Utf8(std::wstring(buffer, length).c_str()) + "\"" : " path=unterminated";
    }
    Record("MsiLocateComponentW \"" + Utf8(component) + "\" buffer=" + (buffer ? "set" : "null") + " count=" +
           std::to_string(countIn) + " -> " + std::to_string(static_cast<int>(state)) + " count=" +
           std::to_string(count ? *count : 0) + held);
    return state;
}

LPWSTR* WINAPI FakeCommandLineToArgvW(LPCWSTR commandLine, int* count) {
    ++splitCalls;
    LPWSTR* arguments = nullptr;
    if (splitCalls == settings.splitFailAt)
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);  // count left as the caller set it
    else
        arguments = realCommandLineToArgvW(commandLine, count);
    // *count is read only on success; after a failure it may never have been set.
    Record("CommandLineToArgvW -> " + (arguments ? "count=" + std::to_string(*count) : std::string("null")));
    return arguments;
}

BOOL WINAPI TracedPathAppendW(LPWSTR path, LPCWSTR more) {
    // PathAppendW changes path in place, so the text has to be copied before the call.
    std::string before = Utf8(path);
    BOOL result = realPathAppendW(path, more);
    Record("PathAppendW \"" + before + "\" \"" + Utf8(more) + "\" -> " + std::to_string(result));
    return result;
}

// The last point at which blocks that were never freed can be checked. FakeHeapFree reports the
// freed ones itself, so both totals here cover only blocks still live.
void WINAPI FakeExitProcess(UINT code) {
    if (settings.heapGuard) {
        size_t overwritten = 0;
        for (const auto& guarded : guardedBlocks) {
            if (GuardIntact(guarded)) continue;
            Record("HeapGuard " + Hex(guarded.block) + " overwritten");
            ++overwritten;
        }
        Record("HeapGuard live=" + std::to_string(guardedBlocks.size()) +
               " overwritten=" + std::to_string(overwritten));
    }
    // This has to come before the real call, which doesn't return.
    Record("ExitProcess " + std::to_string(code));
    realExitProcess(code);
}

void WINAPI FakeDeleteCriticalSection(LPCRITICAL_SECTION section) {
    Record("DeleteCriticalSection " + Hex(section));
    realDeleteCriticalSection(section);
}

// Each import-table hook, and whether the image had the entry to patch.
struct ImportHook {
    // Both names are kept as pointers, so they must outlive the list; PatchOnce passes string
    // literals.
    const char* module;
    const char* name;
    bool installed;
};
std::vector<ImportHook>& importHooks = *new std::vector<ImportHook>;
// Names of functions that the image may lack, as long as no setting works through them.
std::vector<std::string>& optionalHooks = *new std::vector<std::string>;

// Ends the process at once, without exit handlers or hooks, after saying why.
[[noreturn]] void Fail(const std::string& reason) {
    std::string line = "fault seam: " + reason + "\n";
    DWORD written;
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
    TerminateProcess(GetCurrentProcess(), FaultSeam::SeamFailed);
    // TerminateProcess isn't declared as never returning; abort keeps the promise of [[noreturn]].
    std::abort();
}

// Points the import table entry module!name of the running image at hook, and
// notes whether the image had one.
template <typename Function>
void Patch(const char* module, const char* name, Function hook, Function* real) {
    bool installed = false;
    // Addresses in the image's headers and import table are offsets from where it was loaded,
    // hence base + throughout.
    auto base = reinterpret_cast<BYTE*>(GetModuleHandleW(nullptr));
    auto dos = reinterpret_cast<IMAGE_DOS_HEADER*>(base);
    auto nt = reinterpret_cast<IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& directory = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    for (auto import = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + directory.VirtualAddress);
         import->Name != 0; ++import) {
        // The search goes on after a match too, so a module listed in more than one descriptor is
        // patched in each.
        if (lstrcmpiA(reinterpret_cast<char*>(base + import->Name), module) != 0) continue;
        // Two parallel arrays: names says what is imported, slots holds the addresses that calls
        // go through. The loader has overwritten slots, so the names can be read only from the
        // first.
        auto names = reinterpret_cast<IMAGE_THUNK_DATA*>(base + import->OriginalFirstThunk);
        auto slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + import->FirstThunk);
        for (; names->u1.AddressOfData != 0; ++names, ++slots) {
            // An import by ordinal carries no name to compare.
            if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
            auto byName = reinterpret_cast<IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
            if (lstrcmpA(reinterpret_cast<char*>(byName->Name), name) != 0) continue;
            // Read before the slot is overwritten, and only once, so that the pointer can't come
            // to hold the hook itself.
            if (*real == nullptr) *real = reinterpret_cast<Function>(slots->u1.Function);
            DWORD old;
            // The table may lie in read-only memory; the old protection is put back after the
            // write.
            VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, PAGE_READWRITE, &old);
            slots->u1.Function = reinterpret_cast<ULONG_PTR>(hook);
            VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, old, &old);
            installed = true;
        }
    }
    // A missing entry is noted, not reported, because only RequireHooks knows whether it matters.
    importHooks.push_back({module, name, installed});
}

// The hooks stay in for the life of the process, and later Configure calls change only what they
// do. A second pass would add every entry to importHooks again.
void PatchOnce() {
    static bool patched = false;
    if (patched) return;
    patched = true;
    Patch("kernel32.dll", "HeapAlloc", FakeHeapAlloc, &realHeapAlloc);
    Patch("kernel32.dll", "HeapFree", FakeHeapFree, &realHeapFree);
    Patch("kernel32.dll", "GetProcAddress", FakeGetProcAddress, &realGetProcAddress);
    Patch("kernel32.dll", "GetModuleFileNameW", FakeGetModuleFileNameW, &realGetModuleFileNameW);
    Patch("kernel32.dll", "GetFileAttributesW", FakeGetFileAttributesW, &realGetFileAttributesW);
    Patch("kernel32.dll", "LoadLibraryW", FakeLoadLibraryW, &realLoadLibraryW);
    Patch("kernel32.dll", "GetFullPathNameW", FakeGetFullPathNameW, &realGetFullPathNameW);
    Patch("kernel32.dll", "CreateFileW", FakeCreateFileW, &realCreateFileW);
    Patch("kernel32.dll", "SetStdHandle", FakeSetStdHandle, &realSetStdHandle);
    Patch("kernel32.dll", "ExitProcess", FakeExitProcess, &realExitProcess);
    Patch("kernel32.dll", "DeleteCriticalSection", FakeDeleteCriticalSection, &realDeleteCriticalSection);
    Patch("user32.dll", "MessageBoxExW", FakeMessageBoxExW, &realMessageBoxExW);
    Patch("msi.dll", "MsiLocateComponentW", FakeMsiLocateComponentW, &realMsiLocateComponentW);
    Patch("shell32.dll", "CommandLineToArgvW", FakeCommandLineToArgvW, &realCommandLineToArgvW);
    Patch("shlwapi.dll", "PathAppendW", TracedPathAppendW, &realPathAppendW);
}

// Appends to parts and drops empty pieces: "a;;b;" gives "a" and "b", and an empty text gives
// nothing.
void Split(const std::wstring& text, wchar_t separator, std::vector<std::wstring>& parts) {
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find(separator, start);
        if (end == std::wstring::npos) end = text.size();
        if (end > start) parts.push_back(text.substr(start, end - start));
        start = end + 1;
    }
}

// The hooks that each setting works through; a key ending in '.' stands for
// every key it begins.
const struct {
    // A key may have several rows, as HeapAlloc.guard does: it needs the allocation and the free
    // hooked.
    const wchar_t* key;
    const char* hook;
} SettingHooks[] = {
    {L"HeapAlloc.fail", "HeapAlloc"},
    {L"HeapAlloc.guard", "HeapAlloc"},
    {L"HeapAlloc.guard", "HeapFree"},
    {L"GetProcAddress.hide", "GetProcAddress"},
    {L"GetModuleFileNameW", "GetModuleFileNameW"},
    {L"GetFullPathNameW.", "GetFullPathNameW"},
    {L"Msi.", "MsiLocateComponentW"},
    {L"SetStdHandle.fail", "SetStdHandle"},
    {L"CommandLineToArgvW.fail", "CommandLineToArgvW"},
    {L"trace", "CreateFileW"},  // the record file is written through the real one
};

bool SettingWorksThrough(const std::wstring& key, const char* hook) {
    for (const auto& row : SettingHooks) {
        std::wstring rowKey = row.key;
        // The row "Msi." matches Msi.state1 and Msi.path2, while the row "trace" matches only that
        // exact key.
        bool matches = rowKey.back() == L'.' ? key.compare(0, rowKey.size(), rowKey) == 0 : key == rowKey;
        if (matches && lstrcmpA(row.hook, hook) == 0) return true;
    }
    return false;
}

// Makes a test stop instead of passing without its fault: a setting whose hook isn't in the image
// would otherwise do nothing.
void RequireHooks(const std::vector<std::wstring>& keys) {
    for (const auto& hook : importHooks) {
        if (hook.installed) continue;
        std::string missing = std::string(hook.module) + "!" + hook.name + " is not in this image's import table";
        // Checked before the optional list, so being optional doesn't excuse a hook that a setting
        // depends on.
        for (const auto& key : keys)
            if (SettingWorksThrough(key, hook.name))
                Fail(missing + ", and setting " + Utf8(key.c_str()) + " works through it");
        bool optional = false;
        for (const auto& name : optionalHooks) optional = optional || name == hook.name;
        if (!optional) Fail(missing + ", and its hook isn't optional here");
    }
}

}  // namespace

namespace FaultSeam {

// Replaces the list of an earlier call.
void OptionalHooks(std::initializer_list<const char*> functions) {
    optionalHooks.assign(functions.begin(), functions.end());
}

// The text is a list of key=value items separated by semicolons, and each call starts afresh:
// settings left out return to their defaults. An unknown key ends the process, so a misspelt
// setting can't pass unnoticed.
void Configure(const std::wstring& text) {
    PatchOnce();
    settings = Settings();
    traceText.clear();
    heapAllocCalls = setStdHandleCalls = fullPathCalls = msiCalls = splitCalls = 0;
    // Blocks from before this call are no longer checked when they are freed.
    guardedBlocks.clear();
    std::vector<std::wstring> items, keys;
    Split(text, L';', items);
    for (const auto& item : items) {
        size_t equals = item.find(L'=');
        // Without an equals sign equals is npos, so the whole item is the key and the value is
        // empty. For HeapAlloc.guard that means on, since only "0" turns it off.
        std::wstring key = item.substr(0, equals);
        // Only the first equals sign divides, so a value may contain others; a semicolon can't be
        // part of a value.
        std::wstring value = equals == std::wstring::npos ? L"" : item.substr(equals + 1);
        keys.push_back(key);
        if (key == L"HeapAlloc.fail") settings.heapAllocFailAt = std::stoi(value);
        else if (key == L"HeapAlloc.guard") settings.heapGuard = value != L"0";
        else if (key == L"GetProcAddress.hide") {
            // Several exports can be hidden at once, separated by commas.
            std::vector<std::wstring> names;
            Split(value, L',', names);
            for (const auto& name : names) settings.hiddenExports.push_back(Utf8(name.c_str()));
        } else if (key == L"GetModuleFileNameW") settings.moduleFileName = value;
        else if (key == L"GetFullPathNameW.grow") settings.fullPathGrow = std::stol(value);
        else if (key == L"GetFullPathNameW.zero") settings.fullPathZeroAt = std::stoi(value);
        else if (key == L"Msi.state1") { settings.msiFake = true; settings.msiState1 = std::stoi(value); }
        else if (key == L"Msi.state2") { settings.msiState2Set = true; settings.msiState2 = std::stoi(value); }
        else if (key == L"Msi.path1") settings.msiPath1 = value;
        else if (key == L"Msi.path2") { settings.msiPath2Set = true; settings.msiPath2 = value; }
        else if (key == L"Msi.length1") settings.msiLength1 = std::stoll(value);
        else if (key == L"Msi.write2") settings.msiWrite2 = value != L"0";
        else if (key == L"SetStdHandle.fail") settings.setStdHandleFailAt = std::stoi(value);
        else if (key == L"CommandLineToArgvW.fail") settings.splitFailAt = std::stoi(value);
        else if (key == L"trace") settings.traceFile = value;
        else Fail("unknown setting " + Utf8(key.c_str()));
    }
    // Left until all items are read, because it needs the full list of keys.
    RequireHooks(keys);
}

void ConfigureFromEnvironment() {
    wchar_t text[4096];
    // An unset variable gives a length of 0, hence an empty text: the hooks go in and record, but
    // nothing is faked.
    DWORD length = GetEnvironmentVariableW(L"LAUNCHER_FAULTS", text, 4096);
    // A value that doesn't fit comes back as its length with the terminator.
    if (length >= 4096) Fail("LAUNCHER_FAULTS has " + std::to_string(length - 1) + " characters, 4095 at most");
    Configure(std::wstring(text, length));
}

// Returns a copy, which later calls don't change.
std::string Trace() { return traceText; }

// Puts a caller's own line into the trace in order with the hooked calls. Before the first
// Configure it is kept in memory only, and that Configure clears it.
void Note(const std::string& line) { Record(line); }

}  // namespace FaultSeam
