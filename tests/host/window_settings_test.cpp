// Window and tray settings without the main window: what the console and dialog "初始化" hand to the
// window's parts, and the tray's parts that answer the page.
#include "host/commands/window_settings.h"
#include "host/json_command.h"
#include "host/recording_page_fixture.h"
#include "host/window_parts_fixture.h"

#include <QAction>
#include <QMenu>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace poshost {
namespace {

struct Settings {
    test::RecordingWindowParts parts;
    test::RecordingPage page;
    host::WindowSettings settings{parts.window, parts, parts, page};
};

TEST(WindowSettingsFamily, ConsoleInitialiseSetsTheCloseBehaviourAndTitleButNotTheTrayHint)
{
    Settings s;
    s.settings.initialise(test::request(s.page, {{"cmd", "初始化"},
                                                 {"标题", "收银台"},
                                                 {"CloseAction", "caNone"},
                                                 {"CloseEvent", "c([val])"},
                                                 {"ResizeEvent", "r([val])"},
                                                 {"TrayIconHint", "提示"}}));
    EXPECT_EQ(s.parts.title, QStringLiteral("收银台"));
    EXPECT_EQ(s.parts.closeAction, "caNone");
    EXPECT_EQ(s.parts.closeEventScript, "c([val])");
    EXPECT_EQ(s.parts.resizeEventScript, "r([val])");
    EXPECT_TRUE(s.parts.coverHidden);
    EXPECT_EQ(s.settings.hint(), QStringLiteral("提示"));

    // Keys left empty leave what was set; a title from the console does not become the hint.
    s.settings.initialise(test::request(s.page, {{"cmd", "初始化"}, {"标题", "二号"}, {"CloseAction", ""}}));
    EXPECT_EQ(s.parts.title, QStringLiteral("二号"));
    EXPECT_EQ(s.parts.closeAction, "caNone");
    EXPECT_EQ(s.settings.hint(), QStringLiteral("提示"));

    // The dialog's "初始化" sets the title (also an empty one), which the tray takes as its hint.
    const nlohmann::ordered_json object = {{"cmd", "初始化"}, {"标题", ""}};
    s.settings.initialiseFromDialog(host::JsonCommand(object));
    EXPECT_EQ(s.parts.title, QString());
    EXPECT_EQ(s.settings.hint(), QString());
    EXPECT_TRUE(s.page.scripts.empty());
}

TEST(WindowSettingsFamily, TrayMenuHandsTheChoiceToThePageAndClosingHidesTheIcon)
{
    Settings s;
    s.settings.initialise(test::request(s.page, {{"cmd", "初始化"}, {"IconVisible", "1"}, {"ShowHint", "1"}}));
    EXPECT_TRUE(s.settings.iconShown());
    QMenu* menu = s.settings.popupMenu();
    ASSERT_NE(menu, nullptr);
    menu->findChild<QAction*>(QStringLiteral("trayShow"))->trigger();
    menu->findChild<QAction*>(QStringLiteral("trayQuit"))->trigger();
    EXPECT_EQ(s.page.scripts, (std::vector<std::string>{"ON_Tray_Show_Event()", "ON_Tray_Exit_Event()"}));
    EXPECT_FALSE(s.parts.window.isVisible()); // the page decides; the host shows and closes nothing here

    s.parts.runClosing();
    EXPECT_FALSE(s.settings.iconShown());
    EXPECT_FALSE(s.settings.hintShown());
}

} // namespace
} // namespace poshost
