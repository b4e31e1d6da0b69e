// What passes between the search frame and its strategies.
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

// Candidate buffers from the process heap (not zeroed); null when it has none.
wchar_t* AllocateCandidate(DWORD characters);
void FreeCandidate(wchar_t* buffer);

// Frees the slot's candidate, empties the slot and returns outcome.
StrategyOutcome DropCandidate(RuntimeSearch& search, StrategyOutcome outcome);

// A candidate is present unless GetFileAttributesW fails; a folder counts.
bool CandidateExists(const wchar_t* path);
