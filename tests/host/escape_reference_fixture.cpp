/*
 * Walks the text one host code-page character at a time, escaping backslash, double quote, CR and
 * LF among single-byte characters and copying each longer character whole.
 */
#include "host/escape_reference_fixture.h"

#include "platform/codepage.h"

namespace poshost::test {

std::string escapeCharByChar(std::string_view text, bool forUtf16)
{
    std::string out;
    size_t pos = 0;
    bool afterLoneHigh = false;
    while (pos < text.size()) {
        const size_t len = platform::hostCharLength(text, pos);
        if (len == 1) {
            const char c = text[pos];
            // A lone byte >= 0x80 before an escaped character would pair with the escape's
            // backslash into one double-byte character, so that byte, already in `out`, becomes
            // "?" first.
            if (forUtf16 && afterLoneHigh && (c == '\\' || c == '"' || c == '\r' || c == '\n')) {
                const char pair[2] = {out.back(), '\\'};
                if (platform::hostCharLength(std::string_view(pair, 2), 0) == 2) out.back() = '?';
            }
            switch (c) {
            case '\\': out += "\\\\"; break;
            case '"': out += "\\\""; break;
            case '\r': out += "\\r"; break;
            case '\n': out += "\\n"; break;
            default: out += c; break;
            }
        } else {
            out.append(text.substr(pos, len));
        }
        afterLoneHigh = len == 1 && static_cast<unsigned char>(text[pos]) >= 0x80;
        pos += len;
    }
    return out;
}

} // namespace poshost::test
