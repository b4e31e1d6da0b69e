// The Installer lookup behind SearchInstalled.
#pragma once

#include <windows.h>

enum InstalledLookupResult : int {
    InstalledLookupDone = 0,       // *outPath: the runtime's folder, or null when not installed
    InstalledLookupNoBuffer = -3,  // no buffer for the key path; *outPath null
    // The component changed between the two lookups: the buffer holds no key
    // path that the first lookup measured. *outPath null.
    InstalledLookupChanged = -4,
};

// The folder of the component's key path, in a heap buffer with reserve
// places to spare for what the caller appends.
InstalledLookupResult LocateInstalledRuntime(wchar_t** outPath, DWORD reserve);
