#pragma once
// The host code page: host texts are byte strings in one process-wide code page (default 936, GBK;
// POSHOST_CODEPAGE may name another, 65001 is UTF-8). Conversions go through iconv. A character the
// code page cannot hold becomes one "?" per character, as the Windows conversion does.
#include <QString>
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

// True when `bytes` is well-formed UTF-8: no stray continuation byte, no sequence cut short, no overlong
// form, no surrogate, nothing above U+10FFFF.
bool isValidUtf8(std::string_view bytes);

// Length in bytes of the character that starts at text[pos] in the host code page (1 or 2 for GBK,
// 1..4 for UTF-8; 1 for a byte that starts no valid character; 0 at or past the end). Never runs past
// the end.
size_t hostCharLength(std::string_view text, size_t pos);

} // namespace poshost::platform

namespace poshost {
// Host-code-page bytes of a UTF-8 literal written in our sources (names of commands, keys, captions).
inline std::string H(std::string_view utf8) { return platform::utf8ToHost(utf8); }
} // namespace poshost
