#pragma once
// Text operations on host code-page bytes.
#include <string>
#include <string_view>

namespace poshost::platform {

// Replaces every occurrence of `pattern` (case-sensitive) from left to right; a match counts only where it
// starts on a character boundary of the code page, and replaced text is not searched again. An empty
// pattern leaves the text as it is.
std::string hostReplaceAll(std::string_view text, std::string_view pattern, std::string_view replacement);

// A JSON text with every \u escape of a lone UTF-16 surrogate (a high one not followed by the escape of a
// low one, or a low one on its own) turned into "?", as the browser's text of a console message gets it;
// everything else stays as it is. JSON.stringify writes such escapes, and a JSON reader refuses them.
std::string jsonLoneSurrogatesAsQuestionMarks(std::string_view json);

} // namespace poshost::platform
