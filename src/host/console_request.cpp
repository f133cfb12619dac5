/*
 * Finds values in name=value messages and answers a request through the page-script runner; every
 * answer does nothing while the request has no runner.
 */
#include "host/console_request.h"

namespace poshost::host {

// For message "cmd=a", CR LF, "variable=v", CR LF and key "variable", the pattern is at 7, the
// next CR LF at 17, and the value spans 16 to 17: "v".
std::string_view messageValueView(std::string_view message, std::string_view key)
{
    std::string pattern(key);
    pattern += '=';
    size_t at = message.find(pattern);
    if (at == std::string_view::npos) return {};
    size_t end = message.find("\r\n", at);
    if (end == std::string_view::npos) return {};
    size_t from = at + pattern.size();
    if (end < from) return {}; // a CR LF inside the pattern cannot happen, kept for safety
    return message.substr(from, end - from);
}

std::string getMessageValue(std::string_view message, std::string_view key)
{
    return std::string(messageValueView(message, key));
}

void ConsoleRequest::answer(const std::string& result) const
{
    if (!page) return;
    page->runJsWithValueHost(returnScript(), "[val]", result, variable);
}

void ConsoleRequest::answer(std::vector<std::string>&& resultParts) const
{
    if (!page) return;
    page->runJsWithValueParts(returnScript(), "[val]", std::move(resultParts), variable);
}

// Unlike answer, an empty "return" sends nothing and leaves the page variable unset.
void ConsoleRequest::answerWithReturn(const std::string& result) const
{
    std::string ret = returnScript();
    if (ret.empty() || !page) return;
    page->runJsWithValueHost(ret, "[val]", result, variable);
}

} // namespace poshost::host
