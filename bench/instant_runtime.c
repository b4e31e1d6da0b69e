/* The runtime of the launch benchmark: its entry returns at once. */
#include <windows.h>

BOOL WINAPI InstantRuntimeEntry(HINSTANCE instance, DWORD reason, LPVOID reserved) {
    (void)instance;
    (void)reason;
    (void)reserved;
    return TRUE;
}

__declspec(dllexport) UINT WINAPI TenvoltWinMain(HMODULE executable, HMODULE runtime) {
    (void)executable;
    (void)runtime;
    return 0;
}
