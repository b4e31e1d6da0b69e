// The launch routines (RunRuntimeEntry, LocateAndLoadRuntime) with what their
// callers pass and get back; and what the launch sequence takes from the
// console mode and the failure messages, which have no header of their own.
// What only the search and its tests use stands in runtime_search.h.
#pragma once

#include <windows.h>

// Result of the runtime search and load; also the process exit code on failure.
enum LaunchStatus : int {
    LaunchOk = 0,
    RuntimeNotFound = 3,  // no requested strategy found the library
    RuntimeUnusable = 4,  // no path, no buffer, no load, or no entry
};

// Exit code of the console mode when the "-stdio" file can't be set up.
// Not a LaunchStatus: the search never returns it and no message goes with it.
constexpr UINT ConsoleSetupFailed = 5;

// Strategies of LocateAndLoadRuntime. They run in the order 0x01, 0x02, 0x04,
// 0x10, 0x08, not in the order of their bits.
enum RuntimeSearchFlags : DWORD {
    SearchCommandLine = 0x01,
    SearchBesideExecutable = 0x02,
    SearchSdkOneLevelUp = 0x04,
    SearchInstalled = 0x08,
    SearchSdkThreeLevelsUp = 0x10,
};

// The runtime's exported entry: (executable's module, runtime's module) ->
// process exit code. Exported by the runtime as __stdcall, undecorated.
typedef UINT(WINAPI* RuntimeEntryFunction)(HMODULE executable, HMODULE runtime);

// The entry that WinMain and the test launcher ask RunRuntimeEntry for;
// defined here, so that the search's own tests name it without linking the
// launch sequence.
inline constexpr char RuntimeEntryName[] = "TenvoltWinMain";

// Runs the whole launch and ends the process on every road.
[[noreturn]] void RunRuntimeEntry(const char* entryName, DWORD flags, BOOLEAN consoleMode);

// Finds, loads and resolves the runtime. The caller nulls both outs first.
LaunchStatus LocateAndLoadRuntime(const char* entryName, DWORD flags,
                                  RuntimeEntryFunction* entryOut, HMODULE* moduleOut);

// The console attachment; ends the process with ConsoleSetupFailed on failure.
void AttachConsoleMode();

// Failure messages.
enum LauncherTextKind : int {
    MissingRuntimeText = 0,
    RuntimeOptionHint = 1,
    ButtonCaption = 2,
};

struct LauncherMessage {
    const char* tag;
    DWORD languageId;
    const wchar_t* message;
    const wchar_t* buttonCaption;
};

constexpr DWORD LauncherMessageCount = 17;
extern const LauncherMessage LauncherMessageTable[LauncherMessageCount];
extern const wchar_t RuntimeOptionHintText[];

DWORD SelectMessageLanguage();
DWORD SelectMessageRow(DWORD languageId);  // the choice itself, for a given id
const wchar_t* GetLauncherText(int row, int kind);
