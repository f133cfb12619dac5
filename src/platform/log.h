#pragma once
// Failures the page cannot see: one line on stderr, "poshost: <where>: <what>". There is no log file.
#include <string_view>

namespace poshost::platform {
void logLine(std::string_view where, std::string_view what);
}
