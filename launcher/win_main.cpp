/*
 * Hands the process to RunRuntimeEntry, searching for the runtime beside the executable.
 */
#include "launcher.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    RunRuntimeEntry(RuntimeEntryName, SearchBesideExecutable, FALSE);
}
