#include "platform/host_text.h"

#include "platform/codepage.h"

#include <algorithm>
#include <array>

namespace poshost::platform {

std::string hostReplaceAll(std::string_view text, std::string_view pattern, std::string_view replacement)
{
    if (pattern.empty() || text.empty()) return std::string(text);
    std::string out;
    out.reserve(text.size());
    size_t pos = 0;
    while (pos < text.size()) {
        if (text.compare(pos, pattern.size(), pattern) == 0) {
            out.append(replacement);
            pos += pattern.size();
            continue;
        }
        // Step over one whole character, so a match never starts inside a double-byte character.
        const size_t len = std::max<size_t>(1, hostCharLength(text, pos));
        out.append(text.substr(pos, len));
        pos += len;
    }
    return out;
}

std::string decodeLineBreaks(std::string_view hostText)
{
    return hostReplaceAll(hostReplaceAll(hostText, "#13", "\r"), "#10", "\n");
}

std::string quoteSafeText(std::string_view hostText)
{
    // Looked up on each call: the host code page can change while the process runs.
    const std::string kSingle = utf8ToHost("＇"), kDouble = utf8ToHost("＂"), kBackslash = utf8ToHost("＼");
    std::string out;
    out.reserve(hostText.size());
    size_t pos = 0;
    while (pos < hostText.size()) {
        const size_t len = std::max<size_t>(1, hostCharLength(hostText, pos));
        const unsigned char c = static_cast<unsigned char>(hostText[pos]);
        if (len > 1)
            out.append(hostText.substr(pos, len));
        else if (c == '\'')
            out += kSingle;
        else if (c == '"')
            out += kDouble;
        else if (c == '\\')
            out += kBackslash;
        else if (c < 0x20 || c == 0x7F)
            out += ' ';
        else
            out += char(c);
        pos += len;
    }
    return out;
}

std::string percentEncode(std::string_view bytes, std::string_view keptMarks, Blank blank)
{
    static const char kHex[] = "0123456789ABCDEF";
    std::array<bool, 256> kept{};
    for (int c = '0'; c <= '9'; ++c) kept[size_t(c)] = true;
    for (int c = 'A'; c <= 'Z'; ++c) kept[size_t(c)] = kept[size_t(c - 'A' + 'a')] = true;
    for (unsigned char c : keptMarks) kept[c] = true;
    std::string out;
    out.reserve(bytes.size() * 3);
    for (unsigned char c : bytes) {
        if (kept[c]) {
            out += char(c);
        } else if (c == ' ' && blank == Blank::Plus) {
            out += '+';
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

QUrl hostAddressUrl(std::string_view hostAddress)
{
    return QUrl::fromEncoded(QByteArray::fromStdString(percentEncode(hostAddress, kAllMarks, Blank::Escape)),
                             QUrl::TolerantMode);
}

} // namespace poshost::platform
