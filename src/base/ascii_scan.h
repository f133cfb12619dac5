#pragma once
// Sixteen-byte scans for the text routines of the answer path: which bytes of a chunk are >= 0x80 or
// need escaping, how far a run of ASCII goes, and widening ASCII to UTF-16 and narrowing it back. SSE2
// where the compiler has it (always on x86-64), eight bytes at a time in plain code elsewhere.
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace poshost::ascii {

// Bytes looked at in one step.
constexpr size_t kChunk = 16;

#if defined(__SSE2__)

inline __m128i load16(const void* p) { return _mm_loadu_si128(static_cast<const __m128i*>(p)); }

// Bit i is set when byte i of the sixteen at `p` is >= 0x80.
inline unsigned highMask(const unsigned char* p) { return static_cast<unsigned>(_mm_movemask_epi8(load16(p))); }

// Bit i is set when byte i of the sixteen at `p` is >= 0x80 or one that the escape for a double-quoted
// script string changes: a backslash, a double quote, CR or LF.
inline unsigned escapeMask(const unsigned char* p)
{
    const __m128i v = load16(p);
    const __m128i special =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('\\')), _mm_cmpeq_epi8(v, _mm_set1_epi8('"'))),
                     _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('\r')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\n'))));
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(special, v)));
}

// Writes the sixteen bytes at `in` to `out` as sixteen UTF-16 units (meant for bytes below 0x80).
inline void widen16(char16_t* out, const unsigned char* in)
{
    const __m128i v = load16(in);
    const __m128i zero = _mm_setzero_si128();
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_unpacklo_epi8(v, zero));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 8), _mm_unpackhi_epi8(v, zero));
}

// Copies the sixteen bytes at `in` to `out`.
inline void copy16(char* out, const unsigned char* in)
{
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), load16(in));
}

// One bit per unit (bits 0-7) from eight compare results of all ones or zero.
inline unsigned unitMask(__m128i units)
{
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_packs_epi16(units, units))) & 0xFFu;
}

// Bit i is set when unit i of the eight at `p` is one a script string literal escapes: a backslash, a
// double quote, CR, LF, U+2028 or U+2029.
inline unsigned wideEscapeMask(const char16_t* p)
{
    const __m128i v = load16(p);
    const __m128i special = _mm_or_si128(
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi16(v, _mm_set1_epi16('\\')), _mm_cmpeq_epi16(v, _mm_set1_epi16('"'))),
                     _mm_or_si128(_mm_cmpeq_epi16(v, _mm_set1_epi16('\r')), _mm_cmpeq_epi16(v, _mm_set1_epi16('\n')))),
        _mm_or_si128(_mm_cmpeq_epi16(v, _mm_set1_epi16(0x2028)), _mm_cmpeq_epi16(v, _mm_set1_epi16(0x2029))));
    return unitMask(special);
}

// Bit i is set when unit i of the eight at `p` is >= 0x80.
inline unsigned wideHighMask(const char16_t* p)
{
    const __m128i high = _mm_and_si128(load16(p), _mm_set1_epi16(static_cast<short>(0xFF80)));
    return unitMask(_mm_cmpeq_epi16(high, _mm_setzero_si128())) ^ 0xFFu;
}

// Writes the sixteen units at `in` to `out` as bytes (meant for units below 0x80).
inline void narrow16(char* out, const char16_t* in)
{
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(load16(in), load16(in + 8)));
}

// Copies the eight units at `in` to `out`.
inline void copy8Wide(char16_t* out, const char16_t* in)
{
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), load16(in));
}

#else

// The same in plain code: eight bytes at a time while none of them is looked for, then byte by byte.
namespace detail {
constexpr uint64_t kOnes = 0x0101010101010101ULL;
constexpr uint64_t kHighs = 0x8080808080808080ULL;

inline uint64_t load8(const unsigned char* p)
{
    uint64_t w;
    std::memcpy(&w, p, 8);
    return w;
}

// Non-zero exactly when a byte of `w` equals `b`.
inline uint64_t hasByte(uint64_t w, unsigned char b)
{
    const uint64_t x = w ^ (kOnes * b);
    return (x - kOnes) & ~x & kHighs;
}

inline bool isEscaped(unsigned char c) { return c >= 0x80 || c == '\\' || c == '"' || c == '\r' || c == '\n'; }

inline unsigned highMask8(const unsigned char* p)
{
    if (!(load8(p) & kHighs)) return 0;
    unsigned m = 0;
    for (unsigned i = 0; i < 8; ++i)
        if (p[i] >= 0x80) m |= 1u << i;
    return m;
}

inline unsigned escapeMask8(const unsigned char* p)
{
    const uint64_t w = load8(p);
    if (!((w & kHighs) | hasByte(w, '\\') | hasByte(w, '"') | hasByte(w, '\r') | hasByte(w, '\n'))) return 0;
    unsigned m = 0;
    for (unsigned i = 0; i < 8; ++i)
        if (isEscaped(p[i])) m |= 1u << i;
    return m;
}
} // namespace detail

inline unsigned highMask(const unsigned char* p) { return detail::highMask8(p) | detail::highMask8(p + 8) << 8; }

inline unsigned escapeMask(const unsigned char* p) { return detail::escapeMask8(p) | detail::escapeMask8(p + 8) << 8; }

inline void widen16(char16_t* out, const unsigned char* in)
{
    for (size_t i = 0; i < kChunk; ++i) out[i] = in[i];
}

inline void copy16(char* out, const unsigned char* in) { std::memcpy(out, in, kChunk); }

inline unsigned wideEscapeMask(const char16_t* p)
{
    unsigned m = 0;
    for (unsigned i = 0; i < 8; ++i) {
        const char16_t c = p[i];
        if (c == '\\' || c == '"' || c == '\r' || c == '\n' || c == 0x2028 || c == 0x2029) m |= 1u << i;
    }
    return m;
}

inline unsigned wideHighMask(const char16_t* p)
{
    unsigned m = 0;
    for (unsigned i = 0; i < 8; ++i)
        if (p[i] >= 0x80) m |= 1u << i;
    return m;
}

inline void narrow16(char* out, const char16_t* in)
{
    for (size_t i = 0; i < kChunk; ++i) out[i] = static_cast<char>(in[i]);
}

inline void copy8Wide(char16_t* out, const char16_t* in) { std::memcpy(out, in, 16); }

#endif

// Index of the lowest set bit of a non-zero mask.
inline unsigned firstSet(unsigned mask) { return static_cast<unsigned>(__builtin_ctz(mask)); }

// Writes a chunk of `width` units whose escaped positions are the set bits of `mask`: each escaped unit
// as a backslash and `second(at)`, the units between as they are. `store(o, from)` stores the chunk's
// units from position `from` on at `o` (it may write up to a chunk past them; the caller leaves room). A
// position whose `second` is 0 ends the writing there, left to the caller. Returns the positions done and
// advances `o` past their output; `mask` keeps the positions not reached (0 once the chunk is done whole).
template <typename Unit, typename Store, typename Second>
inline unsigned escapeChunk(Unit*& o, unsigned& mask, unsigned width, Store store, Second second)
{
    store(o, 0u);
    unsigned done = 0;
    while (mask) {
        const unsigned at = firstSet(mask);
        o += at - done;
        done = at;
        const Unit escaped = second(at);
        if (!escaped) break;
        o[0] = Unit('\\');
        o[1] = escaped;
        o += 2;
        done = at + 1;
        mask &= mask - 1;
        store(o, done);
    }
    if (!mask) {
        o += width - done;
        done = width;
    }
    return done;
}

// Length of the run of bytes below 0x80 at `p`, at most `n`.
inline size_t asciiRun(const unsigned char* p, size_t n)
{
    size_t i = 0;
    for (; n - i >= kChunk; i += kChunk)
        if (const unsigned m = highMask(p + i)) return i + firstSet(m);
    while (i < n && p[i] < 0x80) ++i;
    return i;
}

// Length of the run of units below 0x80 at `p`, at most `n`.
inline size_t wideAsciiRun(const char16_t* p, size_t n)
{
    size_t i = 0;
    for (; n - i >= 8; i += 8)
        if (const unsigned m = wideHighMask(p + i)) return i + firstSet(m);
    while (i < n && p[i] < 0x80) ++i;
    return i;
}

} // namespace poshost::ascii
