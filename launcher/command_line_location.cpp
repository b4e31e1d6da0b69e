// The "-runtime" strategy: the library below the folder that the command line
// names after "-runtime", joined to the folder as the caller wrote it and then
// made a full path against the current folder.
#include "runtime_search.h"

namespace {

// The folder argument and the suffix joined as they stand, in a buffer sized
// to fit: this path has no length limit of its own.
wchar_t* ComposeFolderCandidate(const wchar_t* folder) {
    DWORD folderLength = TextLength(folder);
    DWORD suffixLength = TextLength(RuntimeLibrarySuffix);
    wchar_t* composed = AllocateCandidate(folderLength + suffixLength + 1);
    if (composed == nullptr) return nullptr;
    CopyText(composed, folder, folderLength);
    CopyText(composed + folderLength, RuntimeLibrarySuffix, suffixLength);
    composed[folderLength + suffixLength] = L'\0';
    return composed;
}

}  // namespace

StrategyOutcome Strategies::SearchCommandLine(RuntimeSearch& search) {
    if (search.folderIndex < 0) return StrategyPassOn;
    wchar_t* composed = ComposeFolderCandidate(search.arguments[search.folderIndex]);
    if (composed == nullptr) return StrategyUnusable;
    search.candidate = composed;

    DWORD size = GetFullPathNameW(composed, 0, nullptr, nullptr);
    if (size != 0) {
        wchar_t* full = AllocateCandidate(size);
        if (full == nullptr) return StrategyUnusable;
        DWORD length = GetFullPathNameW(composed, size, full, nullptr);
        // A result that doesn't fit the first size means the current folder
        // changed between the calls; its buffer holds no path.
        if (length >= size) return StrategyUnusable;
        full[length] = L'\0';
        FreeCandidate(composed);
        search.candidate = full;
    }

    if (CandidateExists(search.candidate)) return StrategyHandOver;
    // The named folder was the caller's choice: no other place is tried.
    return DropCandidate(search, StrategyNotFound);
}
