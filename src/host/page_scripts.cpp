#include "host/page_scripts.h"

#include "base/ascii_scan.h"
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

// Bytes of input whose output room is zero-filled at a time: the room for the worst case (every byte
// escaped) is reserved at once, but filled only a block ahead of the writing, as most texts grow little.
constexpr size_t kEscapeBlock = 4096;
// Room beyond the worst case of a block: the stores of a chunk reach 48 bytes past its start.
constexpr size_t kEscapeSlack = 64;

// The escape; with `forUtf16`, a byte that starts no character here but would start one with the
// backslash written after it is written as "?", which is what the conversion to UTF-16 makes of it alone.
template <bool forUtf16>
void escapeInto(std::string& out, std::string_view hostText)
{
    // Runs of plain bytes go sixteen at a time, a run that ends in a chunk up to the byte that ends it;
    // character boundaries are asked for only at bytes >= 0x80, so a trail byte that looks like a
    // backslash or quote stays part of its character. The result is that of the four ordered replace-all
    // passes (\ first, then ", CR, LF): no character produced by one replacement is looked at again.
    const char* const in = hostText.data();
    const auto* const bytes = reinterpret_cast<const unsigned char*>(in);
    const size_t n = hostText.size();
    const size_t start = out.size();
    out.reserve(start + 2 * n + kEscapeSlack);
    char* o = out.data() + start; // stays valid: the growth below is within the reserved room
    size_t pos = 0;
    size_t roomUpTo = 0; // the output has room for the worst case of the input up to here, and the slack
    size_t loneHigh = std::string_view::npos; // a byte >= 0x80 that was a character of its own
    const platform::DoubleByteTable* const table = platform::hostDoubleByteTable();
    // The character at pos, whose first byte is >= 0x80.
    const auto high = [&] {
        const size_t len = hostCharLength(hostText, pos);
        if (forUtf16 && len == 1) loneHigh = pos;
        std::memcpy(o, in + pos, len);
        o += len;
        pos += len;
    };
    // The byte at pos, below 0x80.
    const auto low = [&] {
        const uint32_t e = kEscape.entry[bytes[pos]];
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
    while (pos < n) {
        if (pos >= roomUpTo) {
            const size_t used = static_cast<size_t>(o - out.data());
            roomUpTo = pos + std::min(n - pos, kEscapeBlock);
            out.resize(used + 2 * (roomUpTo - pos) + kEscapeSlack);
            o = out.data() + used;
        }
        const bool afterLoneHigh = forUtf16 && loneHigh != std::string_view::npos && loneHigh + 1 == pos;
        if (n - pos >= 2 * ascii::kChunk && !afterLoneHigh) {
            // The escapes of a chunk from its mask, up to its end or its first byte >= 0x80; each run of
            // plain bytes after an escape is stored sixteen bytes at once (read within the next chunk).
            const unsigned char* const chunk = bytes + pos;
            unsigned mask = ascii::escapeMask(chunk);
            const unsigned done = ascii::escapeChunk(
                o, mask, ascii::kChunk, [chunk](char* to, unsigned from) { ascii::copy16(to, chunk + from); },
                [chunk](unsigned at) -> char {
                    return chunk[at] >= 0x80 ? '\0' : static_cast<char>(kEscape.entry[chunk[at]] >> 8);
                });
            pos += done;
            if (!mask) continue;
        } else if (n - pos >= ascii::kChunk) {
            const unsigned mask = ascii::escapeMask(bytes + pos);
            ascii::copy16(o, bytes + pos);
            if (!mask) {
                o += ascii::kChunk;
                pos += ascii::kChunk;
                continue;
            }
            const unsigned plain = ascii::firstSet(mask);
            o += plain;
            pos += plain;
        }
        if (bytes[pos] < 0x80) {
            low();
            continue;
        }
        // A character may run past the chunk; the characters next to it are taken here too.
        if (!table) {
            do high();
            while (pos < n && pos < roomUpTo && bytes[pos] >= 0x80);
            continue;
        }
        do {
            const unsigned char c = bytes[pos];
            if (table->lead[c] && pos + 1 < n && table->trail[bytes[pos + 1]]) {
                o[0] = static_cast<char>(c);
                o[1] = in[pos + 1];
                o += 2;
                pos += 2;
            } else {
                if (forUtf16) loneHigh = pos;
                *o++ = static_cast<char>(c);
                ++pos;
            }
        } while (pos < n && pos < roomUpTo && bytes[pos] >= 0x80);
    }
    out.resize(static_cast<size_t>(o - out.data()));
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
