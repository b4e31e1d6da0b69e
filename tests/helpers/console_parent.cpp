// console_parent <result file> "<command line>": a Win32 parent for console
// tests. Started on a terminal it has a console; elsewhere it has none. It
// starts the command line, waits for it, and writes to the result file:
//   parent_console=0|1   whether it had a console of its own
//   exit=0x........      the child's exit code in all 32 bits
//   spawn-failed=N       instead, when the child couldn't be created (as spawn.exe says it)
//   console=<row>        each non-blank row of its console's screen buffer
// The child gets DETACHED_PROCESS: Wine hands a console parent's console to a
// GUI child at creation, Windows never does; detached, the child has to attach
// itself, as on Windows.
#include <windows.h>
#include <shellapi.h>

#include <string>

namespace {

std::string Utf8(const std::wstring& text) {
    int size = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::string out(size > 0 ? size - 1 : 0, '\0');
    if (size > 1) WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, &out[0], size, nullptr, nullptr);
    return out;
}

std::string ConsoleRows(HANDLE console) {
    std::string rows;
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!GetConsoleScreenBufferInfo(console, &info)) return rows;
    std::wstring row(info.dwSize.X, L' ');
    for (SHORT y = 0; y < info.dwSize.Y; ++y) {
        DWORD read = 0;
        if (!ReadConsoleOutputCharacterW(console, &row[0], info.dwSize.X, COORD{0, y}, &read)) break;
        std::wstring text = row.substr(0, read);
        text.erase(text.find_last_not_of(L' ') + 1);
        if (!text.empty()) rows += "console=" + Utf8(text) + "\n";
    }
    return rows;
}

}  // namespace

int main() {
    int count = 0;
    wchar_t** arguments = CommandLineToArgvW(GetCommandLineW(), &count);
    if (arguments == nullptr || count != 3) return 2;

    HANDLE console = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                 nullptr, OPEN_EXISTING, 0, nullptr);
    bool hasConsole = console != INVALID_HANDLE_VALUE;
    std::string result = std::string("parent_console=") + (hasConsole ? "1" : "0") + "\n";

    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    if (CreateProcessW(nullptr, arguments[2], nullptr, nullptr, FALSE, DETACHED_PROCESS, nullptr, nullptr,
                       &startup, &process)) {
        WaitForSingleObject(process.hProcess, INFINITE);
        DWORD code = 0;
        GetExitCodeProcess(process.hProcess, &code);
        char text[32];
        wsprintfA(text, "exit=0x%08lx\n", code);
        result += text;
    } else {
        result += "spawn-failed=" + std::to_string(GetLastError()) + "\n";
    }
    if (hasConsole) result += ConsoleRows(console);

    HANDLE file = CreateFileW(arguments[1], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return 1;
    DWORD written;
    WriteFile(file, result.data(), static_cast<DWORD>(result.size()), &written, nullptr);
    CloseHandle(file);
    return 0;
}
