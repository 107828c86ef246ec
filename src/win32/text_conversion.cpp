/*
 * Converts between the core's UTF-8 and Win32's UTF-16, and loads string resources. Each
 * conversion calls the Win32 function twice: first with no output, to measure the result, then
 * into storage of exactly that size.
 */
#include "win32/text_conversion.h"

#include "win32/win_app.h"

namespace vfw {

std::wstring Widen(const std::string& utf8) {
    if (utf8.empty()) return {};
    // A failed measurement gives n of 0, and the result is then an empty string.
    int n = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring out(static_cast<size_t>(n), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), &out[0], n);
    return out;
}

bool WidenInto(const std::string& utf8, wchar_t* out, size_t capacity) {
    if (capacity == 0) return false;
    if (utf8.empty()) {
        out[0] = L'\0';
        return true;
    }
    const int n = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()),
                                        nullptr, 0);
    // The buffer must also hold the terminator: with capacity 4, a text of three UTF-16 units
    // fits, and one of four returns false.
    if (n <= 0 || static_cast<size_t>(n) >= capacity) return false;
    ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out, n);
    out[n] = L'\0';
    return true;
}

std::string Narrow(const wchar_t* utf16, size_t maxChars) {
    size_t len = 0;
    while (len < maxChars && utf16[len] != L'\0') ++len;
    if (len == 0) return {};
    int n = ::WideCharToMultiByte(CP_UTF8, 0, utf16, static_cast<int>(len), nullptr, 0, nullptr,
                                  nullptr);
    std::string out(static_cast<size_t>(n), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, utf16, static_cast<int>(len), &out[0], n, nullptr, nullptr);
    return out;
}

std::string Narrow(const std::wstring& utf16) { return Narrow(utf16.c_str(), utf16.size()); }

std::wstring LoadResourceString(UINT id) {
    wchar_t buffer[512] = {};
    int n = ::LoadStringW(AppInstance(), id, buffer, 512);
    // LoadStringW returns the number of characters it copied, cutting a longer string to 511 plus
    // the terminator. A missing id gives 0, and so an empty string.
    return std::wstring(buffer, n > 0 ? static_cast<size_t>(n) : 0);
}

}  // namespace vfw
