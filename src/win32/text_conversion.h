// Text conversion between the core's UTF-8 and Win32's UTF-16, and the program's string resources.
#pragma once

#include <windows.h>

#include <cstddef>
#include <string>

namespace vfw {

// UTF-8 <-> UTF-16; invalid UTF-8 becomes U+FFFD, an empty input gives an empty output.
std::wstring Widen(const std::string& utf8);
std::string Narrow(const std::wstring& utf16);
std::string Narrow(const wchar_t* utf16, size_t maxChars);
// The same into a caller's buffer, terminated; false (out untouched) when it does not fit.
// Paths that run for every report use it to convert without allocating.
bool WidenInto(const std::string& utf8, wchar_t* out, size_t capacity);

// A string resource of this module in the calling thread's UI language.
std::wstring LoadResourceString(UINT id);

}  // namespace vfw
