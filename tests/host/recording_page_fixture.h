#pragma once
// A page-script runner that records what the commands hand to the page, and console requests built
// the way the channel builds them.
#include "host/console_request.h"
#include "host/page_scripts.h"
#include "platform/codepage.h"

#include <string>
#include <utility>
#include <vector>

namespace poshost::test {

struct PageAnswer {
    std::string value;    // host code page, before the transport escaping
    std::string tmpl;     // the "return" template
    std::string variable; // the variable name given (empty: the default)
};

class RecordingPage : public host::PageScripts {
public:
    void execJs(const std::string& hostScript) override { scripts.push_back(hostScript); }
    void runJsWithValue(const QString& tmpl, const QString& placeholder, const QString& value,
                        const QString& name) override;
    // Whether `hostScript` is among the scripts run so far.
    bool has(const std::string& hostScript) const;
    std::vector<std::string> scripts;
    std::vector<PageAnswer> answers;
};

// A request whose message holds the pairs (UTF-8 in the test, host code page in the message), each
// as name=value CR LF; "variable" is read from it as the channel does.
host::ConsoleRequest request(RecordingPage& page, const std::vector<std::pair<std::string, std::string>>& pairs);

} // namespace poshost::test
