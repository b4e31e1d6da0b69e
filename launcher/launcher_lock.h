// The launcher's one process-wide lock, made ready before WinMain runs.
#pragma once

#include <windows.h>

class LauncherLockType {
public:
    LauncherLockType() { InitializeCriticalSection(&section_); }
    ~LauncherLockType() { DeleteCriticalSection(&section_); }
    LauncherLockType(const LauncherLockType&) = delete;
    LauncherLockType& operator=(const LauncherLockType&) = delete;

    CRITICAL_SECTION section_;
};

extern LauncherLockType LauncherLock;
