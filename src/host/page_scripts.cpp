#include "host/page_scripts.h"

#include "platform/codepage.h"
#include "platform/host_text.h"

#include <cstdint>
#include <cstring>

namespace poshost::host {

using platform::fromHost;
using platform::hostCharLength;
using platform::toHost;

void PageScripts::runJsWithValueHost(const std::string& tmpl, const std::string& placeholder,
                                     const std::string& value, const std::string& name)
{
    runJsWithValue(fromHost(tmpl), fromHost(placeholder), fromHost(value), fromHost(name));
}

void PageScripts::runJsWithValueParts(const std::string& tmpl, const std::string& placeholder,
                                      std::vector<std::string>&& valueParts, const std::string& name)
{
    size_t size = 0;
    for (const std::string& part : valueParts)
        size += part.size();
    std::string value;
    value.reserve(size);
    for (std::string& part : valueParts) {
        value += part;
        std::string().swap(part);
    }
    runJsWithValueHost(tmpl, placeholder, value, name);
}

std::string hostReplaceAll(std::string_view text, std::string_view pattern, std::string_view replacement)
{
    return platform::hostReplaceAll(text, pattern, replacement);
}

QString wideReplaceAll(const QString& text, const QString& pattern, const QString& replacement)
{
    return fromHost(hostReplaceAll(toHost(text), toHost(pattern), toHost(replacement)));
}

namespace {

// True when one of the eight bytes in `w` is not plain: a byte >= 0x80 (it may start a double-byte
// character), a backslash, a double quote, CR or LF.
inline bool hasSpecialByte(uint64_t w)
{
    constexpr uint64_t ones = 0x0101010101010101ULL;
    constexpr uint64_t highs = 0x8080808080808080ULL;
    const auto hasByte = [](uint64_t x, unsigned char b) {
        const uint64_t v = x ^ (ones * b);
        return (v - ones) & ~v & highs;
    };
    return ((w & highs) | hasByte(w, '\\') | hasByte(w, '"') | hasByte(w, '\r') | hasByte(w, '\n')) != 0;
}

} // namespace

namespace {

// The escape; with `forUtf16`, a byte that starts no character here but would start one with the
// backslash written after it is written as "?", which is what the conversion to UTF-16 makes of it alone.
template <bool forUtf16>
void escapeInto(std::string& out, std::string_view hostText)
{
    // Runs of plain bytes are copied at once; character boundaries are asked for only at bytes >= 0x80,
    // so a trail byte that looks like a backslash or quote stays part of its character. The result is
    // that of the four ordered replace-all passes (\ first, then ", CR, LF): no character produced by one
    // replacement is looked at again.
    const char* const begin = hostText.data();
    const size_t n = hostText.size();
    size_t run = 0;
    size_t pos = 0;
    size_t loneHigh = std::string_view::npos; // a byte >= 0x80 that was a character of its own
    while (pos < n) {
        while (n - pos >= 8) {
            uint64_t w;
            std::memcpy(&w, begin + pos, 8);
            if (hasSpecialByte(w)) break;
            pos += 8;
        }
        if (pos >= n) break;
        const auto c = static_cast<unsigned char>(begin[pos]);
        if (c >= 0x80) {
            const size_t len = hostCharLength(hostText, pos);
            if (forUtf16 && len == 1) loneHigh = pos;
            pos += len;
            continue;
        }
        const char* escaped = nullptr;
        switch (c) {
        case '\\': escaped = "\\\\"; break;
        case '"': escaped = "\\\""; break;
        case '\r': escaped = "\\r"; break;
        case '\n': escaped = "\\n"; break;
        default: ++pos; continue;
        }
        if (forUtf16 && loneHigh != std::string_view::npos && loneHigh + 1 == pos) {
            const char pair[2] = {begin[loneHigh], '\\'};
            if (hostCharLength(std::string_view(pair, 2), 0) == 2) {
                out.append(begin + run, loneHigh - run);
                out += '?';
                run = pos;
            }
        }
        out.append(begin + run, pos - run);
        out.append(escaped, 2);
        run = ++pos;
    }
    out.append(begin + run, n - run);
}

} // namespace

void appendJsEscaped(std::string& out, std::string_view hostText)
{
    escapeInto<false>(out, hostText);
}

void appendJsEscapedForUtf16(std::string& out, std::string_view hostText)
{
    escapeInto<true>(out, hostText);
}

std::string escapeJsString(std::string_view hostText)
{
    std::string out;
    out.reserve(hostText.size() + hostText.size() / 8 + 8);
    appendJsEscaped(out, hostText);
    return out;
}

} // namespace poshost::host
