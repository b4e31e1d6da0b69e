/*
 * Formats pointers and wide strings as narrow text for test output.
 */
#include "test_text.h"

#include <windows.h>

#include <cstdio>

std::string Hex(const void* p) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%08llx",
                  static_cast<unsigned long long>(reinterpret_cast<ULONG_PTR>(p)));
    return text;
}

std::string Utf8(const wchar_t* text) {
    if (text == nullptr) return "(null)";
    int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    // size includes the terminator: L"ab" gives 3 and a string of 2. A failed conversion gives 0
    // and an empty string.
    std::string out(size > 0 ? size - 1 : 0, '\0');
    if (size > 1) WideCharToMultiByte(CP_UTF8, 0, text, -1, &out[0], size, nullptr, nullptr);
    return out;
}
