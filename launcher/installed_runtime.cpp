// The runtime that the Windows Installer installed, found by its component.
#include "installed_runtime.h"

#include "build_settings.h"
#include "runtime_search.h"

#include <msi.h>
#include <shlwapi.h>

namespace {

const wchar_t RuntimeComponentCode[] = LAUNCHER_RUNTIME_COMPONENT_CODE;
const wchar_t InstalledRuntimeSuffix[] = L"\\Versions\\1.0\\Brennix Ovra.dll";

bool IsAcceptedState(INSTALLSTATE state) {
    return state == INSTALLSTATE_LOCAL || state == INSTALLSTATE_ABSENT;
}

// Length of the text in buffer when it ends within its first limit + 1
// places, else limit + 1; never reads past them.
DWORD BoundedLength(const wchar_t* buffer, DWORD limit) {
    DWORD length = 0;
    while (length <= limit && buffer[length] != L'\0') ++length;
    return length;
}

}  // namespace

InstalledLookupResult LocateInstalledRuntime(wchar_t** outPath, DWORD reserve) {
    DWORD count = 0;
    INSTALLSTATE state = MsiLocateComponentW(RuntimeComponentCode, nullptr, &count);
    if (!IsAcceptedState(state)) {
        *outPath = nullptr;
        return InstalledLookupDone;
    }
    DWORD keyLength = count;
    // A size that would wrap, in characters or in bytes, gets no buffer.
    if (keyLength > (MAXDWORD / sizeof(wchar_t)) - reserve - 1) {
        *outPath = nullptr;
        return InstalledLookupNoBuffer;
    }
    count = keyLength + reserve + 1;
    *outPath = AllocateCandidate(count);
    if (*outPath == nullptr) return InstalledLookupNoBuffer;

    wchar_t* buffer = *outPath;
    buffer[0] = L'\0';  // an unwritten buffer reads as no key path
    state = MsiLocateComponentW(RuntimeComponentCode, buffer, &count);
    DWORD length = BoundedLength(buffer, keyLength);
    if (!IsAcceptedState(state) || length == 0 || length > keyLength) {
        *outPath = nullptr;
        return InstalledLookupChanged;
    }
    PathRemoveFileSpecW(buffer);
    return InstalledLookupDone;
}

StrategyOutcome Strategies::SearchInstalled(RuntimeSearch& search) {
    DWORD reserve = sizeof(InstalledRuntimeSuffix) / sizeof(InstalledRuntimeSuffix[0]);
    if (LocateInstalledRuntime(&search.candidate, reserve) != InstalledLookupDone)
        return StrategyUnusable;
    if (search.candidate == nullptr) return StrategyNotFound;
    // The platform's append assumes a MAX_PATH buffer; the candidate's is sized
    // to its content. Only a finished path that fits both is appended, and a
    // failed append never reaches the load step.
    DWORD folderLength = TextLength(search.candidate);
    if (folderLength + reserve > MAX_PATH) return StrategyUnusable;
    if (!PathAppendW(search.candidate, InstalledRuntimeSuffix)) return StrategyUnusable;
    // No existence test: a missing library shows in the load step.
    return StrategyHandOver;
}
