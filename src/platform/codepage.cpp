#include "platform/codepage.h"

#include "platform/log.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iconv.h>
#include <mutex>

namespace poshost::platform {
namespace {

constexpr int kUtf8 = 65001;
constexpr int kDefaultCodePage = 936;

std::atomic<int> g_codePage{0}; // 0: not read from the environment yet
std::once_flag g_envOnce;

std::string iconvName(int codePage) {
    if (codePage == kUtf8)
        return "UTF-8";
    return "CP" + std::to_string(codePage);
}

bool iconvAvailable(int codePage) {
    if (codePage == kUtf8)
        return true;
    iconv_t cd = iconv_open("UTF-8", iconvName(codePage).c_str());
    if (cd == reinterpret_cast<iconv_t>(-1))
        return false;
    iconv_close(cd);
    return true;
}

void readEnvironment() {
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

bool isAscii(std::string_view s) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(s.data());
    size_t n = s.size();
    size_t i = 0;
    // Eight bytes at a time: values of megabytes are mostly ASCII.
    for (; i + 8 <= n; i += 8) {
        uint64_t w;
        std::memcpy(&w, p + i, 8);
        if (w & 0x8080808080808080ULL)
            return false;
    }
    for (; i < n; ++i)
        if (p[i] & 0x80)
            return false;
    return true;
}

// Length of a well-formed UTF-8 sequence at s[pos], or 0 when none starts there.
size_t utf8SequenceLength(std::string_view s, size_t pos) {
    const auto b = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
    unsigned char c = b(pos);
    size_t rest = s.size() - pos;
    if (c < 0x80)
        return 1;
    if (c >= 0xC2 && c <= 0xDF)
        return rest >= 2 && (b(pos + 1) & 0xC0) == 0x80 ? 2 : 0;
    if (c >= 0xE0 && c <= 0xEF) {
        if (rest < 3 || (b(pos + 1) & 0xC0) != 0x80 || (b(pos + 2) & 0xC0) != 0x80)
            return 0;
        if (c == 0xE0 && b(pos + 1) < 0xA0)
            return 0; // overlong
        if (c == 0xED && b(pos + 1) >= 0xA0)
            return 0; // surrogate
        return 3;
    }
    if (c >= 0xF0 && c <= 0xF4) {
        if (rest < 4 || (b(pos + 1) & 0xC0) != 0x80 || (b(pos + 2) & 0xC0) != 0x80 ||
            (b(pos + 3) & 0xC0) != 0x80)
            return 0;
        if (c == 0xF0 && b(pos + 1) < 0x90)
            return 0;
        if (c == 0xF4 && b(pos + 1) >= 0x90)
            return 0;
        return 4;
    }
    return 0;
}

// Bytes taken by the character at s[pos]: a well-formed sequence, or the longest start of one that is
// malformed or cut short (so a truncated character gives one "?", not one per byte).
size_t utf8CharLength(std::string_view s, size_t pos) {
    if (size_t n = utf8SequenceLength(s, pos))
        return n;
    const unsigned char c = static_cast<unsigned char>(s[pos]);
    size_t want = (c >= 0xC2 && c <= 0xDF) ? 2 : (c >= 0xE0 && c <= 0xEF) ? 3 : (c >= 0xF0 && c <= 0xF4) ? 4 : 1;
    size_t n = 1;
    while (n < want && pos + n < s.size() && (static_cast<unsigned char>(s[pos + n]) & 0xC0) == 0x80)
        ++n;
    return n;
}

// UTF-8 in, UTF-8 out, every malformed character becoming "?".
std::string sanitizeUtf8(std::string_view s) {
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

// One converter per thread and direction, reopened when the code page changes.
class Converter {
public:
    ~Converter() { close(); }
    iconv_t get(int codePage, bool toHost) {
        if (cd_ != reinterpret_cast<iconv_t>(-1) && codePage_ == codePage) {
            iconv(cd_, nullptr, nullptr, nullptr, nullptr); // reset shift state
            return cd_;
        }
        close();
        const std::string name = iconvName(codePage);
        cd_ = toHost ? iconv_open(name.c_str(), "UTF-8") : iconv_open("UTF-8", name.c_str());
        codePage_ = codePage;
        return cd_;
    }

private:
    void close() {
        if (cd_ != reinterpret_cast<iconv_t>(-1))
            iconv_close(cd_);
        cd_ = reinterpret_cast<iconv_t>(-1);
    }
    iconv_t cd_ = reinterpret_cast<iconv_t>(-1);
    int codePage_ = 0;
};

// Converts with iconv; where a character cannot be converted, `skip` tells how many input bytes it
// takes, and one "?" is written in its place.
template <typename Skip>
std::string convert(iconv_t cd, std::string_view in, Skip skip) {
    std::string out;
    out.resize(in.size() + in.size() / 2 + 16);
    char* inPtr = const_cast<char*>(in.data());
    size_t inLeft = in.size();
    size_t used = 0;
    while (inLeft > 0) {
        char* outPtr = out.data() + used;
        size_t outLeft = out.size() - used;
        size_t r = iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft);
        used = out.size() - outLeft;
        if (r != static_cast<size_t>(-1))
            break;
        if (errno == E2BIG) {
            out.resize(out.size() * 2 + 16);
            continue;
        }
        // EILSEQ (no such character, or malformed input) or EINVAL (cut short at the end).
        size_t pos = static_cast<size_t>(inPtr - in.data());
        size_t n = std::max<size_t>(1, std::min(skip(in, pos), inLeft));
        if (used + 1 > out.size())
            out.resize(out.size() * 2 + 16);
        out[used++] = '?';
        inPtr += n;
        inLeft -= n;
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
    out.resize(used);
    return out;
}

bool isLead(int cp, unsigned char c) {
    switch (cp) {
    case 932:
        return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC);
    case 936:
    case 949:
    case 950:
        return c >= 0x81 && c <= 0xFE;
    default:
        return false;
    }
}

bool isTrail(int cp, unsigned char c) {
    switch (cp) {
    case 932:
        return c >= 0x40 && c <= 0xFC && c != 0x7F;
    case 936:
        return c >= 0x40 && c <= 0xFE && c != 0x7F;
    case 949:
        return c >= 0x41 && c <= 0xFE;
    case 950:
        return (c >= 0x40 && c <= 0x7E) || (c >= 0xA1 && c <= 0xFE);
    default:
        return false;
    }
}

} // namespace

int hostCodePage() {
    int cp = g_codePage.load(std::memory_order_relaxed);
    if (cp != 0)
        return cp;
    readEnvironment();
    return g_codePage.load();
}

void setHostCodePage(int codePage) {
    readEnvironment(); // so a later first call does not overwrite this
    if (!iconvAvailable(codePage)) {
        logLine("codepage", "code page " + std::to_string(codePage) + " not available");
        return;
    }
    g_codePage.store(codePage);
}

std::string utf8ToHost(std::string_view utf8) {
    if (isAscii(utf8))
        return std::string(utf8);
    const int cp = hostCodePage();
    if (cp == kUtf8)
        return sanitizeUtf8(utf8);
    thread_local Converter conv;
    iconv_t cd = conv.get(cp, true);
    if (cd == reinterpret_cast<iconv_t>(-1))
        return std::string(utf8);
    return convert(cd, utf8, [](std::string_view s, size_t pos) { return utf8CharLength(s, pos); });
}

std::string hostToUtf8(std::string_view host) {
    if (isAscii(host))
        return std::string(host);
    const int cp = hostCodePage();
    if (cp == kUtf8)
        return sanitizeUtf8(host);
    thread_local Converter conv;
    iconv_t cd = conv.get(cp, false);
    if (cd == reinterpret_cast<iconv_t>(-1))
        return std::string(host);
    return convert(cd, host, [](std::string_view s, size_t pos) { return hostCharLength(s, pos); });
}

std::string toHost(const QString& text) {
    const QByteArray utf8 = text.toUtf8();
    return utf8ToHost(std::string_view(utf8.constData(), static_cast<size_t>(utf8.size())));
}

QString fromHost(std::string_view host) {
    if (isAscii(host))
        return QString::fromLatin1(host.data(), static_cast<qsizetype>(host.size()));
    const std::string utf8 = hostToUtf8(host);
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

bool isValidUtf8(std::string_view bytes) {
    size_t pos = 0;
    while (pos < bytes.size()) {
        const size_t len = utf8SequenceLength(bytes, pos);
        if (len == 0)
            return false;
        pos += len;
    }
    return true;
}

size_t hostCharLength(std::string_view text, size_t pos) {
    if (pos >= text.size())
        return 0;
    const unsigned char c = static_cast<unsigned char>(text[pos]);
    if (c < 0x80)
        return 1;
    const int cp = hostCodePage();
    if (cp == kUtf8) {
        size_t n = utf8SequenceLength(text, pos);
        return n == 0 ? 1 : n;
    }
    if (isLead(cp, c) && pos + 1 < text.size() &&
        isTrail(cp, static_cast<unsigned char>(text[pos + 1])))
        return 2;
    return 1;
}

} // namespace poshost::platform
