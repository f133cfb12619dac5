#include "platform/codepage.h"

#include "base/ascii_scan.h"
#include "platform/ascii_text.h"
#include "platform/log.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iconv.h>
#include <map>
#include <memory>
#include <mutex>
#include <type_traits>
#include <vector>

namespace poshost::platform {
namespace {

constexpr int kUtf8 = 65001;
constexpr int kDefaultCodePage = 936;

std::atomic<int> g_codePage{0}; // 0: not read from the environment yet
std::once_flag g_envOnce;

std::string iconvName(int codePage)
{
    if (codePage == kUtf8) return "UTF-8";
    return "CP" + std::to_string(codePage);
}

bool iconvAvailable(int codePage)
{
    if (codePage == kUtf8) return true;
    iconv_t cd = iconv_open("UTF-8", iconvName(codePage).c_str());
    if (cd == reinterpret_cast<iconv_t>(-1)) return false;
    iconv_close(cd);
    return true;
}

void readEnvironment()
{
    std::call_once(g_envOnce, [] {
        int cp = kDefaultCodePage;
        if (const char* env = std::getenv("POSHOST_CODEPAGE"); env && *env) {
            char* end = nullptr;
            long n = std::strtol(env, &end, 10);
            if (end && *end == '\0' && n > 0 && n < 100000 && iconvAvailable(static_cast<int>(n)))
                cp = static_cast<int>(n);
            else
                logLine("codepage", std::string("POSHOST_CODEPAGE not usable, using 936: ") + env);
        }
        int expected = 0;
        g_codePage.compare_exchange_strong(expected, cp);
    });
}

// Values of megabytes are mostly ASCII: the scan goes sixteen bytes at a time.
bool isAscii(std::string_view s)
{
    return ascii::asciiRun(reinterpret_cast<const unsigned char*>(s.data()), s.size()) == s.size();
}

// Length of a well-formed UTF-8 sequence at s[pos], or 0 when none starts there.
size_t utf8SequenceLength(std::string_view s, size_t pos)
{
    const auto b = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
    unsigned char c = b(pos);
    size_t rest = s.size() - pos;
    if (c < 0x80) return 1;
    if (c >= 0xC2 && c <= 0xDF) return rest >= 2 && (b(pos + 1) & 0xC0) == 0x80 ? 2 : 0;
    if (c >= 0xE0 && c <= 0xEF) {
        if (rest < 3 || (b(pos + 1) & 0xC0) != 0x80 || (b(pos + 2) & 0xC0) != 0x80) return 0;
        if (c == 0xE0 && b(pos + 1) < 0xA0) return 0;  // overlong
        if (c == 0xED && b(pos + 1) >= 0xA0) return 0; // surrogate
        return 3;
    }
    if (c >= 0xF0 && c <= 0xF4) {
        if (rest < 4 || (b(pos + 1) & 0xC0) != 0x80 || (b(pos + 2) & 0xC0) != 0x80 || (b(pos + 3) & 0xC0) != 0x80)
            return 0;
        if (c == 0xF0 && b(pos + 1) < 0x90) return 0;
        if (c == 0xF4 && b(pos + 1) >= 0x90) return 0;
        return 4;
    }
    return 0;
}

// Bytes taken by the character at s[pos]: a well-formed sequence, or the longest start of one that is
// malformed or cut short (so a truncated character gives one "?", not one per byte).
size_t utf8CharLength(std::string_view s, size_t pos)
{
    if (size_t n = utf8SequenceLength(s, pos)) return n;
    const unsigned char c = static_cast<unsigned char>(s[pos]);
    size_t want = (c >= 0xC2 && c <= 0xDF) ? 2 : (c >= 0xE0 && c <= 0xEF) ? 3 : (c >= 0xF0 && c <= 0xF4) ? 4 : 1;
    size_t n = 1;
    while (n < want && pos + n < s.size() && (static_cast<unsigned char>(s[pos + n]) & 0xC0) == 0x80) ++n;
    return n;
}

// UTF-8 in, UTF-8 out, every malformed character becoming "?".
std::string sanitizeUtf8(std::string_view s)
{
    std::string out;
    out.reserve(s.size());
    size_t pos = 0;
    while (pos < s.size()) {
        size_t len = utf8SequenceLength(s, pos);
        if (len == 0) {
            out.push_back('?');
            pos += utf8CharLength(s, pos);
        } else {
            out.append(s.data() + pos, len);
            pos += len;
        }
    }
    return out;
}

// Units of a text converted to the code page between two growths of its room.
constexpr size_t kToHostStretch = 4096;

// UTF-16 in this machine's byte order, as QString holds it.
const char* utf16Name()
{
#if Q_BYTE_ORDER == Q_LITTLE_ENDIAN
    return "UTF-16LE";
#else
    return "UTF-16BE";
#endif
}

// One converter per thread and direction, reopened when the code page changes. The other side of the
// conversion is UTF-8 or UTF-16.
class Converter {
public:
    Converter(bool toHost, const char* unicodeName) : toHost_(toHost), unicodeName_(unicodeName) {}
    ~Converter() { close(); }
    iconv_t get(int codePage)
    {
        if (cd_ != reinterpret_cast<iconv_t>(-1) && codePage_ == codePage) {
            iconv(cd_, nullptr, nullptr, nullptr, nullptr); // reset shift state
            return cd_;
        }
        close();
        const std::string name = iconvName(codePage);
        cd_ = toHost_ ? iconv_open(name.c_str(), unicodeName_) : iconv_open(unicodeName_, name.c_str());
        codePage_ = codePage;
        return cd_;
    }

private:
    void close()
    {
        if (cd_ != reinterpret_cast<iconv_t>(-1)) iconv_close(cd_);
        cd_ = reinterpret_cast<iconv_t>(-1);
    }
    const bool toHost_;
    const char* const unicodeName_;
    iconv_t cd_ = reinterpret_cast<iconv_t>(-1);
    int codePage_ = 0;
};

// Converts with iconv into `out` after its first `used` units (char for byte strings, char16_t for
// QString); where a character cannot be converted, `skip` tells how many input bytes it takes, and one
// "?" is written in its place. Returns the number of units in use; `out` is left at least that long.
template <typename Out, typename Skip>
size_t convertInto(iconv_t cd, std::string_view in, Out& out, size_t used, Skip skip)
{
    using Unit = std::remove_reference_t<decltype(out[0])>;
    const auto grow = [&] { out.resize(out.size() * 2 + 16); };
    char* inPtr = const_cast<char*>(in.data());
    size_t inLeft = in.size();
    while (inLeft > 0) {
        char* outPtr = reinterpret_cast<char*>(out.data() + used);
        size_t outLeft = (static_cast<size_t>(out.size()) - used) * sizeof(Unit);
        size_t r = iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft);
        used = static_cast<size_t>(out.size()) - outLeft / sizeof(Unit);
        if (r != static_cast<size_t>(-1)) break;
        if (errno == E2BIG) {
            grow();
            continue;
        }
        // EILSEQ (no such character, or malformed input) or EINVAL (cut short at the end).
        size_t pos = static_cast<size_t>(inPtr - in.data());
        size_t n = std::max<size_t>(1, std::min(skip(in, pos), inLeft));
        if (used + 1 > static_cast<size_t>(out.size())) grow();
        out[used++] = Unit('?');
        inPtr += n;
        inLeft -= n;
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
    return used;
}

template <typename Skip>
std::string convert(iconv_t cd, std::string_view in, size_t outGuess, Skip skip)
{
    std::string out;
    out.resize(outGuess);
    out.resize(convertInto(cd, in, out, 0, skip));
    return out;
}

// Bytes of the UTF-16 unit at in[pos] (native order) and its low surrogate when it is a whole pair.
size_t utf16CharBytes(std::string_view in, size_t pos)
{
    char16_t u;
    std::memcpy(&u, in.data() + pos, 2);
    if (u >= 0xD800 && u < 0xDC00 && pos + 4 <= in.size()) {
        char16_t low;
        std::memcpy(&low, in.data() + pos + 2, 2);
        if (low >= 0xDC00 && low < 0xE000) return 4;
    }
    return 2;
}

// True when every sequence in s is well-formed UTF-8.
bool isWellFormedUtf8(std::string_view s)
{
    const unsigned char* p = reinterpret_cast<const unsigned char*>(s.data());
    const size_t n = s.size();
    size_t i = 0;
    while (i < n) {
        i += ascii::asciiRun(p + i, n - i);
        // The characters after the run, up to the next ASCII byte.
        while (i < n && p[i] >= 0x80) {
            const size_t len = utf8SequenceLength(s, i);
            if (len == 0) return false;
            i += len;
        }
    }
    return true;
}

bool isLead(int cp, unsigned char c)
{
    switch (cp) {
    case 932: return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC);
    case 936:
    case 949:
    case 950: return c >= 0x81 && c <= 0xFE;
    default: return false;
    }
}

bool isTrail(int cp, unsigned char c)
{
    switch (cp) {
    case 932: return c >= 0x40 && c <= 0xFC && c != 0x7F;
    case 936: return c >= 0x40 && c <= 0xFE && c != 0x7F;
    case 949: return c >= 0x41 && c <= 0xFE;
    case 950: return (c >= 0x40 && c <= 0x7E) || (c >= 0xA1 && c <= 0xFE);
    default: return false;
    }
}

// Converts host text to UTF-16 with iconv, a character that does not convert becoming one "?".
void appendFromHostIconv(QString& out, iconv_t cd, std::string_view host)
{
    const size_t start = static_cast<size_t>(out.size());
    out.resize(out.size() + static_cast<qsizetype>(host.size()) + 8);
    const size_t used =
        convertInto(cd, host, out, start, [](std::string_view s, size_t pos) { return hostCharLength(s, pos); });
    out.resize(static_cast<qsizetype>(used));
}

// Bytes per conversion while a table is made (an even number, so no character is cut).
constexpr size_t kTableSlice = 64;

// The table of a double-byte code page, made from the converter: all single bytes and all lead and trail
// pairs in one conversion each; null unless every character gave exactly one unit.
std::unique_ptr<DoubleByteTable> makeDoubleByteTable(int cp, iconv_t cd)
{
    auto table = std::make_unique<DoubleByteTable>();
    std::string singles;
    for (unsigned c = 0; c < 256; ++c) {
        table->lead[c] = isLead(cp, static_cast<unsigned char>(c));
        table->trail[c] = isTrail(cp, static_cast<unsigned char>(c));
        // Each byte alone, then a byte that ends any character, so a lead byte stands alone too.
        singles += static_cast<char>(c);
        singles += '\0';
    }
    QString wide;
    appendFromHostIconv(wide, cd, singles);
    if (wide.size() != 512) return nullptr;
    for (unsigned c = 0; c < 256; ++c) table->single[c] = wide[static_cast<qsizetype>(2 * c)].unicode();
    std::string pairs;
    std::vector<unsigned> index;
    for (unsigned l = 0; l < 256; ++l) {
        for (unsigned t = 0; t < 256; ++t) {
            table->pair[l << 8 | t] = u'?';
            if (!table->lead[l] || !table->trail[t]) continue;
            pairs += static_cast<char>(l);
            pairs += static_cast<char>(t);
            index.push_back(l << 8 | t);
        }
    }
    wide.clear();
    // In slices: on every character it cannot convert, the converter goes over the rest of its input again.
    for (size_t at = 0; at < pairs.size(); at += kTableSlice)
        appendFromHostIconv(wide, cd, std::string_view(pairs).substr(at, kTableSlice));
    if (static_cast<size_t>(wide.size()) != index.size()) return nullptr;
    for (size_t i = 0; i < index.size(); ++i) table->pair[index[i]] = wide[static_cast<qsizetype>(i)].unicode();

    // Every character below U+10000 but the surrogates, taken to the code page in one conversion; the
    // result holds one character (as hostCharLength counts) for each.
    iconv_t toCd = iconv_open(iconvName(cp).c_str(), utf16Name());
    if (toCd == reinterpret_cast<iconv_t>(-1)) return nullptr;
    std::u16string units;
    for (unsigned u = 0; u < 0x10000; ++u)
        if (u < 0xD800 || u >= 0xE000) units += static_cast<char16_t>(u);
    std::string encoded;
    const std::string_view unitBytes(reinterpret_cast<const char*>(units.data()), units.size() * 2);
    for (size_t at = 0; at < unitBytes.size(); at += kTableSlice)
        encoded += convert(toCd, unitBytes.substr(at, kTableSlice), kTableSlice + 16, utf16CharBytes);
    iconv_close(toCd);
    size_t pos = 0;
    for (char16_t u : units) {
        const size_t len = hostCharLength(encoded, pos);
        if (len == 0) return nullptr;
        const auto b = [&](size_t i) { return static_cast<unsigned char>(encoded[pos + i]); };
        table->encode[u] = len == 1 ? b(0) : static_cast<uint16_t>(b(0) << 8 | b(1));
        pos += len;
    }
    if (pos != encoded.size()) return nullptr;
    for (unsigned u = 0xD800; u < 0xE000; ++u) table->encode[u] = '?';
    return table;
}

// Writes the code-page bytes of a code point above U+FFFF (from the converter) at out[used], growing `out`
// when needed; returns the new count of bytes used.
size_t putEncodedByConverter(std::string& out, size_t used, char32_t cp, int codePage)
{
    thread_local Converter conv(true, utf16Name());
    iconv_t cd = conv.get(codePage);
    const char16_t pair[2] = {QChar::highSurrogate(cp), QChar::lowSurrogate(cp)};
    const std::string bytes =
        cd == reinterpret_cast<iconv_t>(-1)
            ? std::string("?")
            : convert(cd, std::string_view(reinterpret_cast<const char*>(pair), 4), 16, utf16CharBytes);
    if (used + bytes.size() > out.size()) out.resize(out.size() + bytes.size() + 16);
    std::memcpy(out.data() + used, bytes.data(), bytes.size());
    return used + bytes.size();
}

// Writes the table's bytes for a character below U+10000 at `o` (two bytes are written either way) and
// returns how many belong to it.
inline size_t putTableBytes(char* o, const DoubleByteTable& table, char16_t u)
{
    const uint16_t e = table.encode[u];
    const bool two = e >= 0x100;
    o[0] = static_cast<char>(two ? e >> 8 : e);
    o[1] = static_cast<char>(e & 0xFF);
    return two ? 2 : 1;
}

// Writes the code-page bytes of code point `cp` (a table entry, or the converter for those above
// U+FFFF) at out[used], growing `out` when needed; returns the new count of bytes used. Needs room for
// two bytes at out[used].
inline size_t putEncoded(std::string& out, size_t used, const DoubleByteTable& table, char32_t cp, int codePage)
{
    if (cp >= 0x10000) return putEncodedByConverter(out, used, cp, codePage);
    return used + putTableBytes(out.data() + used, table, static_cast<char16_t>(cp));
}

} // namespace

int hostCodePage()
{
    int cp = g_codePage.load(std::memory_order_relaxed);
    if (cp != 0) return cp;
    readEnvironment();
    return g_codePage.load();
}

void setHostCodePage(int codePage)
{
    readEnvironment(); // so a later first call does not overwrite this
    if (!iconvAvailable(codePage)) {
        logLine("codepage", "code page " + std::to_string(codePage) + " not available");
        return;
    }
    g_codePage.store(codePage);
}

std::string utf8ToHost(std::string_view utf8)
{
    if (isAscii(utf8)) return std::string(utf8);
    const int cp = hostCodePage();
    if (cp == kUtf8) return sanitizeUtf8(utf8);
    if (const DoubleByteTable* table = hostDoubleByteTable()) {
        // No character gives more bytes than its UTF-8 takes, but those above U+FFFF, which the
        // converter writes; and room for a sixteen-byte store.
        std::string out(utf8.size() + ascii::kChunk, '\0');
        const auto* p = reinterpret_cast<const unsigned char*>(utf8.data());
        const size_t n = utf8.size();
        char* o = out.data();
        size_t size = out.size();
        size_t used = 0;
        for (size_t pos = 0; pos < n;) {
            // ASCII sixteen bytes at a time, a chunk up to its first byte >= 0x80.
            if (n - pos >= ascii::kChunk && size - used >= ascii::kChunk) {
                const unsigned mask = ascii::highMask(p + pos);
                ascii::copy16(o + used, p + pos);
                const size_t run = mask ? ascii::firstSet(mask) : ascii::kChunk;
                used += run;
                pos += run;
                if (!mask) continue;
            }
            if (p[pos] < 0x80) {
                o[used++] = static_cast<char>(p[pos++]);
                continue;
            }
            // Then character by character up to the next ASCII byte.
            do {
                const size_t len = utf8SequenceLength(utf8, pos);
                if (len == 0) {
                    o[used++] = '?';
                    pos += utf8CharLength(utf8, pos);
                    continue;
                }
                char32_t c = len == 2 ? p[pos] & 0x1F : len == 3 ? p[pos] & 0x0F : p[pos] & 0x07;
                for (size_t i = 1; i < len; ++i) c = c << 6 | (p[pos + i] & 0x3F);
                pos += len;
                if (c < 0x10000) {
                    used += putTableBytes(o + used, *table, static_cast<char16_t>(c));
                    continue;
                }
                used = putEncodedByConverter(out, used, c, cp);
                o = out.data();
                size = out.size();
            } while (pos < n && p[pos] >= 0x80);
        }
        out.resize(used);
        return out;
    }
    thread_local Converter conv(true, "UTF-8");
    iconv_t cd = conv.get(cp);
    if (cd == reinterpret_cast<iconv_t>(-1)) return std::string(utf8);
    return convert(cd, utf8, utf8.size() + utf8.size() / 2 + 16,
                   [](std::string_view s, size_t pos) { return utf8CharLength(s, pos); });
}

std::string hostToUtf8(std::string_view host)
{
    if (isAscii(host)) return std::string(host);
    const int cp = hostCodePage();
    if (cp == kUtf8) return sanitizeUtf8(host);
    thread_local Converter conv(false, "UTF-8");
    iconv_t cd = conv.get(cp);
    if (cd == reinterpret_cast<iconv_t>(-1)) return std::string(host);
    return convert(cd, host, host.size() + host.size() / 2 + 16,
                   [](std::string_view s, size_t pos) { return hostCharLength(s, pos); });
}

std::string toHost(const QString& text)
{
    const int cp = hostCodePage();
    if (cp == kUtf8) {
        // Qt writes "?" for a lone surrogate, so its UTF-8 is always well-formed.
        const QByteArray utf8 = text.toUtf8();
        return std::string(utf8.constData(), static_cast<size_t>(utf8.size()));
    }
    const char16_t* const u = reinterpret_cast<const char16_t*>(text.utf16());
    const size_t n = static_cast<size_t>(text.size());
    // Units below 0x80 are the same bytes in every code page here.
    const auto narrowAscii = [](char* out, const char16_t* in, size_t count) {
        size_t i = 0;
        for (; count - i >= ascii::kChunk; i += ascii::kChunk) ascii::narrow16(out + i, in + i);
        for (; i < count; ++i) out[i] = static_cast<char>(in[i]);
    };
    const size_t asciiPrefix = ascii::wideAsciiRun(u, n);
    if (asciiPrefix == n) {
        std::string out(n, '\0');
        narrowAscii(out.data(), u, n);
        return out;
    }
    // Straight from UTF-16: a character the code page lacks (or a lone surrogate) becomes one "?".
    if (const DoubleByteTable* table = hostDoubleByteTable()) {
        // Room for two bytes a unit is reserved at once but filled only a stretch ahead of the writing, so
        // the pages past the text's own bytes are never touched (a long text takes far fewer).
        std::string out;
        out.reserve(n * 2 + 1);
        out.resize(asciiPrefix);
        narrowAscii(out.data(), u, asciiPrefix);
        size_t used = asciiPrefix;
        size_t roomUpTo = asciiPrefix; // the units before this have room for two bytes each, and one more
        for (size_t i = asciiPrefix; i < n; ++i) {
            if (i >= roomUpTo) {
                roomUpTo = i + std::min(n - i, kToHostStretch);
                out.resize(std::max(out.size(), used + 2 * (roomUpTo - i) + 1));
            }
            if (u[i] < 0x80) {
                // A run of ASCII: the bytes are the units (room: no unit takes more than two bytes).
                const size_t run = ascii::wideAsciiRun(u + i, roomUpTo - i);
                narrowAscii(out.data() + used, u + i, run);
                used += run;
                i += run - 1;
                continue;
            }
            if (QChar::isHighSurrogate(u[i]) && i + 1 < n && QChar::isLowSurrogate(u[i + 1])) {
                used = putEncoded(out, used, *table, QChar::surrogateToUcs4(u[i], u[i + 1]), cp);
                ++i;
            } else {
                used = putEncoded(out, used, *table, u[i], cp); // a lone surrogate is "?" in the table
            }
        }
        out.resize(used);
        return out;
    }
    thread_local Converter conv(true, utf16Name());
    iconv_t cd = conv.get(cp);
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        const QByteArray utf8 = text.toUtf8();
        return std::string(utf8.constData(), static_cast<size_t>(utf8.size()));
    }
    const std::string_view in(reinterpret_cast<const char*>(text.utf16()), static_cast<size_t>(text.size()) * 2);
    return convert(cd, in, static_cast<size_t>(text.size()) * 2 + 16, utf16CharBytes);
}

void appendFromHost(QString& out, std::string_view host)
{
    if (host.empty()) return;
    if (isAscii(host)) {
        out.append(QLatin1StringView(host.data(), static_cast<qsizetype>(host.size())));
        return;
    }
    const int cp = hostCodePage();
    if (cp == kUtf8) {
        if (isWellFormedUtf8(host)) {
            out.append(QString::fromUtf8(host.data(), static_cast<qsizetype>(host.size())));
        } else {
            const std::string clean = sanitizeUtf8(host);
            out.append(QString::fromUtf8(clean.data(), static_cast<qsizetype>(clean.size())));
        }
        return;
    }
    if (const DoubleByteTable* table = hostDoubleByteTable()) {
        // One unit per character, from the table.
        const size_t start = static_cast<size_t>(out.size());
        out.resize(out.size() + static_cast<qsizetype>(host.size()));
        char16_t* o = reinterpret_cast<char16_t*>(out.data()) + start;
        char16_t* const begin = o;
        const auto* p = reinterpret_cast<const unsigned char*>(host.data());
        const size_t n = host.size();
        for (size_t pos = 0; pos < n;) {
            // ASCII sixteen bytes at a time, a chunk up to its first byte >= 0x80 (room: no byte gives
            // more than one unit, so the sixteen units fit).
            if (n - pos >= ascii::kChunk) {
                const unsigned mask = ascii::highMask(p + pos);
                ascii::widen16(o, p + pos);
                const size_t run = mask ? ascii::firstSet(mask) : ascii::kChunk;
                o += run;
                pos += run;
                if (!mask) continue;
            }
            // Then character by character up to the next ASCII byte.
            do {
                const unsigned char c = p[pos];
                if (table->lead[c] && pos + 1 < n && table->trail[p[pos + 1]]) {
                    *o++ = table->pair[c << 8 | p[pos + 1]];
                    pos += 2;
                } else {
                    *o++ = table->single[c];
                    ++pos;
                }
            } while (pos < n && p[pos] >= 0x80);
        }
        out.resize(static_cast<qsizetype>(start) + (o - begin));
        return;
    }
    thread_local Converter conv(false, utf16Name());
    iconv_t cd = conv.get(cp);
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        out.append(QString::fromUtf8(host.data(), static_cast<qsizetype>(host.size())));
        return;
    }
    appendFromHostIconv(out, cd, host);
}

const DoubleByteTable* hostDoubleByteTable()
{
    const int cp = hostCodePage();
    if (!isLead(cp, 0x81)) return nullptr; // not a double-byte code page
    static std::mutex m;
    static std::map<int, std::unique_ptr<DoubleByteTable>> tables;
    std::lock_guard lock(m);
    auto it = tables.find(cp);
    if (it == tables.end()) {
        std::unique_ptr<DoubleByteTable> table;
        if (iconv_t cd = iconv_open(utf16Name(), iconvName(cp).c_str()); cd != reinterpret_cast<iconv_t>(-1)) {
            table = makeDoubleByteTable(cp, cd);
            iconv_close(cd);
        }
        it = tables.emplace(cp, std::move(table)).first;
    }
    return it->second.get();
}

QString fromHost(std::string_view host)
{
    if (isAscii(host)) return QString::fromLatin1(host.data(), static_cast<qsizetype>(host.size()));
    QString out;
    appendFromHost(out, host);
    return out;
}

size_t hostPrefixForUnits(std::string_view host, size_t maxUnits)
{
    const unsigned char* p = reinterpret_cast<const unsigned char*>(host.data());
    const size_t n = host.size();
    const bool utf8 = hostCodePage() == kUtf8;
    size_t pos = 0;
    size_t units = 0;
    while (pos < n) {
        if (p[pos] < 0x80) {
            // A run of ASCII: one unit per byte.
            size_t run = pos + 1;
            const size_t limit = pos + std::min(n - pos, maxUnits - units);
            while (run < limit && p[run] < 0x80) ++run;
            if (units + (run - pos) > maxUnits) break;
            units += run - pos;
            pos = run;
            if (units == maxUnits) break;
            continue;
        }
        size_t len;
        size_t charUnits = 1;
        if (utf8) {
            // The same cut as the UTF-8 clean-up: a malformed sequence is one "?".
            len = utf8SequenceLength(host, pos);
            if (len == 4)
                charUnits = 2;
            else if (len == 0)
                len = utf8CharLength(host, pos);
        } else {
            len = hostCharLength(host, pos);
        }
        if (units + charUnits > maxUnits) break;
        units += charUnits;
        pos += len;
        if (units == maxUnits) break;
    }
    return pos;
}

bool isValidUtf8(std::string_view bytes)
{
    size_t pos = 0;
    while (pos < bytes.size()) {
        const size_t len = utf8SequenceLength(bytes, pos);
        if (len == 0) return false;
        pos += len;
    }
    return true;
}

size_t hostCharLength(std::string_view text, size_t pos)
{
    if (pos >= text.size()) return 0;
    const unsigned char c = static_cast<unsigned char>(text[pos]);
    if (c < 0x80) return 1;
    const int cp = hostCodePage();
    if (cp == kUtf8) {
        size_t n = utf8SequenceLength(text, pos);
        return n == 0 ? 1 : n;
    }
    if (isLead(cp, c) && pos + 1 < text.size() && isTrail(cp, static_cast<unsigned char>(text[pos + 1]))) return 2;
    return 1;
}

bool sameHostTextIgnoringAsciiCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size()) return false;
    size_t pos = 0;
    while (pos < a.size()) {
        const size_t len = hostCharLength(a, pos);
        if (len == 1) {
            if (upperAscii(a[pos]) != upperAscii(b[pos])) return false;
        } else if (a.compare(pos, len, b, pos, len) != 0 || hostCharLength(b, pos) != len) {
            return false;
        }
        pos += len;
    }
    return true;
}

} // namespace poshost::platform
