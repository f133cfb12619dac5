#pragma once
// Text operations on host code-page bytes, and the one form/percent encoder.
#include <QUrl>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace poshost::platform {

// Replaces every occurrence of `pattern` (case-sensitive) from left to right; a match counts only where it
// starts on a character boundary of the code page, and replaced text is not searched again. An empty
// pattern leaves the text as it is.
std::string hostReplaceAll(std::string_view text, std::string_view pattern, std::string_view replacement);
// The stretches of `text` between the matches that hostReplaceAll replaces (one more than the matches).
std::vector<std::string_view> hostSplit(std::string_view text, std::string_view pattern);

// "#13" -> CR, then "#10" -> LF: how pages write line breaks into a value.
std::string decodeLineBreaks(std::string_view hostText);
// The same for a text too long to copy: hands the decoded text to `piece` in order, one stretch of about
// `stretch` input bytes (at least 3) at a time; a stretch never ends inside a "#13" or "#10".
void decodeLineBreaksInPieces(std::string_view hostText, size_t stretch,
                              const std::function<void(std::string_view)>& piece);

// The text made fit to stand unescaped between the quotes of a page-script literal: the single and the
// double quote and the backslash become their full-width forms, line breaks and the other control
// characters blanks. Double-byte characters stay whole (a second byte may equal a backslash).
std::string quoteSafeText(std::string_view hostText);

// How percentEncode writes a blank.
enum class Blank { Plus, Escape };
// Marks kept as they are, besides letters and digits, in the values of form bodies and queries that
// pages and the template service read back.
inline constexpr std::string_view kQueryMarks = "!$'()*-._@";
// Every printable ASCII mark: the bytes an address may carry as they are.
inline constexpr std::string_view kAllMarks = "!\"#$%&'()*+,-./:;<=>?@[\\]^_`{|}~";

// ASCII letters and digits and the bytes of `keptMarks` as they are; a blank as "+" (Blank::Plus) or
// escaped; every other byte, NUL included, as "%" and two upper-case hexadecimal digits.
std::string percentEncode(std::string_view bytes, std::string_view keptMarks, Blank blank);
// The same appended to `out`, and the length it appends.
void appendPercentEncoded(std::string& out, std::string_view bytes, std::string_view keptMarks, Blank blank);
size_t percentEncodedSize(std::string_view bytes, std::string_view keptMarks, Blank blank);

// The address of an HTTP request given as host code-page text. Its bytes from 0x80 on, blanks and control
// bytes are sent as "%" escapes of the code-page bytes, as the vendor's servers have always received
// them; the rest goes as it is.
QUrl hostAddressUrl(std::string_view hostAddress);

} // namespace poshost::platform
