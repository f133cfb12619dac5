// JSON texts from the page and the network: the tree the reader builds, and its nesting limit.
#include "platform/json_text.h"

#include <gtest/gtest.h>

#include <string>

using namespace poshost;
using json = nlohmann::ordered_json;

TEST(JsonText, BuildsTheTreeTheReaderBuilds)
{
    const std::string texts[] = {
        R"({"cmd":"复制","内容":"a\"b\\c\u4e2d","n":-12,"u":18446744073709551615,"f":1.5e3,"t":true,"z":null})",
        R"({"b":1,"a":2,"b":3})", // a repeated key keeps its first place and takes the last value
        R"([[],{},[{"x":[1,[2,[3]]]}],"",0])",
        R"("just a string")",
        R"(  {"nested":{"deeper":{"list":[{"k":"v"},{"k":"w"}]}}}  )",
        "{\"long\":\"" + std::string(100000, 'x') + "\",\"after\":\"" + std::string(40, 'y') + "\"}",
    };
    for (const std::string& text : texts) {
        const json ours = platform::parseJsonText(text);
        const json theirs = json::parse(text);
        EXPECT_EQ(ours, theirs) << text.substr(0, 80);
        EXPECT_EQ(ours.dump(), theirs.dump()) << text.substr(0, 80); // member order too
    }
}

// Long strings are decoded before the reader reads the rest; the tree must be the reader's own, with the
// long strings anywhere (values, keys, arrays) and escapes of every kind in them.
TEST(JsonText, LongStringsGiveTheReadersTree)
{
    std::string body;
    const char* pieces[] = {"plain ",         "\\\"",           "\\\\",    "\\/",  "\\b\\f\\n\\r\\t",
                            "\\u00e9\\u4E2D", "\\ud83d\\ude00", "\\u0000", "中文", "\x7F"};
    for (size_t i = 0; body.size() < 200000; ++i) body += pieces[i % std::size(pieces)];
    const std::string plain(70000, 'p');
    const std::string texts[] = {
        "{\"cmd\":\"复制\",\"内容\":\"" + body + "\",\"after\":\"short\",\"n\":1}",
        "{\"" + plain + "\":\"key was long\",\"k\":\"" + body + "\",\"" + plain + "x\":[\"" + body + "\",\"\",2]}",
        "[\"" + body + "\",\"" + plain + "\",\"a\\\"b\",{\"x\":\"" + plain + "\\\\\"}]",
        "\"" + body + "\"",
    };
    for (const std::string& text : texts) {
        const json ours = platform::parseJsonText(text);
        const json theirs = json::parse(text);
        EXPECT_TRUE(ours == theirs) << text.substr(0, 80);
        EXPECT_TRUE(ours.dump() == theirs.dump()) << text.substr(0, 80);
    }
    // What the reader refuses inside a long string is refused all the same.
    const std::string bad[] = {
        "{\"a\":\"" + plain + "\x01\"}",     // a control character
        "{\"a\":\"" + plain + "\\x\"}",      // no such escape
        "{\"a\":\"" + plain + "\\ud800\"}",  // a lone surrogate
        "{\"a\":\"" + plain + "\\udc00x\"}", // a lone low surrogate
        "{\"a\":\"" + plain + "\xFF\"}",     // no UTF-8
        "{\"a\":\"" + plain + "\\u12\"}",    // a short escape
        "{\"a\":\"" + plain + "\" \"b\"}",   // a string where a member ends
        "{\"a\":\"" + plain,                 // never ends
    };
    for (const std::string& text : bad) EXPECT_THROW(platform::parseJsonText(text), json::parse_error);
}

TEST(JsonText, RefusesWhatTheReaderRefuses)
{
    for (const char* text : {"", "{", "{\"a\":}", "[1,]", "{\"a\":1} x", "\"\\ud800\"", "nul"})
        EXPECT_THROW(platform::parseJsonText(text), json::parse_error) << text;
}

TEST(JsonText, NestsAtMostTheLimit)
{
    const auto nested = [](int depth) { return std::string(size_t(depth), '[') + std::string(size_t(depth), ']'); };
    EXPECT_NO_THROW(platform::parseJsonText(nested(platform::kJsonMaxDepth)));
    EXPECT_THROW(platform::parseJsonText(nested(platform::kJsonMaxDepth + 1)), json::parse_error);
    EXPECT_THROW(platform::parseJsonText(nested(100000)), json::parse_error);
}
