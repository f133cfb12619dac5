#include "platform/log.h"

#include <cstdio>
#include <mutex>
#include <string>

namespace poshost::platform {

void logLine(std::string_view where, std::string_view what)
{
    std::string line;
    line.reserve(where.size() + what.size() + 12);
    line.append("poshost: ").append(where).append(": ").append(what).push_back('\n');
    // One write per line, so lines of several threads do not interleave.
    static std::mutex mutex;
    std::lock_guard<std::mutex> lock(mutex);
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

} // namespace poshost::platform
