// Text routines every layer shares: replace-all on code-page text, line-break decoding, the form/percent
// encoder with each caller's set of kept marks, and the UTF-8 check.
#include "platform/codepage.h"
#include "platform/host_text.h"

#include <gtest/gtest.h>

using namespace poshost;
using platform::Blank;

TEST(HostReplaceAll, MatchesOnlyOnCharacterBoundaries)
{
    platform::setHostCodePage(936);
    struct Case {
        std::string text, pattern, replacement, expected;
    };
    // "中" is D6 D0, "文" is CE C4: the pair D0 CE straddles the two characters and must not match.
    const Case cases[] = {
        {"\xD6\xD0\xCE\xC4", "\xD0\xCE", "X", "\xD6\xD0\xCE\xC4"},
        {"\xD6\xD0\xCE\xC4", "\xCE\xC4", "X", "\xD6\xD0X"},
        {"aaaa", "aa", "a", "aa"}, // replaced text is not searched again
        {"[val][val]", "[val]", "v", "vv"},
        {"abc", "", "x", "abc"},
        {"", "a", "x", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(platform::hostReplaceAll(c.text, c.pattern, c.replacement), c.expected);
}

TEST(HostText, QuoteSafeTextKeepsNoQuoteBackslashOrLineBreak)
{
    platform::setHostCodePage(936);
    const std::pair<std::string, std::string> cases[] = {
        {"Memo'1\"", H("Memo＇1＂")},
        {"C:\\a\r\nb\tc\x7F", H("C:＼a  b c ")},
        {H("乗") + "\\", H("乗＼")}, // 81 5C: the second byte of the character is no backslash
        {H("「合计」：第9行"), H("「合计」：第9行")},
        {"", ""},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(platform::quoteSafeText(in), out) << in;
}

TEST(HostText, DecodesLineBreaksCarriageReturnFirst)
{
    platform::setHostCodePage(936);
    const std::pair<std::string, std::string> cases[] = {
        {"a#13#10b", "a\r\nb"},
        {"#10#13", "\n\r"},
        {"#1310", "\r10"}, // "#13" is taken before "#10" can start inside it
        {"#1#3 #", "#1#3 #"},
        {"\xD6\xD0#13", "\xD6\xD0\r"},
        {"", ""},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(platform::decodeLineBreaks(in), out) << in;
}

TEST(HostText, PercentEncodesWithTheCallersKeptMarks)
{
    platform::setHostCodePage(936);
    struct Case {
        const char* use;
        std::string in;
        std::string_view marks;
        Blank blank;
        std::string out;
    };
    // Request-line addresses keep every printable mark; the template market's also escapes the marks a
    // request line must not carry.
    const std::string_view marketMarks = "!$%&'()*+,-./:;=?@[]_~";
    const Case cases[] = {
        {"forwarder form body", "-._~!*'()@", "", Blank::Plus, "%2D%2E%5F%7E%21%2A%27%28%29%40"},
        {"forwarder form body", "a b中&=%", "", Blank::Plus, "a+b%E4%B8%AD%26%3D%25"},
        {"picture form value", "Ab9 -_.*~", "", Blank::Plus, "Ab9+%2D%5F%2E%2A%7E"},
        {"picture form value", H("中&="), "", Blank::Plus, "%D6%D0%26%3D"},
        {"upload query", "aZ09@!$'()*-._", platform::kQueryMarks, Blank::Plus, "aZ09@!$'()*-._"},
        {"upload query", " &=+/~%", platform::kQueryMarks, Blank::Plus, "+%26%3D%2B%2F%7E%25"},
        {"upload query", H("小票 1"), platform::kQueryMarks, Blank::Plus, "%D0%A1%C6%B1+1"},
        {"NUL is escaped", std::string("a\0b", 3), platform::kQueryMarks, Blank::Plus, "a%00b"},
        {"address", "http://h/a b?x=\"1\"#~\x7F\x01", platform::kAllMarks, Blank::Escape,
         "http://h/a%20b?x=\"1\"#~%7F%01"},
        {"address", H("图.bmp"), platform::kAllMarks, Blank::Escape, "%CD%BC.bmp"},
        {"market address", "/m?a=\"<>\\^`{|}#\"&b=[1]~%41", marketMarks, Blank::Escape,
         "/m?a=%22%3C%3E%5C%5E%60%7B%7C%7D%23%22&b=[1]~%41"},
        {"empty", "", platform::kAllMarks, Blank::Plus, ""},
    };
    for (const Case& c : cases) EXPECT_EQ(platform::percentEncode(c.in, c.marks, c.blank), c.out) << c.use;
}

TEST(HostText, AddressUrlEscapesBlanksControlsAndHighBytes)
{
    platform::setHostCodePage(936);
    const QUrl url = platform::hostAddressUrl("http://127.0.0.1:81/p " + H("图") + ".jpg?a=%25&b=~");
    EXPECT_EQ(url.toEncoded(), "http://127.0.0.1:81/p%20%CD%BC.jpg?a=%25&b=~");
}

TEST(HostText, Utf8Validity)
{
    struct Case {
        std::string bytes;
        bool valid;
    };
    const std::vector<Case> cases = {
        {"", true},
        {"abc", true},
        {"中", true},
        {"\xF0\x9F\x98\x80", true},
        {std::string("a\0b", 3), true},
        {"\xEF\xBF\xBF", true},     // a noncharacter is still well-formed
        {"\xF4\x8F\xBF\xBF", true}, // U+10FFFF
        {"\xC0\x80", false},        // overlong
        {"\xE0\x80\xAF", false},    // overlong three-byte form
        {"\xF0\x80\x80\xAF", false},
        {"\xED\xA0\x80", false}, // surrogate
        {"\xE4\xB8", false},     // cut short
        {"\xE4\x41\xAD", false}, // bad continuation
        {"\x80", false},         // stray continuation
        {"\xF5\x80\x80\x80", false},
        {"\xF4\x90\x80\x80", false}, // above U+10FFFF
        {"\xFF\xFE", false},
    };
    for (const Case& c : cases) EXPECT_EQ(platform::isValidUtf8(c.bytes), c.valid) << testing::PrintToString(c.bytes);
}

// Random code-page texts rich in "#", "1", "3", "0", line breaks, double-byte characters and lone lead
// bytes, decoded in stretches of several small lengths.
TEST(HostText, LineBreaksDecodeInPiecesAsWhole)
{
    for (int cp : {936, 65001}) {
        platform::setHostCodePage(cp);
        const std::string alphabet[] = {"#",    "1",  "3", "0", "#13", "#10", "a", "\xD6\xD0", "\xE4\xB8\xAD",
                                        "\x81", "\r", "\n"};
        unsigned seed = 7;
        for (int round = 0; round < 300; ++round) {
            std::string text;
            const int len = round % 40;
            for (int i = 0; i < len; ++i) {
                seed = seed * 1103515245 + 12345;
                text += alphabet[(seed >> 16) % std::size(alphabet)];
            }
            for (size_t stretch : {1, 3, 4, 5, 7, 64}) {
                std::string joined;
                platform::decodeLineBreaksInPieces(text, stretch, [&](std::string_view p) { joined += p; });
                EXPECT_EQ(joined, platform::decodeLineBreaks(text)) << cp << " " << stretch << " " << text;
            }
        }
    }
    platform::setHostCodePage(936);
}

TEST(HostText, SplitsWhereReplaceAllReplaces)
{
    platform::setHostCodePage(936);
    const std::pair<std::string, std::string> cases[] = {
        {"a[return]b[return]", "[return]"},
        {"[return][return]", "[return]"},
        {"\xD6[return]", "[return]"},
        {"\xD6\xD0[return]x", "[return]"},
        {"none", "[return]"},
        {"", "[return]"},
        {"aaaa", "aa"},
    };
    for (const auto& [text, pattern] : cases) {
        const std::vector<std::string_view> parts = platform::hostSplit(text, pattern);
        std::string joined;
        for (size_t i = 0; i < parts.size(); ++i) joined += std::string(i ? "<R>" : "") + std::string(parts[i]);
        EXPECT_EQ(joined, platform::hostReplaceAll(text, pattern, "<R>")) << text;
    }
    // "\xD6[" is one character in code page 936: the "[return]" inside it is no match.
    EXPECT_EQ(platform::hostSplit("\xD6[return]", "[return]").size(), 1u);
}

TEST(HostText, PercentEncodingAppendsWhatItCounts)
{
    const std::string bytes = std::string("a b~%\x00\xFF", 7) + "Z9!'";
    for (Blank blank : {Blank::Plus, Blank::Escape}) {
        std::string out = "keep:";
        platform::appendPercentEncoded(out, bytes, platform::kQueryMarks, blank);
        EXPECT_EQ(out, "keep:" + platform::percentEncode(bytes, platform::kQueryMarks, blank));
        EXPECT_EQ(out.size() - 5, platform::percentEncodedSize(bytes, platform::kQueryMarks, blank));
    }
}
