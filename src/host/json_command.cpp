/*
 * Reads a command object's keys in the host code page and answers the page through the runner in
 * `page`; both answers do nothing while it is null.
 */
#include "host/json_command.h"

#include "host/page_scripts.h"
#include "platform/codepage.h"
#include "platform/host_text.h"

namespace poshost::host {

std::string JsonCommand::str(std::string_view utf8Key) const
{
    auto it = object_.find(std::string(utf8Key));
    if (it == object_.end()) return {};
    // A present key holding a number or other non-string ends the whole command, while an absent
    // key reads as empty.
    if (!it->is_string()) throw EndCommand{"value of \"" + std::string(utf8Key) + "\" is not a string"};
    return platform::utf8ToHost(it->get_ref<const std::string&>());
}

bool JsonCommand::has(std::string_view utf8Key) const { return object_.contains(std::string(utf8Key)); }

void JsonCommand::answer(const std::string& tmpl, const std::string& result) const
{
    if (!page) return;
    page->runJsWithValueHost(tmpl, "[val]", result, variable);
}

void JsonCommand::answerInPlace(const std::string& tmpl, const std::string& result) const
{
    if (!page) return;
    // The result goes into the script text unchanged.
    page->execJs(platform::hostReplaceAll(tmpl, "[val]", result));
}

} // namespace poshost::host
