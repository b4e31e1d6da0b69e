// Test-only seam: replaces entries of the running image's import table, so
// that the launch routines meet platform faults that Wine won't produce on
// demand, and records the calls they make. Production code knows nothing of it.
//
// Configure() takes "key=value" items separated by ';':
//   HeapAlloc.fail=N            the N-th HeapAlloc (from 1) returns null
//   HeapAlloc.guard=1           each block gets guard bytes behind it, checked at
//                               HeapFree and ExitProcess ("HeapGuard ..." lines)
//   GetProcAddress.hide=A,B     lookups of these names in kernel32 yield null
//   GetModuleFileNameW=fail     returns 0
//   GetModuleFileNameW=fill     fills the whole buffer, unterminated, returns its size
//   GetModuleFileNameW=<path>   reports <path> as the executable's path
//   GetFullPathNameW.grow=N     the second call returns the first call's size + N
//   GetFullPathNameW.zero=N     the N-th call (from 1) fails and returns 0
//   Msi.state1=S, Msi.state2=S  states of the first and second MsiLocateComponentW
//   Msi.path1=P, Msi.path2=P    key paths they report (path2 defaults to path1)
//   Msi.length1=N               length the first call reports (default: of path1)
//   Msi.write2=0                the second call leaves the buffer unwritten
//   SetStdHandle.fail=N         the N-th SetStdHandle returns FALSE
//   CommandLineToArgvW.fail=N   the N-th split of the command line returns null
//   trace=<file>                also append the call record to this file
// DeleteCriticalSection is always recorded, with the section's address.
// With no Msi.state1, MsiLocateComponentW is the real one.
// PathAppendW is recorded only, never changed.
// SetDllDirectoryA and AttachConsole are hooked when they are looked up through
// GetProcAddress, so an image that never looks them up doesn't need them.
//
// A record without a call proves nothing when the hook was never installed.
// So Configure fails loudly, writing "fault seam: ..." to standard error and
// ending the process with SeamFailed, when a hook can't be installed (its
// module or function isn't in the image's import table) unless the image
// declared it optional; when a setting works through a hook that can't be
// installed, even an optional one; on an unknown setting; and
// ConfigureFromEnvironment when LAUNCHER_FAULTS has 4,096 characters or more.
#pragma once

#include <initializer_list>
#include <string>

namespace FaultSeam {

constexpr unsigned SeamFailed = 99;

// Import-table hooks that this image may lack because its own code never calls
// those functions, e.g. {"ExitProcess"}. Call before the first Configure.
void OptionalHooks(std::initializer_list<const char*> functions);

// Patches the import table once and applies the settings; call again to
// change them (counters restart).
void Configure(const std::wstring& settings);

// Reads the settings from the environment variable LAUNCHER_FAULTS.
void ConfigureFromEnvironment();

// The calls recorded since the last Configure, one per line.
std::string Trace();

// Adds a line of the test's own to the record, between the calls.
void Note(const std::string& line);

}  // namespace FaultSeam
