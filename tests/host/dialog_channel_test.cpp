// The dialog channel's JSON command table without a window: which rows run, in which order, and that
// a table with a misspelt or missing routine is refused before the first dialog.
#include "boxes/message_box.h"
#include "host/dialog_channel.h"
#include "host/recording_page_fixture.h"
#include "support/test_support.h"
#include "platform/codepage.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace poshost {
namespace {

struct RecordingTable {
    test::RecordingPage page;
    host::DialogChannel channel{page, nullptr, [](const QUrl&) { return true; }};
    std::vector<std::string> ran; // row names (UTF-8), in the order they ran
    std::vector<std::string> variables;

    RecordingTable()
    {
        for (const std::string& name : channel.names()) {
            channel.setHandler(name, [this, name](const host::JsonCommand& c) {
                ran.push_back(name);
                variables.push_back(c.variable);
                EXPECT_EQ(c.page, &page);
            });
        }
    }
};

TEST(DialogCommandTable, StartUpRefusesAMisspeltNameAndARowWithoutRoutine)
{
    test::RecordingPage page;
    host::DialogChannel channel(page, nullptr, {});
    EXPECT_THROW(channel.setHandler("复制 ", [](const host::JsonCommand&) {}), std::invalid_argument);
    EXPECT_THROW(channel.setHandler("Close", [](const host::JsonCommand&) {}), std::invalid_argument);
    EXPECT_THROW(channel.handler("打 印"), std::invalid_argument);

    // Whichever row lacks its routine, start-up refuses the table and names that row.
    const std::vector<std::string> names = channel.names();
    ASSERT_FALSE(names.empty());
    for (const std::string& missing : names) {
        host::DialogChannel table(page, nullptr, {});
        for (const std::string& name : names)
            if (name != missing) table.setHandler(name, [](const host::JsonCommand&) {});
        try {
            table.requireEveryHandler();
            ADD_FAILURE() << "a table without the routine of " << missing << " was accepted";
        } catch (const std::logic_error& e) {
            EXPECT_NE(std::string(e.what()).find(missing), std::string::npos) << e.what();
        }
        table.setHandler(missing, [](const host::JsonCommand&) {});
        EXPECT_NO_THROW(table.requireEveryHandler());
    }
}

TEST(DialogCommandTable, RowsRunInOrderAndStopWhereTheCommandEnds)
{
    struct Case {
        const char* body;
        std::vector<std::string> ran;
    };
    const Case cases[] = {
        // Window commands go on through the input row and the rows after it.
        {R"({"cmd":"最大化窗口"})", {"最大化窗口", "文本框赋值"}},
        {R"j({"cmd":"close","获取终端号":"f('[val]')"})j", {"close", "文本框赋值", "获取终端号"}},
        // The clipboard and the forwarder end before the input row.
        {R"({"cmd":"复制","写电子秤":"x"})", {"复制"}},
        {R"({"cmd":"启动服务器"})", {"启动服务器"}},
        // These end after it.
        {R"({"cmd":"初始化","设置终端号":"7"})", {"文本框赋值", "初始化"}},
        {R"({"cmd":"下载"})", {"文本框赋值", "下载"}},
        {R"({"cmd":"打印"})", {"文本框赋值", "打印"}},
        {R"({"cmd":"开钱箱","读电子秤":"x"})", {"文本框赋值", "开钱箱"}},
        // Key rows act on a key that is not empty, whatever "cmd" is; they and the later rows go on.
        {R"({"读电子秤":"x","写电子秤":"","设置终端号":"1","获取终端号":"s"})",
         {"文本框赋值", "读电子秤", "设置终端号", "获取终端号"}},
        {R"({"cmd":"写ini","写电子秤":"x"})", {"文本框赋值", "写电子秤", "写ini"}},
        {R"({"cmd":"隐藏面板","设置终端号":"1"})", {"文本框赋值", "设置终端号", "隐藏面板"}},
        // Names match exactly; an unknown one reaches the input row only.
        {R"({"cmd":"打开文件 "})", {"文本框赋值"}},
        {R"({"cmd":"CLOSE"})", {"文本框赋值"}},
        // A key that is no JSON string ends the command at its read; a non-string "cmd" before anything.
        {R"({"cmd":"写ini","读电子秤":5})", {"文本框赋值"}},
        {R"({"cmd":5})", {}},
        {R"({"cmd":"close","variable":null})", {}},
    };
    for (const Case& c : cases) {
        RecordingTable t;
        t.channel.handleText(H(std::string("cmd_body=") + c.body));
        EXPECT_EQ(t.ran, c.ran) << c.body;
    }
}

TEST(DialogCommandTable, TheVariableReachesEveryRow)
{
    RecordingTable t;
    t.channel.handleText(H(R"(cmd_body={"cmd":"读DIY_ini","variable":"页变量"})"));
    ASSERT_EQ(t.ran, (std::vector<std::string>{"文本框赋值", "读DIY_ini"}));
    EXPECT_EQ(t.variables, (std::vector<std::string>{H("页变量"), H("页变量")}));
}

// A "cmd_body" the channel cannot run gives one line that says why; a command's own failure that was
// logged already gives none. No piece of the page's text is repeated (it may hold a secret).
TEST(DialogCommandTable, CommandTextsThatRunNothingGiveOneLine)
{
    RecordingTable t;
    t.channel.setHandler("打印", [](const host::JsonCommand&) { throw host::JsonCommand::EndCommand{}; });
    t.channel.setHandler("复制", [](const host::JsonCommand& c) { (void)c.str("内容"); });
    struct Case {
        std::string text; // UTF-8
        std::vector<std::string> lines;
    };
    const std::string deep = std::string(600, '[') + std::string(600, ']');
    const std::vector<Case> cases = {
        {"cmd_body={'cmd':'复制','pwd':'s3cret'}",
         {"poshost: dialog: cmd_body is not JSON (parse error at line 1, column 2: syntax error while parsing "
          "object key - invalid literal; expected string literal)"}},
        {R"(cmd_body={"cmd":"复制","pwd":s3cret})",
         {"poshost: dialog: cmd_body is not JSON (parse error at line 1, column 23: syntax error while parsing "
          "value - invalid literal)"}},
        {R"(cmd_body={"cmd":"复制")",
         {"poshost: dialog: cmd_body is not JSON (parse error at line 1, column 16: "
          "syntax error while parsing object - unexpected end of input; expected '}')"}},
        {"cmd_body=" + deep, {"poshost: dialog: cmd_body is not JSON (parse error: nested deeper than 512 levels)"}},
        {"cmd_body=[\"复制\"]", {"poshost: dialog: cmd_body is not a JSON object"}},
        {R"(cmd_body={"cmd":5})", {"poshost: dialog: value of \"cmd\" is not a string"}},
        {R"(cmd_body={"cmd":"复制","variable":["v"]})",
         {"poshost: dialog: command \"复制\": value of \"variable\" is not a string"}},
        {R"(cmd_body={"cmd":"复制","内容":{"a":"b"}})",
         {"poshost: dialog: command \"复制\": value of \"内容\" is not a string"}},
        {R"(cmd_body={"cmd":"x","写电子秤":1})",
         {"poshost: dialog: command \"x\": value of \"写电子秤\" is not a string"}},
        {R"(cmd_body={"cmd":"打印"})", {}},
        {R"(cmd_body={"cmd":"复制","内容":"abc"})", {}},
        {"cmd_begin", {}},
        {"cmd_list=cmd_body={'cmd':", {}},
        {"cmd_list='复制'}", {}},
        {"cmd_end",
         {"poshost: dialog: cmd_body is not JSON (parse error at line 1, column 2: syntax error while "
          "parsing object key - invalid literal; expected string literal)"}},
    };
    for (const Case& c : cases) {
        test::LogLines log;
        t.channel.handleText(H(c.text));
        EXPECT_EQ(log.take(), c.lines) << c.text;
    }
}

// What a command reads of a JSON text: escapes of lone surrogates become "?", everything else is decoded
// as the JSON reader decodes it, in ASCII texts and in code-page texts alike.
TEST(DialogCommandTable, ValuesAreReadAsTheJsonSays)
{
    platform::setHostCodePage(936);
    RecordingTable t;
    std::vector<std::string> read;
    t.channel.setHandler("复制", [&](const host::JsonCommand& c) { read.push_back(c.str("内容")); });
    const std::pair<std::string, std::string> cases[] = {
        {R"(a\ud800b)", "a?b"},     {R"(a\udc00b\ud800)", "a?b?"}, {R"(\ud800\ud800\udc00)", "??"},
        {R"(\\ud800)", "\\ud800"},  {R"(x\ud83d\ude00y)", "x?y"},  {R"(中\"文\\\n)", H("中\"文\\\n")},
        {R"(\u4e2d\t)", H("中\t")},
    };
    for (const auto& [json, expected] : cases) {
        read.clear();
        t.channel.handleText(H("cmd_body={\"cmd\":\"复制\",\"内容\":\"" + json + "\"}"));
        ASSERT_EQ(read.size(), 1u) << json;
        EXPECT_EQ(read[0], expected) << json;
    }
}

// A long command of several megabytes, put together from parts, arrives byte for byte, and runs again on
// a second "cmd_end".
TEST(DialogCommandTable, ALongCommandArrivesWhole)
{
    platform::setHostCodePage(936);
    RecordingTable t;
    std::vector<std::string> read;
    t.channel.setHandler("复制", [&](const host::JsonCommand& c) { read.push_back(c.str("内容")); });
    for (const bool ascii : {true, false}) {
        read.clear();
        std::string value;
        for (int i = 0; value.size() < (3u << 20); ++i)
            value += (ascii ? std::string("row ") : H("第行")) + std::to_string(i) + "\\\"";
        std::string expected;
        for (size_t i = 0; i < value.size(); ++i) {
            if (value[i] == '\\') ++i; // the escapes of the JSON text: \\ and \"
            expected += value[i];
        }
        const std::string text = H("cmd_body={\"cmd\":\"复制\",\"内容\":\"") + value + "\"}";
        t.channel.handleText("cmd_begin");
        // Parts of 4000 bytes; a double-byte character may be cut between two parts.
        for (size_t i = 0; i < text.size(); i += 4000) t.channel.handleText("cmd_list=" + text.substr(i, 4000));
        t.channel.handleText("cmd_end");
        t.channel.handleText("cmd_end");
        ASSERT_EQ(read.size(), 2u);
        EXPECT_TRUE(read[0] == expected) << "ascii " << ascii << ": " << read[0].size() << " bytes";
        EXPECT_TRUE(read[1] == expected);
        EXPECT_EQ(t.channel.cmdBuffer(), text);
    }
}

// A "cmd_end" whose buffer holds no command shows the buffer, as any other text that is no command.
TEST(DialogCommandTable, ABufferWithoutCommandIsShown)
{
    platform::setHostCodePage(936);
    RecordingTable t;
    std::vector<QString> shown;
    boxes::setMessageBoxRecorder([&](const boxes::MessageBoxCall& call) {
        shown.push_back(call.text);
        return boxes::BoxAnswer::Ok;
    });
    t.channel.handleText("cmd_begin");
    t.channel.handleText(H("cmd_list=你好"));
    t.channel.handleText("cmd_end");
    boxes::setMessageBoxRecorder({});
    EXPECT_EQ(shown, std::vector<QString>{QStringLiteral("你好")});
    EXPECT_TRUE(t.ran.empty());
}

} // namespace
} // namespace poshost
