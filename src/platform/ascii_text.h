#pragma once
// Byte-wise ASCII helpers: hexadecimal digit values, upper-casing and caseless comparison. Only the
// letters a-z and A-Z change case; every other byte, those from 0x80 on included, stays as it is and
// compares exactly, whatever the process locale says. Header-only, no Qt.
#include <string>
#include <string_view>

namespace poshost::platform {

// 0 to 15 for 0-9, a-f and A-F; -1 for any other byte.
constexpr int hexDigitValue(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

constexpr char upperAscii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

inline std::string upperAscii(std::string s)
{
    for (char& c : s) c = upperAscii(c);
    return s;
}

// Same length and the same bytes once ASCII letters are upper-cased. Byte by byte, so a trail byte of a
// double-byte character folds like a letter; names in host code-page text (ini sections and keys, report
// names) compare per character with sameHostTextIgnoringAsciiCase (platform/codepage.h).
constexpr bool equalIgnoringAsciiCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (upperAscii(a[i]) != upperAscii(b[i])) return false;
    return true;
}

} // namespace poshost::platform
