// The page's ini stores through the recording page: "pos.ini", a page-named file, and the terminal
// number in "zq.ini"; what each read hands to the page.
#include "host/commands/ini_commands.h"
#include "host/json_command.h"
#include "host/recording_page_fixture.h"
#include "platform/codepage.h"
#include "platform/folders.h"
#include "platform/ini_file.h"
#include "support/test_support.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>
#include <unistd.h>

namespace poshost {
namespace {

using json = nlohmann::ordered_json;

struct Stores {
    test::TempDir dir;
    platform::IniFile pos{dir.file("pos.ini")};
    platform::IniFile temp{dir.file("zq.ini")};
    test::RecordingPage page;
    host::IniCommands ini{&pos, &temp};
    Stores() { platform::setAppFolder(dir.path()); }
    void run(void (host::IniCommands::*fn)(const host::JsonCommand&), const json& object, const char* variable = "")
    {
        host::JsonCommand cmd(object);
        cmd.page = &page;
        cmd.variable = H(variable);
        (ini.*fn)(cmd);
    }
};

TEST(IniCommandsFamily, ReadsHandTheValueOnAsEachCommandDoes)
{
    Stores s;
    s.run(&host::IniCommands::writePosIni, {{"节点", "系统"}, {"键", "店号"}, {"值", "A'1"}});
    EXPECT_EQ(s.pos.readString(H("系统"), H("店号"), ""), "A'1");
    // "读ini" puts the raw value in the script; an absent entry gives the empty text.
    s.run(&host::IniCommands::readPosIni, {{"节点", "系统"}, {"键", "店号"}, {"值", "show('[val]')"}});
    s.run(&host::IniCommands::readPosIni, {{"节点", "系统"}, {"键", "无"}, {"值", "show('[val]')"}});
    EXPECT_EQ(s.page.scripts, (std::vector<std::string>{"show('A'1')", "show('')"}));

    // "写DIY_ini"/"读DIY_ini": a bare name is a file in the app folder; the read goes through a variable.
    s.run(&host::IniCommands::writePageIni, {{"file", "diy.ini"}, {"节点", "s"}, {"键", "k"}, {"值", "甲"}});
    EXPECT_EQ(platform::IniFile(s.dir.file("diy.ini")).readString("s", "k", ""), H("甲"));
    s.run(&host::IniCommands::readPageIni, {{"file", "diy.ini"}, {"节点", "s"}, {"键", "k"}, {"值", "got([val])"}},
          "v1");
    ASSERT_EQ(s.page.answers.size(), 1u);
    EXPECT_EQ(s.page.answers[0].value, H("甲"));
    EXPECT_EQ(s.page.answers[0].tmpl, "got([val])");
    EXPECT_EQ(s.page.answers[0].variable, "v1");
}

TEST(IniCommandsFamily, TerminalNumber)
{
    Stores s;
    s.run(&host::IniCommands::getTerminalNumber, {{"获取终端号", "show('[val]')"}});
    s.run(&host::IniCommands::setTerminalNumber, {{"设置终端号", "0001"}});
    s.run(&host::IniCommands::setTerminalNumber, {{"设置终端号", ""}}); // empty: nothing written
    s.run(&host::IniCommands::getTerminalNumber, {{"获取终端号", "show('[val]')"}});
    s.run(&host::IniCommands::getTerminalNumber, {{"获取终端号", ""}});
    EXPECT_EQ(s.page.scripts, (std::vector<std::string>{"show('')", "show('0001')"}));
    EXPECT_EQ(s.temp.readString(H("终端设置"), H("终端号"), ""), "0001");
}

TEST(IniCommandsFamily, AWriteTheSystemRefusesEndsTheCommand)
{
    // Both hold for root too: a folder without write permission counts as read-only for everyone, and
    // a path below a regular file fails with ENOTDIR.
    Stores s;
    const std::string locked = s.dir.file("locked");
    ASSERT_EQ(mkdir(locked.c_str(), 0500), 0);
    const std::string plain = s.dir.file("plain");
    test::writeFile(plain, "");
    for (const std::string& file : {locked + "/a.ini", plain + "/a.ini"}) {
        SCOPED_TRACE(file);
        EXPECT_ANY_THROW(
            s.run(&host::IniCommands::writePageIni, {{"file", file}, {"节点", "s"}, {"键", "k"}, {"值", "v"}}));
    }
    chmod(locked.c_str(), 0700);
}

TEST(IniCommandsFamily, ANameHoldingANulEndsTheCommand)
{
    // The file named by the part before the NUL is not written.
    Stores s;
    EXPECT_ANY_THROW(s.run(&host::IniCommands::writePageIni,
                           {{"file", std::string("diy.ini\0x", 9)}, {"节点", "s"}, {"键", "k"}, {"值", "v"}}));
    EXPECT_NE(access(s.dir.file("diy.ini").c_str(), F_OK), 0);
}

} // namespace
} // namespace poshost
