#pragma once
// One JSON command of the dialog channel as the command routines see it: the parsed object, the
// common keys and the way to answer.
#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

namespace poshost::host {

class PageScripts;

// A parsed JSON command with the reading rules of the channel.
class JsonCommand {
public:
    // Thrown by str() when a key holds no JSON string: the command ends there, and the channel logs `why`
    // (UTF-8; empty when the failure was logged already).
    struct EndCommand {
        std::string why;
    };

    explicit JsonCommand(const nlohmann::ordered_json& object) : object_(object) {}
    // The key's text in the host code page; empty when absent. Throws EndCommand for other JSON types.
    std::string str(std::string_view utf8Key) const;
    bool has(std::string_view utf8Key) const;
    const nlohmann::ordered_json& json() const { return object_; }

    // The command's "variable" (host code page), and the runner through which it answers the page;
    // the channel fills both in before the rows run.
    std::string variable;
    PageScripts* page = nullptr;

    // Answers `result` through the page variable "variable": the runner fills it, then runs `tmpl` with
    // every "[val]" replaced by the variable's name (also when `tmpl` is empty). A command reads its
    // template from its own key, where it reads its other keys.
    void answer(const std::string& tmpl, const std::string& result) const;
    // Runs `tmpl` with every "[val]" replaced by `result` itself: no page variable and no escaping, so
    // the page's script quotes the value itself. An empty template is run as it is.
    void answerInPlace(const std::string& tmpl, const std::string& result) const;

private:
    const nlohmann::ordered_json& object_;
};

} // namespace poshost::host
