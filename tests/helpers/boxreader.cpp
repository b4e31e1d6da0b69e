// boxreader [timeout-ms]: waits for the launcher's failure message box (the
// window captioned "Brennix Ovra"), prints what it shows as UTF-8 lines
// "key=value", then presses its OK button. Line feeds in values are written
// as \n and backslashes as \\. Exits 0 when a box was read and dismissed,
// 2 when none appeared in time (default 30 s).
//   caption=  class=  owner=none|set
//   text=     the static text (control 0xFFFF)
//   buttons=  the number of visible buttons
//   button=   the caption of the IDOK button; button_id= the single button's id
//   icon=     the system icons whose picture the box's icon shows (comma list),
//             or "none" when the box has no icon
//   dismissed=1 once the box is gone
#include "test_text.h"

#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

namespace {

const wchar_t Caption[] = L"Brennix Ovra";
const int TextControl = 0xFFFF;

// The text in UTF-8, line breaks and backslashes escaped.
std::string Escaped(const std::wstring& text) {
    std::string escaped;
    for (char c : Utf8(text.c_str())) {
        if (c == '\n') escaped += "\\n";
        else if (c == '\r') escaped += "\\r";
        else if (c == '\\') escaped += "\\\\";
        else escaped += c;
    }
    return escaped;
}

void Print(const char* key, const std::string& value) {
    std::printf("%s=%s\n", key, value.c_str());
    std::fflush(stdout);
}

std::wstring WindowText(HWND window) {
    wchar_t text[4096];
    int length = GetWindowTextW(window, text, 4096);
    return std::wstring(text, length > 0 ? length : 0);
}

std::wstring ClassName(HWND window) {
    wchar_t name[256];
    int length = GetClassNameW(window, name, 256);
    return std::wstring(name, length > 0 ? length : 0);
}

struct Children {
    std::vector<HWND> buttons;  // visible ones
    HWND icon = nullptr;        // a static showing an icon
};

BOOL CALLBACK CollectChild(HWND child, LPARAM parameter) {
    auto& children = *reinterpret_cast<Children*>(parameter);
    std::wstring name = ClassName(child);
    if (lstrcmpiW(name.c_str(), L"Button") == 0 && IsWindowVisible(child)) children.buttons.push_back(child);
    if (lstrcmpiW(name.c_str(), L"Static") == 0 &&
        (GetWindowLongW(child, GWL_STYLE) & SS_TYPEMASK) == SS_ICON)
        children.icon = child;
    return TRUE;
}

// Pixels of a 32-bit top-down DIB of the given size, drawn by paint.
template <typename Paint>
std::vector<DWORD> Pixels(int width, int height, Paint paint) {
    BITMAPINFO info = {};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    std::vector<DWORD> pixels;
    HDC dc = CreateCompatibleDC(nullptr);
    HBITMAP bitmap = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (bitmap != nullptr) {
        HGDIOBJ old = SelectObject(dc, bitmap);
        paint(dc, static_cast<DWORD*>(bits));
        GdiFlush();
        auto* p = static_cast<DWORD*>(bits);
        for (int i = 0; i < width * height; ++i) pixels.push_back(p[i] & 0x00FFFFFF);
        SelectObject(dc, old);
        DeleteObject(bitmap);
    }
    DeleteDC(dc);
    return pixels;
}

// Share of pixels that differ in any colour channel by more than a little.
double Difference(const std::vector<DWORD>& a, const std::vector<DWORD>& b) {
    if (a.empty() || a.size() != b.size()) return 1.0;
    size_t differing = 0;
    for (size_t i = 0; i < a.size(); ++i)
        for (int shift = 0; shift < 24; shift += 8) {
            int delta = static_cast<int>((a[i] >> shift) & 0xFF) - static_cast<int>((b[i] >> shift) & 0xFF);
            if (delta > 8 || delta < -8) {
                ++differing;
                break;
            }
        }
    return static_cast<double>(differing) / a.size();
}

// The box's icon belongs to the launcher's process and can't be drawn from
// here (Wine keeps icon data per process), so the icon control is read off
// the screen and compared with each system icon drawn on the control's
// background colour (taken from its top-left pixel, which the icons leave
// transparent). The result names the icons that match; a check that can't
// tell the icons apart shows as more than one name.
std::string MatchingSystemIcons(HWND control) {
    const struct {
        const char* name;
        LPCWSTR id;
    } systemIcons[] = {
        {"warning", IDI_WARNING},         {"error", IDI_ERROR},
        {"information", IDI_INFORMATION}, {"question", IDI_QUESTION},
        {"application", IDI_APPLICATION},
    };
    int width = GetSystemMetrics(SM_CXICON), height = GetSystemMetrics(SM_CYICON);
    RECT rect;
    GetWindowRect(control, &rect);
    std::vector<DWORD> shown = Pixels(width, height, [&](HDC dc, DWORD*) {
        HDC screen = GetDC(nullptr);
        BitBlt(dc, 0, 0, width, height, screen, rect.left, rect.top, SRCCOPY);
        ReleaseDC(nullptr, screen);
    });
    if (shown.empty()) return "unreadable";
    DWORD background = shown[0];
    std::string matches;
    for (const auto& systemIcon : systemIcons) {
        HICON reference = LoadIconW(nullptr, systemIcon.id);
        if (reference == nullptr) continue;
        std::vector<DWORD> drawn = Pixels(width, height, [&](HDC dc, DWORD* bits) {
            for (int i = 0; i < width * height; ++i) bits[i] = background;
            DrawIconEx(dc, 0, 0, reference, width, height, 0, nullptr, DI_NORMAL);
        });
        if (Difference(shown, drawn) > 0.02) continue;
        if (!matches.empty()) matches += ",";
        matches += systemIcon.name;
    }
    return matches;
}

}  // namespace

int main() {
    int count = 0;
    DWORD timeout = 30000;
    wchar_t** arguments = CommandLineToArgvW(GetCommandLineW(), &count);
    if (arguments != nullptr && count > 1) timeout = static_cast<DWORD>(std::wcstoul(arguments[1], nullptr, 0));

    // Visible means the dialog has run its initialisation: text and buttons are set.
    HWND box = nullptr;
    DWORD start = GetTickCount();
    while ((box = FindWindowW(nullptr, Caption)) == nullptr || !IsWindowVisible(box)) {
        if (GetTickCount() - start > timeout) {
            Print("error", "timeout");
            return 2;
        }
        Sleep(50);
    }

    Print("caption", Escaped(WindowText(box)));
    Print("class", Escaped(ClassName(box)));
    Print("owner", GetWindow(box, GW_OWNER) == nullptr ? "none" : "set");

    wchar_t text[4096];
    UINT length = GetDlgItemTextW(box, TextControl, text, 4096);
    Print("text", Escaped(std::wstring(text, length)));

    Children children;
    EnumChildWindows(box, CollectChild, reinterpret_cast<LPARAM>(&children));
    Print("buttons", std::to_string(children.buttons.size()));
    if (children.buttons.size() == 1) Print("button_id", std::to_string(GetDlgCtrlID(children.buttons[0])));
    HWND ok = GetDlgItem(box, IDOK);
    if (ok != nullptr) Print("button", Escaped(WindowText(ok)));

    // The box may still be painting: read its icon until it matches or time is up.
    std::string icon = "none";
    for (DWORD begin = GetTickCount(); children.icon != nullptr && GetTickCount() - begin < 3000; Sleep(100))
        if (!(icon = MatchingSystemIcons(children.icon)).empty()) break;
    Print("icon", icon.empty() ? "unknown" : icon);

    PostMessageW(box, WM_COMMAND, IDOK, 0);
    start = GetTickCount();
    while (IsWindow(box)) {
        if (GetTickCount() - start > timeout) {
            Print("error", "not dismissed");
            return 2;
        }
        Sleep(50);
    }
    Print("dismissed", "1");
    return 0;
}
