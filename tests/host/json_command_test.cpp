// How a JSON command answers the page: in place (the value itself in the script) or through the page
// variable (the value escaped into it, the variable's name in the script).
#include "host/json_command.h"
#include "host/recording_page_fixture.h"
#include "platform/codepage.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace poshost {
namespace {

TEST(JsonCommandAnswer, InPlaceOrThroughTheVariable)
{
    struct Case {
        bool inPlace;
        std::string tmpl;  // UTF-8
        std::string value; // UTF-8
        std::vector<std::string> scripts;
        std::vector<test::PageAnswer> answers;
    };
    const std::string raw = "a'\"\\\r\n甲";
    const std::vector<Case> cases = {
        // In place: every "[val]" becomes the value as it is, quotes, backslash and line break included.
        {true, "f('[val]');g([val])", raw, {"f('" + raw + "');g(" + raw + ")"}, {}},
        {true, "f()", raw, {"f()"}, {}},
        {true, "", raw, {""}, {}},
        {true, "f('[VAL]')", "x", {"f('[VAL]')"}, {}},
        // Through the variable: the runner gets the template, the value and the command's variable.
        {false, "got([val])", raw, {}, {{raw, "got([val])", "v"}}},
        {false, "", raw, {}, {{raw, "", "v"}}},
    };
    for (const Case& c : cases) {
        test::RecordingPage page;
        const nlohmann::ordered_json object = nlohmann::ordered_json::object();
        host::JsonCommand cmd(object);
        cmd.page = &page;
        cmd.variable = "v";
        if (c.inPlace)
            cmd.answerInPlace(H(c.tmpl), H(c.value));
        else
            cmd.answer(H(c.tmpl), H(c.value));
        std::vector<std::string> scripts;
        for (const std::string& s : c.scripts) scripts.push_back(H(s));
        EXPECT_EQ(page.scripts, scripts) << c.tmpl;
        ASSERT_EQ(page.answers.size(), c.answers.size()) << c.tmpl;
        for (size_t i = 0; i < c.answers.size(); ++i) {
            EXPECT_EQ(page.answers[i].value, H(c.answers[i].value));
            EXPECT_EQ(page.answers[i].tmpl, H(c.answers[i].tmpl));
            EXPECT_EQ(page.answers[i].variable, c.answers[i].variable);
        }
    }

    // Before the channel has given it a runner, a command answers nothing.
    const nlohmann::ordered_json object = nlohmann::ordered_json::object();
    host::JsonCommand detached(object);
    EXPECT_NO_THROW(detached.answerInPlace("f([val])", "x"));
    EXPECT_NO_THROW(detached.answer("f([val])", "x"));
}

} // namespace
} // namespace poshost
