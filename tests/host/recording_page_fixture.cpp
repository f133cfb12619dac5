/*
 * Records what commands send to a page. runJsWithValue stores the value, template and variable
 * name in host code page, dropping the placeholder. has() searches the scripts recorded by execJs.
 * request() builds a message of name=value CR LF lines tied to the page.
 */
#include "recording_page_fixture.h"

#include <algorithm>

namespace poshost::test {

bool RecordingPage::has(const std::string& hostScript) const
{
    return std::find(scripts.begin(), scripts.end(), hostScript) != scripts.end();
}

void RecordingPage::runJsWithValue(const QString& tmpl, const QString&, const QString& value, const QString& name)
{
    answers.push_back({platform::toHost(value), platform::toHost(tmpl), platform::toHost(name)});
}

host::ConsoleRequest request(RecordingPage& page, const std::vector<std::pair<std::string, std::string>>& pairs)
{
    host::ConsoleRequest r;
    for (const auto& [k, v] : pairs) r.message += platform::utf8ToHost(k) + "=" + platform::utf8ToHost(v) + "\r\n";
    // The variable is read back from the finished message rather than from the pairs, so it goes
    // through the same lookup as any other field.
    r.variable = r.value("variable");
    r.page = &page;
    return r;
}

} // namespace poshost::test
