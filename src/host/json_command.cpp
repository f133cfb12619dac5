#include "host/dialog_channel.h"

#include "platform/codepage.h"

namespace poshost::host {

std::string JsonCommand::str(std::string_view utf8Key) const
{
    auto it = object_.find(std::string(utf8Key));
    if (it == object_.end()) return {};
    if (!it->is_string()) throw EndCommand{"value of \"" + std::string(utf8Key) + "\" is not a string"};
    return platform::utf8ToHost(it->get_ref<const std::string&>());
}

bool JsonCommand::has(std::string_view utf8Key) const { return object_.contains(std::string(utf8Key)); }

} // namespace poshost::host
