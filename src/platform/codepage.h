#pragma once
// The host code page: host texts are byte strings in one process-wide code page (default 936, GBK;
// POSHOST_CODEPAGE may name another, 65001 is UTF-8). Conversions go through iconv, straight between the
// code page and UTF-8 or UTF-16; the double-byte code pages go through tables made once from iconv. A
// character the code page cannot hold becomes one "?" per character, as the Windows conversion does.
#include <QString>
#include <cstdint>
#include <string>
#include <string_view>

namespace poshost::platform {

// The code page number in effect (read once from POSHOST_CODEPAGE, default 936).
int hostCodePage();
// Sets the code page for the rest of the process (tests); 936 and 65001 at least.
void setHostCodePage(int codePage);

std::string utf8ToHost(std::string_view utf8);
std::string hostToUtf8(std::string_view host);
std::string toHost(const QString& text);
QString fromHost(std::string_view host);
// Appends the UTF-16 form of a host text to `out` (what fromHost gives, without a QString of its own).
void appendFromHost(QString& out, std::string_view host);

// True when `bytes` is well-formed UTF-8: no stray continuation byte, no sequence cut short, no overlong
// form, no surrogate, nothing above U+10FFFF.
bool isValidUtf8(std::string_view bytes);

// Length in bytes of the character that starts at text[pos] in the host code page (1 or 2 for GBK,
// 1..4 for UTF-8; 1 for a byte that starts no valid character; 0 at or past the end). Never runs past
// the end.
size_t hostCharLength(std::string_view text, size_t pos);

// Equal when only the case of ASCII letters differs, character by character in the host code page: the
// bytes of a double-byte character compare exactly (a trail byte may look like an ASCII letter). How names
// in host texts compare (ini sections and keys, report names).
bool sameHostTextIgnoringAsciiCase(std::string_view a, std::string_view b);

// The host code page as tables, for the double-byte code pages whose every character is one UTF-16 unit
// in this system's converter, made from that converter: what fromHost gives for each byte that is a
// character of its own, and for each lead and trail byte pair (index lead << 8 | trail; a lead byte
// followed by a trail byte is one character, as hostCharLength counts); and what toHost gives for each
// character below U+10000 other than surrogates (below 0x100 one byte, else lead << 8 | trail). Null for
// UTF-8 and the other code pages.
struct DoubleByteTable {
    char16_t single[256];
    bool lead[256];
    bool trail[256];
    char16_t pair[65536];
    uint16_t encode[65536];
};
const DoubleByteTable* hostDoubleByteTable();

// Length in bytes of the longest start of `host` that ends on a character boundary and becomes at most
// `maxUnits` UTF-16 units in fromHost. Counts one unit per character in the double-byte code pages and
// cuts UTF-8 where its clean-up does (a malformed sequence is one "?").
size_t hostPrefixForUnits(std::string_view host, size_t maxUnits);

} // namespace poshost::platform

namespace poshost {
// Host-code-page bytes of a UTF-8 literal written in our sources (names of commands, keys, captions).
inline std::string H(std::string_view utf8) { return platform::utf8ToHost(utf8); }
} // namespace poshost
