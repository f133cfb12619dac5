/*
 * Each line gets a fixed prefix and is counted, then goes to the installed sink or to stderr. The
 * same mutex guards the sink and every write, so setLogSink never swaps the sink in the middle of
 * a line.
 */
#include "platform/log.h"

#include <atomic>
#include <cstdio>
#include <mutex>
#include <string>

namespace poshost::platform {

namespace {
std::mutex g_logMutex;
LogSink g_sink;
std::atomic<unsigned long long> g_count{0};
} // namespace

void logLine(std::string_view where, std::string_view what)
{
    std::string line;
    line.reserve(where.size() + what.size() + 12);
    line.append("poshost: ").append(where).append(": ").append(what);
    // The count rises before the lock is taken, so readers of logLineCount need no lock; a reading
    // may already include a line still being written.
    g_count.fetch_add(1, std::memory_order_relaxed);
    // One write per line, so lines of several threads do not interleave.
    std::lock_guard<std::mutex> lock(g_logMutex);
    if (g_sink) {
        g_sink(line);
        return;
    }
    line.push_back('\n');
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

unsigned long long logLineCount() { return g_count.load(std::memory_order_relaxed); }

LogSink setLogSink(LogSink sink)
{
    std::lock_guard<std::mutex> lock(g_logMutex);
    // Moving the old sink out hands the caller the only copy of it.
    LogSink previous = std::move(g_sink);
    g_sink = std::move(sink);
    return previous;
}

} // namespace poshost::platform
