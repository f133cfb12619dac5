// Hotkeys and the input bar without the main window: scripts per key, the input row of the dialog
// channel, and the panel's scripts, with the input box's text handed to the page.
#include "host/commands/hotkeys.h"
#include "host/json_command.h"
#include "host/recording_page_fixture.h"
#include "host/window_parts_fixture.h"

#include <QAction>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace poshost {
namespace {

using json = nlohmann::ordered_json;

struct Keys {
    test::RecordingWindowParts parts;
    test::RecordingPage page;
    host::Hotkeys hotkeys{parts.window, parts, page};
    void run(void (host::Hotkeys::*fn)(const host::JsonCommand&), const json& object)
    {
        host::JsonCommand cmd(object);
        (hotkeys.*fn)(cmd);
    }
};

TEST(HotkeysFamily, AScriptEnablesItsKeyAndRunsWithTheInputText)
{
    Keys k;
    QAction* f1 = k.hotkeys.action("K_F1");
    QAction* esc = k.hotkeys.action("K_ESC");
    ASSERT_NE(f1, nullptr);
    ASSERT_NE(esc, nullptr);
    EXPECT_FALSE(f1->isEnabled());

    k.run(&host::Hotkeys::setHotkeys, {{"K_F1", "f('[val]')"}, {"K_ESC", " \t"}});
    EXPECT_TRUE(f1->isEnabled());
    EXPECT_TRUE(f1->isVisible());
    EXPECT_FALSE(esc->isEnabled()); // blanks only
    k.parts.inputBox()->setText(QStringLiteral("12"));
    f1->trigger();
    EXPECT_EQ(k.page.scripts, (std::vector<std::string>{"f('12')"}));

    // A later command keeps the scripts it does not name; a value that is no string ends it there.
    k.run(&host::Hotkeys::setHotkeys, {{"K_HOME", "h()"}});
    EXPECT_EQ(k.hotkeys.script("K_F1"), "f('[val]')");
    EXPECT_THROW(k.run(&host::Hotkeys::setHotkeys, {{"K_ESC", "e()"}, {"K_HOME", 5}}), host::JsonCommand::EndCommand);
    EXPECT_EQ(k.hotkeys.script("K_ESC"), "e()");

    k.hotkeys.clearHotkeys();
    EXPECT_FALSE(f1->isEnabled());
    EXPECT_EQ(k.hotkeys.script("K_F1"), "");
}

TEST(HotkeysFamily, InputRowAndPanel)
{
    Keys k;
    k.run(&host::Hotkeys::setInputText, {{"文本框赋值", "货号"}, {"提示", "请扫码"}});
    EXPECT_EQ(k.parts.inputBox()->text(), QStringLiteral("货号"));
    EXPECT_EQ(k.parts.inputPrompt()->text(), QStringLiteral("请扫码"));
    k.run(&host::Hotkeys::setInputText, json::object());
    EXPECT_EQ(k.parts.inputBox()->text(), QString());
    EXPECT_EQ(k.parts.inputPrompt()->text(), QString());
    // A text longer than a line edit's default limit reaches the key scripts whole.
    k.run(&host::Hotkeys::setInputText, {{"文本框赋值", std::string(40000, '7')}});
    EXPECT_EQ(k.parts.inputBox()->text().size(), 40000);

    k.run(&host::Hotkeys::showPanel, {{"文本框回车", "enter('[val]')"}, {"文本改变", "changed('[val]')"}});
    EXPECT_FALSE(k.parts.inputBar()->isHidden());
    EXPECT_EQ(k.hotkeys.inputEnterScript(), "enter('[val]')");
    k.parts.inputBox()->setText(QStringLiteral("9"));
    EXPECT_EQ(k.page.scripts, (std::vector<std::string>{"changed('9')"}));
    k.hotkeys.hidePanel();
    EXPECT_TRUE(k.parts.inputBar()->isHidden());
}

} // namespace
} // namespace poshost
