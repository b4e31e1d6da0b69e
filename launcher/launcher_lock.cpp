#include "launcher_lock.h"

// The only object whose construction runs code at start-up. Nothing enters
// it, and ExitProcess ends every launch before its destructor could run.
LauncherLockType LauncherLock;
