// The image's own start-up, in place of the toolchain's C runtime, whose
// start-up code would import msvcrt.dll: run the static initialisers, keep the
// exit handlers they register, call WinMain, and run the handlers should it
// ever return. Also the few memory functions that the compiler emits calls to.
#include <windows.h>

extern "C" {

typedef void (*StaticFunction)();

// The linker lays out the constructors as [-1, fn..., 0]; they run from the
// last to the first, which puts the higher priorities first.
extern StaticFunction __CTOR_LIST__[];

int atexit(StaticFunction handler);
void* memcpy(void* destination, const void* source, __SIZE_TYPE__ size);
void* memmove(void* destination, const void* source, __SIZE_TYPE__ size);
void* memset(void* destination, int value, __SIZE_TYPE__ size);
int memcmp(const void* left, const void* right, __SIZE_TYPE__ size);
void WinMainCRTStartup();

}  // extern "C"

namespace {

// Destructors of objects with static storage duration register here; the
// launcher has one (LauncherLock), so a small fixed list does.
constexpr unsigned ExitHandlerCapacity = 32;
StaticFunction exitHandlers[ExitHandlerCapacity];
unsigned exitHandlerCount;

void RunStaticInitialisers() {
    unsigned count = 0;
    while (__CTOR_LIST__[count + 1] != nullptr) ++count;
    for (; count > 0; --count) __CTOR_LIST__[count]();
}

void RunExitHandlers() {
    while (exitHandlerCount > 0) exitHandlers[--exitHandlerCount]();
}

// The text after the program name and the blanks that follow it. The name is
// quoted or runs to the first blank, as the platform splits it.
LPSTR CommandLineAfterProgramName() {
    char* text = GetCommandLineA();
    if (*text == '"') {
        ++text;
        while (*text != '\0' && *text != '"') ++text;
        if (*text == '"') ++text;
    } else {
        while (*text != '\0' && *text != ' ' && *text != '\t') ++text;
    }
    while (*text == ' ' || *text == '\t') ++text;
    return text;
}

int StartupShowCommand() {
    STARTUPINFOA startup;
    startup.cb = sizeof startup;
    GetStartupInfoA(&startup);
    return (startup.dwFlags & STARTF_USESHOWWINDOW) ? startup.wShowWindow : SW_SHOWDEFAULT;
}

}  // namespace

extern "C" int atexit(StaticFunction handler) {
    if (exitHandlerCount == ExitHandlerCapacity) return -1;
    exitHandlers[exitHandlerCount++] = handler;
    return 0;
}

// Windows promises only 4-byte stack alignment here; the compiler assumes 16.
extern "C" __attribute__((force_align_arg_pointer)) void WinMainCRTStartup() {
    RunStaticInitialisers();
    LPSTR commandLine = CommandLineAfterProgramName();
    int show = StartupShowCommand();
    int result = WinMain(GetModuleHandleW(nullptr), nullptr, commandLine, show);
    RunExitHandlers();
    ExitProcess(static_cast<UINT>(result));
}

// The compiler turns these loops back into calls of the functions themselves
// unless told not to.
#define PLAIN_LOOPS __attribute__((optimize("no-tree-loop-distribute-patterns")))

extern "C" PLAIN_LOOPS void* memcpy(void* destination, const void* source, __SIZE_TYPE__ size) {
    auto to = static_cast<unsigned char*>(destination);
    auto from = static_cast<const unsigned char*>(source);
    while (size-- > 0) *to++ = *from++;
    return destination;
}

extern "C" PLAIN_LOOPS void* memmove(void* destination, const void* source, __SIZE_TYPE__ size) {
    auto to = static_cast<unsigned char*>(destination);
    auto from = static_cast<const unsigned char*>(source);
    if (to <= from || to >= from + size) return memcpy(destination, source, size);
    while (size-- > 0) to[size] = from[size];
    return destination;
}

extern "C" PLAIN_LOOPS void* memset(void* destination, int value, __SIZE_TYPE__ size) {
    auto to = static_cast<unsigned char*>(destination);
    while (size-- > 0) *to++ = static_cast<unsigned char>(value);
    return destination;
}

extern "C" PLAIN_LOOPS int memcmp(const void* left, const void* right, __SIZE_TYPE__ size) {
    auto a = static_cast<const unsigned char*>(left);
    auto b = static_cast<const unsigned char*>(right);
    for (; size > 0; --size, ++a, ++b)
        if (*a != *b) return *a < *b ? -1 : 1;
    return 0;
}
