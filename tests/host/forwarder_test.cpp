// The forwarder's parameter handling and its two encodings, on bytes.
#include "host/commands/forwarder.h"
#include "platform/codepage.h"
#include "platform/host_text.h"

#include <gtest/gtest.h>

using poshost::host::FormParam;
using poshost::host::FormParams;
namespace fw = poshost::host;

TEST(ForwarderEncoding, DecodesRequestParametersInOrder)
{
    EXPECT_EQ(fw::decodeFormParams("body=a+b%21&X=1&&flag&cmd_type=%E4%B8%AD&"),
              (FormParams{{"body", "a b!"}, {"X", "1"}, {"flag", ""}, {"cmd_type", "中"}}));
    // A percent sign without two hex digits stays; "=" inside a value belongs to the value.
    EXPECT_EQ(fw::decodeFormParams("a=%zz%4&b=x=y&c%3D=1"), (FormParams{{"a", "%zz%4"}, {"b", "x=y"}, {"c=", "1"}}));
    EXPECT_TRUE(fw::decodeFormParams("").empty());
}

TEST(ForwarderEncoding, NamesMatchWithoutCaseFirstWins)
{
    const FormParams p{{"x", "0"}, {"Body", "first"}, {"BODY", "second"}};
    ASSERT_NE(fw::findParam(p, "body"), nullptr);
    EXPECT_EQ(fw::findParam(p, "body")->value, "first");
    EXPECT_EQ(fw::findParam(p, "bod"), nullptr);
}

TEST(ForwarderEncoding, OperationTypeReplacesAppendsOrRemoves)
{
    struct Case {
        const char* name;
        FormParams in;
        std::string type;
        FormParams out;
    };
    const std::vector<Case> cases = {
        {"appended at the end", {{"body", "b"}, {"x", "1"}}, "T", {{"body", "b"}, {"x", "1"}, {"cmd_type", "T"}}},
        {"caller's first replaced in place",
         {{"CMD_TYPE", "old"}, {"body", "b"}, {"x", "1"}},
         "T",
         {{"cmd_type", "T"}, {"body", "b"}, {"x", "1"}}},
        {"empty type drops the caller's first",
         {{"cmd_type", "a"}, {"body", "b"}, {"cmd_type", "c"}},
         "",
         {{"body", "b"}, {"cmd_type", "c"}}},
        {"empty type without one", {{"body", "b"}}, "", {{"body", "b"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FormParams p = c.in;
        fw::setCmdType(p, c.type);
        EXPECT_EQ(p, c.out);
    }
}

TEST(ForwarderEncoding, FormBodyEncodesValuesInPlace)
{
    FormParams p{{"body", "a b中&=%"}, {"x", ""}, {"n m", "1"}};
    EXPECT_EQ(fw::encodeFormBody(p), "body=a+b%E4%B8%AD%26%3D%25&x=&n m=1");
    // The list keeps the encoded body: this is what the page later gets through "[val]".
    EXPECT_EQ(p[0].value, "a+b%E4%B8%AD%26%3D%25");
    FormParams marks{{"m", "-._~!*'()@"}};
    EXPECT_EQ(fw::encodeFormBody(marks), "m=%2D%2E%5F%7E%21%2A%27%28%29%40");
}

TEST(ForwarderEncoding, PageEncoding)
{
    struct Case {
        std::string in;
        std::string out;
    };
    const std::vector<Case> cases = {
        {"a+b%E4%B8%AD", "a%2Bb%25E4%25B8%25AD"},
        {R"({"ok":1})", "%7B%22ok%22%3A1%7D"},
        {"it's a@b!$()*-._~/", "it's+a@b!$()*-._%7E%2F"},
        {std::string("ab\0cd", 5), "ab"},
        {"\r\n\"\\<", "%0D%0A%22%5C%3C"},
    };
    for (const Case& c : cases) EXPECT_EQ(fw::urlEncodeForPage(c.in), c.out) << c.in;
}

TEST(ForwarderEncoding, ReplyPassesThroughTheHostCodePage)
{
    poshost::platform::setHostCodePage(936);
    EXPECT_EQ(fw::pageValue("中a"), "%E4%B8%ADa");
    // A character GBK lacks comes back as "?"; bytes that are no UTF-8 give nothing at all.
    EXPECT_EQ(fw::pageValue("x\xF0\x9F\x98\x80y"), "x%3Fy");
    EXPECT_EQ(fw::pageValue("ok\xFF"), "");
    EXPECT_EQ(fw::pageValue(""), "");
}

TEST(ForwarderEncoding, PortText)
{
    const std::vector<std::pair<std::string, int>> cases = {
        {"", 8000},
        {"9001", 9001},
        {"abc", 8000},
        {" 81", 81},
        {"12a", 8000},
        {"+7", 7},
        {"-5", -5},
        {"99999999999", 8000},
        {"0", 0},
        // Hexadecimal after "$", "x" or "0x", as every whole number of the page is read.
        {"$1F41", 8001},
        {"0x1F41", 8001},
        {"x1F41", 8001},
        {" -$10", -16},
        {"0x", 8000},
        {"81 ", 8000},
    };
    for (const auto& [text, port] : cases) EXPECT_EQ(fw::portFromText(text), port) << text;
}

// The receive script against its definition: "[return]" replaced by the page value of the reply, then
// "[val]" in the result by the body's value, both as hostReplaceAll replaces.
TEST(ForwarderEncoding, ReceiveScriptIsBothReplacementsInTurn)
{
    poshost::platform::setHostCodePage(936);
    namespace platform = poshost::platform;
    // The page value by its definition, on the whole reply at once.
    const auto value = [](std::string_view reply) {
        if (!platform::isValidUtf8(reply)) return std::string();
        return fw::urlEncodeForPage(platform::hostToUtf8(platform::utf8ToHost(reply)));
    };
    const auto reference = [&](const std::string& tmpl, std::string_view reply, std::string_view body) {
        return platform::hostReplaceAll(platform::hostReplaceAll(tmpl, "[return]", value(reply)), "[val]", body);
    };
    const std::string longReply =
        std::string(3000, 'r') + "中文{\"a\":1}" + std::string(2 << 20, 'x') + "\xF0\x9F\x98\x80";
    struct Case {
        const char* name;
        std::string tmpl;
        std::string reply;
        std::string body;
    };
    const std::vector<Case> cases = {
        {"both once", "f('[return]','[val]')", "{\"a\":\"中\"}", "b%3D1"},
        {"no return", "f('[val]','[val]')", longReply, "b"},
        {"return twice and val between", "[return]|[val]|[return][val]", "hello world", "B"},
        {"long reply twice", "x([return],[return]);[val]", longReply, "body"},
        {"a short value makes a [val]", "x[[return]]", "val", "B"},
        {"a value of four makes none", "x[[return]]", "vall", "B"},
        {"empty reply", "[[return]val]", "", "B"},
        {"invalid UTF-8", "f([return])[val]", "ok\xFF", "B"},
        {"NUL ends the value", "f([return])", std::string("abc\0def", 7), "B"},
        {"code-page text around", poshost::H("中[return]文[val]") + "\xD6", "reply", "B"},
        {"empty template", "", longReply, "B"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(fw::receiveScript(c.tmpl, c.reply, c.body), reference(c.tmpl, c.reply, c.body)) << c.name;
    // A long reply goes through the code page in stretches; the characters at their ends stay whole.
    std::string chinese;
    while (chinese.size() < (3u << 20)) chinese += "中文价格a";
    EXPECT_EQ(fw::pageValue(chinese), value(chinese));
    EXPECT_EQ(fw::pageValue(longReply), value(longReply));
}
