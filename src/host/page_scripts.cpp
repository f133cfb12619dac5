#include "host/page_scripts.h"

#include "platform/codepage.h"
#include "platform/host_text.h"

#include <cstdint>
#include <cstring>

namespace poshost::host {

using platform::fromHost;
using platform::hostCharLength;
using platform::toHost;

void PageScripts::runJsWithValueHost(const std::string& tmpl, const std::string& placeholder, const std::string& value,
                                     const std::string& name)
{
    runJsWithValue(fromHost(tmpl), fromHost(placeholder), fromHost(value), fromHost(name));
}

void PageScripts::runJsWithValueParts(const std::string& tmpl, const std::string& placeholder,
                                      std::vector<std::string>&& valueParts, const std::string& name)
{
    size_t size = 0;
    for (const std::string& part : valueParts) size += part.size();
    std::string value;
    value.reserve(size);
    for (std::string& part : valueParts) {
        value += part;
        std::string().swap(part);
    }
    runJsWithValueHost(tmpl, placeholder, value, name);
}

std::string pageCallScript(const std::string& function, std::initializer_list<std::string_view> hostArgs)
{
    size_t size = function.size() + 2;
    for (std::string_view a : hostArgs) size += 2 * a.size() + 3;
    std::string script;
    script.reserve(size);
    script += function;
    script += '(';
    bool first = true;
    for (std::string_view a : hostArgs) {
        if (!first) script += ',';
        first = false;
        script += '"';
        appendJsEscaped(script, a);
        script += '"';
    }
    script += ')';
    return script;
}

void PageScripts::callPageFunction(const std::string& function, std::initializer_list<std::string_view> hostArgs)
{
    execJs(pageCallScript(function, hostArgs));
}

QString wideReplaceAll(const QString& text, const QString& pattern, const QString& replacement)
{
    return fromHost(platform::hostReplaceAll(toHost(text), toHost(pattern), toHost(replacement)));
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

// What each ASCII byte becomes: its one or two output bytes (first in bits 0-7, second in bits 8-15) and
// their count (bits 16 and up).
struct EscapeTable {
    uint32_t entry[128] = {};
    constexpr EscapeTable()
    {
        for (unsigned c = 0; c < 128; ++c) entry[c] = c | (1u << 16);
        const auto escape = [this](char c, char second) {
            entry[static_cast<unsigned char>(c)] = '\\' | (static_cast<uint32_t>(second) << 8) | (2u << 16);
        };
        escape('\\', '\\');
        escape('"', '"');
        escape('\r', 'r');
        escape('\n', 'n');
    }
};
constexpr EscapeTable kEscape;

// The escape; with `forUtf16`, a byte that starts no character here but would start one with the
// backslash written after it is written as "?", which is what the conversion to UTF-16 makes of it alone.
template <bool forUtf16>
void escapeInto(std::string& out, std::string_view hostText)
{
    // Runs of plain bytes go eight at a time; character boundaries are asked for only at bytes >= 0x80,
    // so a trail byte that looks like a backslash or quote stays part of its character. The result is
    // that of the four ordered replace-all passes (\ first, then ", CR, LF): no character produced by one
    // replacement is looked at again.
    const char* const in = hostText.data();
    const size_t n = hostText.size();
    const size_t start = out.size();
    out.resize(start + 2 * n + 1); // at most two bytes for each, and room for the last two-byte write
    char* const outBegin = out.data() + start;
    char* o = outBegin;
    size_t pos = 0;
    size_t loneHigh = std::string_view::npos; // a byte >= 0x80 that was a character of its own
    const platform::DoubleByteTable* const table = platform::hostDoubleByteTable();
    const auto charLength = [&](size_t at) -> size_t {
        if (!table) return hostCharLength(hostText, at);
        return table->lead[static_cast<unsigned char>(in[at])] && at + 1 < n &&
                       table->trail[static_cast<unsigned char>(in[at + 1])]
                   ? 2
                   : 1;
    };
    const auto one = [&] {
        const auto c = static_cast<unsigned char>(in[pos]);
        if (c >= 0x80) {
            const size_t len = charLength(pos);
            if (forUtf16 && len == 1) loneHigh = pos;
            std::memcpy(o, in + pos, len);
            o += len;
            pos += len;
            return;
        }
        const uint32_t e = kEscape.entry[c];
        if (forUtf16 && e >> 16 == 2 && loneHigh != std::string_view::npos && loneHigh + 1 == pos) {
            const char pair[2] = {in[loneHigh], '\\'};
            if (hostCharLength(std::string_view(pair, 2), 0) == 2) o[-1] = '?';
        }
        // Without a branch on the plain or escaped case: two bytes are written either way.
        o[0] = static_cast<char>(e);
        o[1] = static_cast<char>(e >> 8);
        o += e >> 16;
        ++pos;
    };
    while (n - pos >= 8) {
        uint64_t w;
        std::memcpy(&w, in + pos, 8);
        if (!hasSpecialByte(w)) {
            std::memcpy(o, in + pos, 8);
            o += 8;
            pos += 8;
            continue;
        }
        const bool afterLoneHigh = forUtf16 && loneHigh != std::string_view::npos && loneHigh + 1 == pos;
        if ((w & 0x8080808080808080ULL) || afterLoneHigh) {
            // These eight bytes one by one (a character may run past them).
            for (const size_t end = pos + 8; pos < end;) one();
            continue;
        }
        // Eight ASCII bytes, some escaped.
        for (int i = 0; i < 8; ++i) {
            const uint32_t e = kEscape.entry[static_cast<unsigned char>(in[pos + i])];
            o[0] = static_cast<char>(e);
            o[1] = static_cast<char>(e >> 8);
            o += e >> 16;
        }
        pos += 8;
    }
    while (pos < n) one();
    out.resize(start + static_cast<size_t>(o - outBegin));
}

} // namespace

void appendJsEscaped(std::string& out, std::string_view hostText) { escapeInto<false>(out, hostText); }

void appendJsEscapedForUtf16(std::string& out, std::string_view hostText) { escapeInto<true>(out, hostText); }

std::string escapeJsString(std::string_view hostText)
{
    std::string out;
    appendJsEscaped(out, hostText);
    return out;
}

} // namespace poshost::host
