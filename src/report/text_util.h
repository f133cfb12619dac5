#pragma once
// Small text helpers of the engine (host code page bytes).
#include <string>
#include <string_view>

namespace poshost::report {

// Equal when only the case of ASCII letters differs.
bool SameTextAscii(std::string_view a, std::string_view b);
std::string UpperAscii(std::string_view s);
std::string LowerAscii(std::string_view s);

} // namespace poshost::report
