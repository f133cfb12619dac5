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

namespace {

// The code unit of a \uXXXX escape starting at `pos` (the backslash); -1 when there is none.
int escapedUnit(std::string_view text, size_t pos)
{
    if (pos + 6 > text.size() || text[pos] != '\\' || text[pos + 1] != 'u') return -1;
    int unit = 0;
    for (size_t i = pos + 2; i < pos + 6; ++i) {
        const char c = text[i];
        int digit;
        if (c >= '0' && c <= '9') digit = c - '0';
        else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
        else return -1;
        unit = unit * 16 + digit;
    }
    return unit;
}

bool isHighSurrogate(int unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool isLowSurrogate(int unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

} // namespace

std::string jsonLoneSurrogatesAsQuestionMarks(std::string_view json)
{
    std::string out;
    out.reserve(json.size());
    size_t pos = 0;
    while (pos < json.size()) {
        if (json[pos] != '\\') {
            out += json[pos++];
            continue;
        }
        const int unit = escapedUnit(json, pos);
        if (isHighSurrogate(unit) && isLowSurrogate(escapedUnit(json, pos + 6))) {
            out.append(json.substr(pos, 12));
            pos += 12;
        } else if (isHighSurrogate(unit) || isLowSurrogate(unit)) {
            out += '?';
            pos += 6;
        } else {
            // Any other escape is copied whole, so an escaped backslash never starts an escape.
            const size_t len = std::min<size_t>(unit >= 0 ? 6 : 2, json.size() - pos);
            out.append(json.substr(pos, len));
            pos += len;
        }
    }
    return out;
}

} // namespace poshost::platform
