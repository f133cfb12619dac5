#pragma once
// The reference for the script escaping that the page-script tests compare the fast routines with.
#include <string>
#include <string_view>

namespace poshost::test {

// Escaping one character at a time, each asking the code page for its length: the result the fast
// routine must keep. With `forUtf16`, a byte >= 0x80 that is a character of its own and would make one
// with the backslash of the escape after it becomes "?".
std::string escapeCharByChar(std::string_view text, bool forUtf16 = false);

} // namespace poshost::test
