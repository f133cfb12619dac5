#include "platform/json_text.h"

#include <string>

namespace poshost::platform {

nlohmann::ordered_json parseJsonText(std::string_view utf8)
{
    using json = nlohmann::ordered_json;
    // `depth` counts the containers around the one that starts.
    auto bound = [](int depth, json::parse_event_t event, json&) {
        if ((event == json::parse_event_t::object_start || event == json::parse_event_t::array_start) &&
            depth >= kJsonMaxDepth)
            throw json::parse_error::create(113, 0, "nested deeper than " + std::to_string(kJsonMaxDepth) + " levels",
                                            nullptr);
        return true;
    };
    return json::parse(utf8.begin(), utf8.end(), bound);
}

} // namespace poshost::platform
