#pragma once
// Small helpers shared by the tests: temporary folders, waiting on the event loop, files.
#include "platform/log.h"

#include <QString>
#include <functional>
#include <mutex>
#include <utility>
#include <string>
#include <vector>

namespace poshost::test {

// A fresh folder removed when the object goes away.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// The host's log lines while the object lives (instead of stderr), each without its line break.
class LogLines {
public:
    LogLines()
    {
        previous_ = platform::setLogSink([this](std::string_view line) {
            std::lock_guard<std::mutex> lock(mutex_);
            lines_.emplace_back(line);
        });
    }
    ~LogLines() { platform::setLogSink(std::move(previous_)); }
    LogLines(const LogLines&) = delete;
    LogLines& operator=(const LogLines&) = delete;
    // The lines so far, and forgets them.
    std::vector<std::string> take()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return std::exchange(lines_, {});
    }

private:
    std::mutex mutex_;
    std::vector<std::string> lines_;
    platform::LogSink previous_;
};

// Runs the event loop until pred() is true or the time is up; returns pred().
bool waitUntil(const std::function<bool()>& pred, int timeoutMs = 10000);

std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& bytes);

// Path of a file under tests/fixtures.
std::string fixturePath(const std::string& name);

// Links the built market program into an app folder, where the print service finds it.
void linkMarketProgram(const std::string& appFolder);

// A loopback TCP port that is free at the moment of the call.
int freePort();
// Waits until something accepts connections on the loopback port; false when the time is up first.
bool waitForListener(int port, int timeoutMs = 10000);

// About `bytes` bytes of text for code page 936 or 65001, the same for the same seed: ASCII runs (some of
// them 8, 16 or 32 bytes long or one byte short or past that, the steps of the scans), the characters
// escaping touches, well-formed characters (GBK trail bytes in the ASCII range included, UTF-8 of two to
// four bytes) and malformed ones (stray and cut-short lead bytes, lead bytes before quotes and line ends,
// overlong and surrogate forms), next to one another in every order.
std::string randomHostCorpus(int codePage, size_t bytes, unsigned seed);

// UTF-16 text of about `units` units with ASCII (some runs of letters 8 or 16 units long or one unit
// short or past that), the escaped characters, CJK, characters GBK lacks, surrogate pairs and lone
// surrogates.
QString randomWideText(qsizetype units, unsigned seed);

// Empty when `utf8` can stand as a message of the host inside a quoted page-script literal, worded in
// Chinese: no quote, backslash or line break, some Chinese, and no English word (three lower-case letters
// in a row) outside the names in 「」; otherwise what is wrong with it.
std::string pageMessageFault(const std::string& utf8);

} // namespace poshost::test
