// Text forms that the test programs print: addresses in hex, wide text as
// UTF-8.
#pragma once

#include <string>

// "0x" and at least eight hex digits, so that a 32-bit address or value
// prints the same in every build.
std::string Hex(const void* p);

// The text in UTF-8; "(null)" for a null pointer.
std::string Utf8(const wchar_t* text);
