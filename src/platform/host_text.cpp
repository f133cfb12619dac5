#include "platform/host_text.h"

#include "platform/codepage.h"

#include <algorithm>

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

QUrl hostAddressUrl(std::string_view hostAddress)
{
    static const char kHex[] = "0123456789ABCDEF";
    QByteArray out;
    out.reserve(qsizetype(hostAddress.size()));
    for (unsigned char c : hostAddress) {
        if (c <= 0x20 || c >= 0x7F) {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        } else {
            out += char(c);
        }
    }
    return QUrl::fromEncoded(out, QUrl::TolerantMode);
}

} // namespace poshost::platform
