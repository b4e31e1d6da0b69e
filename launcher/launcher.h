// The launch routines: find the runtime library, load it, enter it.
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

extern const char RuntimeEntryName[];  // "TenvoltWinMain"

// Candidate buffers of the beside-the-executable and development-kit
// strategies: MAX_PATH + 1 wide characters, terminator included.
constexpr DWORD RuntimePathCapacity = 261;

// Runs the whole launch and ends the process on every road.
[[noreturn]] void RunRuntimeEntry(const char* entryName, DWORD flags, BOOLEAN consoleMode);

// Finds, loads and resolves the runtime. The caller nulls both outs first.
LaunchStatus LocateAndLoadRuntime(const char* entryName, DWORD flags,
                                  RuntimeEntryFunction* entryOut, HMODULE* moduleOut);

// The executable's own path cut after its (levels + 1)-th backslash from the
// end, followed by suffix. False when there is no such path or it doesn't fit.
bool BuildPathBesideModule(wchar_t* buffer, DWORD capacity, const wchar_t* suffix, DWORD levels);

// The composing half of BuildPathBesideModule: buffer already holds a module
// path of length characters, terminated.
bool ComposePathBesideModule(wchar_t* buffer, DWORD capacity, DWORD length,
                             const wchar_t* suffix, DWORD levels);

// Position of the folder argument after "-runtime" (2 or 4), or -1.
int FindRuntimeFolderArgument(int count, wchar_t* const* arguments);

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
