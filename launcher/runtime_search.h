// What passes between the search frame and its strategies, what the
// strategies share, and the path composer and the "-runtime" scan, which the
// unit tests drive as well.
#pragma once

#include "launcher.h"

struct RuntimeSearch {
    wchar_t** arguments;  // the split command line; stays valid until the process ends
    int count;
    int folderIndex;      // position of the "-runtime" folder argument, or -1
    wchar_t* candidate;   // at most one heap buffer, handed to the load step when present
};

// What a strategy tells the frame.
enum StrategyOutcome : int {
    StrategyPassOn,    // nothing found, slot empty: the next strategy runs
    StrategyHandOver,  // present candidate in the slot: the load step runs
    StrategyNotFound,  // ends the search with RuntimeNotFound
    StrategyUnusable,  // ends the search with RuntimeUnusable
};

namespace Strategies {
StrategyOutcome SearchCommandLine(RuntimeSearch& search);
StrategyOutcome SearchBesideExecutable(RuntimeSearch& search);
StrategyOutcome SearchSdkOneLevelUp(RuntimeSearch& search);
StrategyOutcome SearchSdkThreeLevelsUp(RuntimeSearch& search);
StrategyOutcome SearchInstalled(RuntimeSearch& search);
}  // namespace Strategies

// The library below the folder beside the executable and below the
// "-runtime" folder: "\Brennix Ovra\Versions\1.0\Brennix Ovra.dll".
extern const wchar_t RuntimeLibrarySuffix[];

// Candidate buffers of the beside-the-executable and development-kit
// strategies: MAX_PATH + 1 wide characters, terminator included.
constexpr DWORD RuntimePathCapacity = 261;

// The executable's own path cut after its (levels + 1)-th backslash from the
// end, followed by suffix. False when there is no such path or it doesn't fit.
bool BuildPathBesideModule(wchar_t* buffer, DWORD capacity, const wchar_t* suffix, DWORD levels);

// The composing half of BuildPathBesideModule: buffer already holds a module
// path of length characters, terminated.
bool ComposePathBesideModule(wchar_t* buffer, DWORD capacity, DWORD length,
                             const wchar_t* suffix, DWORD levels);

// Position of the folder argument after "-runtime" (2 or 4), or -1.
int FindRuntimeFolderArgument(int count, wchar_t* const* arguments);

// Candidate buffers from the process heap (not zeroed); null when it has none.
wchar_t* AllocateCandidate(DWORD characters);
void FreeCandidate(wchar_t* buffer);

// Frees the slot's candidate, empties the slot and returns outcome.
StrategyOutcome DropCandidate(RuntimeSearch& search, StrategyOutcome outcome);

// A candidate is present unless GetFileAttributesW fails; a folder counts.
bool CandidateExists(const wchar_t* path);

// Small text helpers: the image links no C runtime.
inline DWORD TextLength(const wchar_t* text) {
    DWORD length = 0;
    while (text[length] != L'\0') ++length;
    return length;
}

inline void CopyText(wchar_t* destination, const wchar_t* source, DWORD length) {
    for (DWORD i = 0; i < length; ++i) destination[i] = source[i];
}
