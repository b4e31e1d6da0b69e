// The runtime search: the frame that runs the strategies in their fixed order
// and loads what one of them hands over, the candidate helpers they share, the
// path composer, and the search over layouts below a folder of the executable's
// path that three of them use.
#include "runtime_search.h"

#include <shellapi.h>
#include <shlwapi.h>

// Both joins may give two backslashes in a row: the executable's folder keeps
// its trailing one, and the "-runtime" folder is taken as the caller wrote it.
// The platform accepts the doubled separator as it stands.
const wchar_t RuntimeLibrarySuffix[] = L"\\Brennix Ovra\\Versions\\1.0\\Brennix Ovra.dll";

namespace {

const wchar_t RuntimeOption[] = L"-runtime";

// The development kit's layouts start without a backslash: one separator
// stands at the seam.
const wchar_t SdkRuntimeSuffix[] = L"runtimeSDK\\Brennix Ovra\\Versions\\1.0\\Brennix Ovra.dll";
const wchar_t SdkRuntimesTreeSuffix[] =
    L"runtimes\\ovra\\win\\Brennix Ovra\\Versions\\1.0\\Brennix Ovra.dll";

// The layouts of each folder strategy, tried in this order below the same base.
const wchar_t* const BesideExecutableLayouts[] = {RuntimeLibrarySuffix};
const wchar_t* const SdkLayouts[] = {SdkRuntimeSuffix, SdkRuntimesTreeSuffix};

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

bool ComposePathBesideModule(wchar_t* buffer, DWORD capacity, DWORD length,
                             const wchar_t* suffix, DWORD levels) {
    // Position 0 is never examined: a leading backslash never counts.
    if (length == 0) return false;
    DWORD p = length;
    for (DWORD level = 0; level <= levels; ++level) {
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

// Composes the layouts in turn, each afresh into one candidate buffer, below
// the folder that lies levels folders above the executable's (0: its own).
// The first layout that is present (handed over) or that can't be composed
// (unusable, even after one that was merely missing) ends the search; when all
// are missing the next strategy runs.
StrategyOutcome SearchLayoutsLevelsUp(RuntimeSearch& search, const wchar_t* const* layouts, DWORD count,
                                      DWORD levels) {
    search.candidate = AllocateCandidate(RuntimePathCapacity);
    if (search.candidate == nullptr) return StrategyUnusable;
    for (DWORD i = 0; i < count; ++i) {
        if (!BuildPathBesideModule(search.candidate, RuntimePathCapacity, layouts[i], levels))
            return StrategyUnusable;
        if (CandidateExists(search.candidate)) return StrategyHandOver;
    }
    return DropCandidate(search, StrategyPassOn);
}

}  // namespace

StrategyOutcome Strategies::SearchBesideExecutable(RuntimeSearch& search) {
    return SearchLayoutsLevelsUp(search, BesideExecutableLayouts, ARRAYSIZE(BesideExecutableLayouts), 0);
}

StrategyOutcome Strategies::SearchSdkOneLevelUp(RuntimeSearch& search) {
    return SearchLayoutsLevelsUp(search, SdkLayouts, ARRAYSIZE(SdkLayouts), 1);
}

StrategyOutcome Strategies::SearchSdkThreeLevelsUp(RuntimeSearch& search) {
    return SearchLayoutsLevelsUp(search, SdkLayouts, ARRAYSIZE(SdkLayouts), 3);
}
