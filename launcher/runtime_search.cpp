// The runtime search: the frame that runs the strategies in their fixed order
// and loads what one of them hands over, the candidate helpers they share, and
// the layouts below the executable's folder that three of them search.
#include "runtime_search.h"

#include <shellapi.h>
#include <shlwapi.h>

const char RuntimeEntryName[] = "TenvoltWinMain";

namespace {

const wchar_t RuntimeOption[] = L"-runtime";

typedef StrategyOutcome (*SearchStrategy)(RuntimeSearch& search);

// The fixed order of the strategies; SearchInstalled must stay last, since it
// never passes on.
const struct {
    DWORD bit;
    SearchStrategy run;
} StrategyOrder[] = {
    {SearchCommandLine, Strategies::SearchCommandLine},
    {SearchBesideExecutable, Strategies::SearchBesideExecutable},
    {SearchSdkOneLevelUp, Strategies::SearchSdkOneLevelUp},
    {SearchSdkThreeLevelsUp, Strategies::SearchSdkThreeLevelsUp},
    {SearchInstalled, Strategies::SearchInstalled},
};

LaunchStatus LoadCandidate(wchar_t* candidate, const char* entryName,
                           RuntimeEntryFunction* entryOut, HMODULE* moduleOut) {
    *moduleOut = LoadLibraryW(candidate);
    if (*moduleOut == nullptr) return RuntimeUnusable;
    FreeCandidate(candidate);
    // The library stays loaded whatever follows, also without its entry.
    *entryOut = reinterpret_cast<RuntimeEntryFunction>(
        reinterpret_cast<void*>(GetProcAddress(*moduleOut, entryName)));
    return *entryOut != nullptr ? LaunchOk : RuntimeUnusable;
}

}  // namespace

wchar_t* AllocateCandidate(DWORD characters) {
    return static_cast<wchar_t*>(HeapAlloc(GetProcessHeap(), 0, characters * sizeof(wchar_t)));
}

void FreeCandidate(wchar_t* buffer) { HeapFree(GetProcessHeap(), 0, buffer); }

StrategyOutcome DropCandidate(RuntimeSearch& search, StrategyOutcome outcome) {
    FreeCandidate(search.candidate);
    search.candidate = nullptr;
    return outcome;
}

bool CandidateExists(const wchar_t* path) {
    return GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES;
}

int FindRuntimeFolderArgument(int count, wchar_t* const* arguments) {
    int index = -1;
    if (count >= 3 && StrCmpW(arguments[1], RuntimeOption) == 0) index = 2;
    // Tested second, so that position 3 wins over position 1.
    if (count >= 5 && StrCmpW(arguments[3], RuntimeOption) == 0) index = 4;
    return index;
}

LaunchStatus LocateAndLoadRuntime(const char* entryName, DWORD flags,
                                  RuntimeEntryFunction* entryOut, HMODULE* moduleOut) {
    RuntimeSearch search;
    search.count = 0;
    search.arguments = CommandLineToArgvW(GetCommandLineW(), &search.count);
    if (search.arguments == nullptr) search.count = 0;
    search.folderIndex = FindRuntimeFolderArgument(search.count, search.arguments);
    search.candidate = nullptr;

    for (const auto& strategy : StrategyOrder) {
        if ((flags & strategy.bit) == 0) continue;
        switch (strategy.run(search)) {
        case StrategyPassOn:
            continue;
        case StrategyHandOver:
            return LoadCandidate(search.candidate, entryName, entryOut, moduleOut);
        case StrategyNotFound:
            return RuntimeNotFound;
        case StrategyUnusable:
            return RuntimeUnusable;
        }
    }
    return RuntimeNotFound;
}

// The kept folder ends in a backslash and this suffix starts with one; the
// platform accepts the doubled separator as it stands.
const wchar_t RuntimeLibrarySuffix[] = L"\\Brennix Ovra\\Versions\\1.0\\Brennix Ovra.dll";

bool ComposePathBesideModule(wchar_t* buffer, DWORD capacity, DWORD length,
                             const wchar_t* suffix, DWORD levels) {
    // Position 0 is never examined: a leading backslash never counts.
    if (length == 0) return false;
    DWORD p = length;
    for (DWORD search = 0; search <= levels; ++search) {
        do {
            --p;
            if (p == 0) return false;
        } while (buffer[p] != L'\\');
    }
    DWORD kept = p + 1;
    DWORD suffixLength = TextLength(suffix);
    if (kept + suffixLength + 1 > capacity) return false;
    CopyText(buffer + kept, suffix, suffixLength);
    buffer[kept + suffixLength] = L'\0';
    return true;
}

bool BuildPathBesideModule(wchar_t* buffer, DWORD capacity, const wchar_t* suffix, DWORD levels) {
    DWORD length = GetModuleFileNameW(nullptr, buffer, capacity);
    // A path that fills the whole buffer was cut short.
    if (length == 0 || length >= capacity) return false;
    return ComposePathBesideModule(buffer, capacity, length, suffix, levels);
}

namespace {

// The development kit's two layouts, end to end, each with its terminator;
// tried in this order below the same base folder.
const wchar_t SdkLayouts[] =
    L"runtimeSDK\\Brennix Ovra\\Versions\\1.0\\Brennix Ovra.dll\0"
    L"runtimes\\ovra\\win\\Brennix Ovra\\Versions\\1.0\\Brennix Ovra.dll";
constexpr DWORD SdkLayoutCount = 2;

// Tries count layouts, end to end in layouts, each with its terminator, in
// turn below the executable's folder cut at levels, all in one candidate
// buffer: the first that is present is handed over. A layout that can't be
// composed ends the search, even after one that was merely missing.
StrategyOutcome SearchLayoutsBesideModule(RuntimeSearch& search, const wchar_t* layouts, DWORD count,
                                          DWORD levels) {
    search.candidate = AllocateCandidate(RuntimePathCapacity);
    if (search.candidate == nullptr) return StrategyUnusable;
    for (const wchar_t* layout = layouts; count > 0; --count, layout += TextLength(layout) + 1) {
        if (!BuildPathBesideModule(search.candidate, RuntimePathCapacity, layout, levels))
            return StrategyUnusable;
        if (CandidateExists(search.candidate)) return StrategyHandOver;
    }
    return DropCandidate(search, StrategyPassOn);
}

}  // namespace

StrategyOutcome Strategies::SearchBesideExecutable(RuntimeSearch& search) {
    return SearchLayoutsBesideModule(search, RuntimeLibrarySuffix, 1, 0);
}

StrategyOutcome Strategies::SearchSdkOneLevelUp(RuntimeSearch& search) {
    return SearchLayoutsBesideModule(search, SdkLayouts, SdkLayoutCount, 1);
}

StrategyOutcome Strategies::SearchSdkThreeLevelsUp(RuntimeSearch& search) {
    return SearchLayoutsBesideModule(search, SdkLayouts, SdkLayoutCount, 3);
}
