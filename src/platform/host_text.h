#pragma once
// Text operations on host code-page bytes.
#include <QUrl>

#include <string>
#include <string_view>

namespace poshost::platform {

// Replaces every occurrence of `pattern` (case-sensitive) from left to right; a match counts only where it
// starts on a character boundary of the code page, and replaced text is not searched again. An empty
// pattern leaves the text as it is.
std::string hostReplaceAll(std::string_view text, std::string_view pattern, std::string_view replacement);

// The address of an HTTP request given as host code-page text. Its bytes from 0x80 on, blanks and control
// bytes are sent as "%" escapes of the code-page bytes, as the vendor's servers have always received
// them; the rest goes as it is.
QUrl hostAddressUrl(std::string_view hostAddress);

} // namespace poshost::platform
