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
#pragma once

#include <string>

namespace FaultSeam {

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
