#pragma once
// The host's own report functions: the algorithms behind the names that report templates call
// (MoneyCn, copy_left, copy_right, intTOcn, INI, replacing, DelIntOrZiMu, Create_ID, CreateQRCode).
// Texts are host code-page bytes unless a comment says otherwise.
#include <string>
#include <string_view>

namespace poshost::print {

// The amount in Chinese capital numerals ("壹佰元整"), rounded to fen with halves away from zero.
// Throws std::invalid_argument for an infinite or NaN amount.
std::string MoneyCn(double amount);

// The first `count` bytes of `text`; count <= 0 gives "", a count beyond the length gives the text.
std::string copy_left(std::string_view text, long long count);
// The last `count` bytes of `text`; count <= 0 gives "", a count beyond the length gives the text.
std::string copy_right(std::string_view text, long long count);

// The capital numeral of the ASCII digit at the 1-based byte position `pos`; "" for any other byte
// and for a position outside the text.
std::string intTOcn(std::string_view text, long long pos);

// The bytes between the first `start` marker and the first `end` marker found from the start marker
// on; "" when a marker is missing or empty, or when nothing lies between them.
std::string INI(std::string_view text, std::string_view start, std::string_view end);

// Every occurrence of `pattern` replaced in one left-to-right pass (case-sensitive, no overlaps, the
// replaced text is not searched again). Works on whole host characters: a match counts only where it
// starts on a character boundary.
std::string StrReplaceAll(std::string_view text, std::string_view pattern, std::string_view replacement);

// Repeatedly replaces the first occurrence of `pattern` by `replacement`, searching the new text again
// each round, until the pattern no longer occurs; compared in characters. An empty pattern leaves the
// text unchanged. A replacement shorter than the pattern shrinks the text every round, so it always ends
// and runs to the end. Otherwise, when the rounds might not end (the replacement holds the pattern, more
// than kReplacingMaxRounds rounds, or the text grows beyond kReplacingMaxLength characters), the result is
// a single left-to-right replacement of the original text.
std::string replacing(std::string_view text, std::string_view pattern, std::string_view replacement);
inline constexpr long long kReplacingMaxRounds = 10000;
inline constexpr long long kReplacingMaxLength = 1 << 20;

// `text` without any ASCII digit or letter.
std::string DelIntOrZiMu(std::string_view text);

// prefix + local "yymmddhhnnss" + a random whole number below 99 999 999 written with 8 digits.
std::string Create_ID(std::string_view prefix);

// Writes a BMP picture of the QR code of `text` to `path` (a file-system path). `margin` is the quiet
// zone in modules, `level` the error-correction level (0 L, 1 M, 2 Q, 3 H), `moduleSize` the pixels per
// module. The text is encoded as UTF-8. The file is replaced atomically. False on any failure.
bool OutQRCode(std::string_view text, int margin, int level, int moduleSize, const std::string& path);

// Makes <app folder>/tmp_code/<jobId>/<fresh id>.bmp with the QR code of `text` and returns its path
// (host code page); "" when the picture could not be written. The folder is made in every case.
std::string CreateQRCode(std::string_view text, const std::string& jobId);

} // namespace poshost::print
