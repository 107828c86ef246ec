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

// A string resource of this module in the calling thread's UI language.
std::wstring LoadResourceString(UINT id);

}  // namespace vfw
