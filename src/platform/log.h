#pragma once
// Failures the page cannot see: one line on stderr, "poshost: <where>: <what>". There is no log file.
#include <functional>
#include <string_view>

namespace poshost::platform {
void logLine(std::string_view where, std::string_view what);

// How many lines have been logged so far in this process (a routine that logs only when nothing under it
// did compares two readings).
unsigned long long logLineCount();

// Where the lines go instead of stderr (tests): the line without its line break. An empty sink restores
// stderr. Returns the sink it replaces.
using LogSink = std::function<void(std::string_view line)>;
LogSink setLogSink(LogSink sink);
} // namespace poshost::platform
