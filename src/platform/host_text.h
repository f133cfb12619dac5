#pragma once
// Text operations on host code-page bytes.
#include <string>
#include <string_view>

namespace poshost::platform {

// Replaces every occurrence of `pattern` (case-sensitive) from left to right; a match counts only where it
// starts on a character boundary of the code page, and replaced text is not searched again. An empty
// pattern leaves the text as it is.
std::string hostReplaceAll(std::string_view text, std::string_view pattern, std::string_view replacement);

} // namespace poshost::platform
