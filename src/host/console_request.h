#pragma once
// One console command as the command routines see it: the message (host code page), the common keys
// and the way to answer.
#include "host/page_scripts.h"

#include <string>
#include <string_view>
#include <vector>

namespace poshost::host {

// Value of `key` in a name=value message: the text after the first "key=" anywhere in the message up
// to the next CR LF; empty when the key is absent or no CR LF follows.
std::string getMessageValue(std::string_view message, std::string_view key);
// The same as a view into `message`, for values too long to copy.
std::string_view messageValueView(std::string_view message, std::string_view key);

struct ConsoleRequest {
    std::string message;  // the whole message in the host code page
    std::string variable; // value of "variable" (may be empty: the default variable is used)
    PageScripts* page = nullptr;

    std::string value(std::string_view key) const { return getMessageValue(message, key); }
    // The value as a view into `message` (valid while the request lives).
    std::string_view valueView(std::string_view key) const { return messageValueView(message, key); }
    // The template of "return".
    std::string returnScript() const { return value("return"); }
    // Answers `result` through the page variable and the "return" template (also when it is empty).
    void answer(const std::string& result) const;
    // The same for a result held in consecutive parts (consumed).
    void answer(std::vector<std::string>&& resultParts) const;
    // Answers only when "return" is not empty.
    void answerWithReturn(const std::string& result) const;
};

} // namespace poshost::host
