// The launcher's one process-wide lock, made ready before WinMain runs.
#pragma once

#include <windows.h>

class LauncherLockType {
public:
    LauncherLockType() { InitializeCriticalSection(&section); }
    ~LauncherLockType() { DeleteCriticalSection(&section); }
    LauncherLockType(const LauncherLockType&) = delete;
    LauncherLockType& operator=(const LauncherLockType&) = delete;

    // Public: nothing of the launcher enters it, but the start-up probe reads
    // and enters it to see it made ready.
    CRITICAL_SECTION section;
};

extern LauncherLockType LauncherLock;
