// What passes between the search frame and its strategies.
#pragma once

#include "launcher.h"

struct RuntimeSearch {
    wchar_t** arguments;  // the split command line; stays valid until the process ends
    int count;
    int folderIndex;      // position of the "-runtime" folder argument, or -1
    wchar_t* candidate;   // at most one heap buffer, handed to the load step when present
};

// Outcomes of a strategy besides a LaunchStatus, which ends the search.
constexpr int StrategyPassOn = -1;    // nothing found, slot empty
constexpr int StrategyHandOver = -2;  // present candidate in the slot

namespace Strategies {
int SearchCommandLine(RuntimeSearch& search);
int SearchBesideExecutable(RuntimeSearch& search);
int SearchSdkOneLevelUp(RuntimeSearch& search);
int SearchSdkThreeLevelsUp(RuntimeSearch& search);
int SearchInstalled(RuntimeSearch& search);
}  // namespace Strategies

// Candidate buffers from the process heap (not zeroed); null when it has none.
wchar_t* AllocateCandidate(DWORD characters);
void FreeCandidate(wchar_t* buffer);

// A candidate is present unless GetFileAttributesW fails; a folder counts.
bool CandidateExists(const wchar_t* path);
