#include "platform/codepage.h"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace poshost::platform;

namespace {

// First, before any test changes the code page.
TEST(CodePage, DefaultsTo936) {
    if (std::getenv("POSHOST_CODEPAGE"))
        GTEST_SKIP() << "POSHOST_CODEPAGE is set";
    EXPECT_EQ(hostCodePage(), 936);
}

struct RoundTrip {
    const char* utf8;
    const char* host936;
};

// Texts as UTF-8 and their bytes in code page 936.
const RoundTrip kRoundTrips[] = {
    {"", ""},
    {"plain ascii 123 \r\n\t", "plain ascii 123 \r\n\t"},
    {"系统设置", "\xCF\xB5\xCD\xB3\xC9\xE8\xD6\xC3"},
    {"a系b", "a\xCF\xB5" "b"},
    {"€", "\x80"},
    {"丂", "\x81\x40"}, // trail byte in the ASCII range
};

TEST(CodePage936, ConvertsBothWays) {
    setHostCodePage(936);
    for (const RoundTrip& c : kRoundTrips) {
        EXPECT_EQ(utf8ToHost(c.utf8), c.host936) << c.utf8;
        EXPECT_EQ(hostToUtf8(c.host936), c.utf8) << c.utf8;
        EXPECT_EQ(fromHost(c.host936), QString::fromUtf8(c.utf8)) << c.utf8;
        EXPECT_EQ(toHost(QString::fromUtf8(c.utf8)), c.host936) << c.utf8;
    }
}

TEST(CodePage936, UnmappableCharactersBecomeOneQuestionMarkEach) {
    setHostCodePage(936);
    const struct {
        const char* utf8;
        const char* host;
    } cases[] = {
        {"😀", "?"},
        {"a😀b", "a?b"},
        {"กข", "??"},          // Thai letters are not in GBK
        {"中ก文", "\xD6\xD0?\xCE\xC4"},
        {"bad\xFFutf8", "bad?utf8"}, // malformed input
        {"cut\xE4\xB8", "cut?"},     // cut short at the end
    };
    for (const auto& c : cases)
        EXPECT_EQ(utf8ToHost(c.utf8), c.host) << c.utf8;
    EXPECT_EQ(toHost(QString(QChar(0xD800))), "?"); // lone surrogate
}

TEST(CodePage936, UndecodableHostBytesBecomeQuestionMarks) {
    setHostCodePage(936);
    EXPECT_EQ(hostToUtf8("a\xFF" "b"), "a?b");
    EXPECT_EQ(hostToUtf8("end\x81"), "end?");
    EXPECT_EQ(hostToUtf8("\xD6\xD0\x81"), "中?");
}

TEST(CodePage65001, UnicodePassesAndMalformedBytesBecomeQuestionMarks) {
    setHostCodePage(65001);
    EXPECT_EQ(utf8ToHost("系统😀ก"), "系统😀ก");
    EXPECT_EQ(hostToUtf8("系统😀ก"), "系统😀ก");
    EXPECT_EQ(utf8ToHost("a\xFF" "b"), "a?b");
    EXPECT_EQ(hostToUtf8("x\xC0\x80y"), "x??y"); // overlong form
    EXPECT_EQ(fromHost("系统"), QStringLiteral("系统"));
    EXPECT_EQ(poshost::H("驱动器"), "驱动器");
    setHostCodePage(936);
}

TEST(CodePage936, HelperConvertsSourceLiterals) {
    setHostCodePage(936);
    EXPECT_EQ(poshost::H("系统设置"), "\xCF\xB5\xCD\xB3\xC9\xE8\xD6\xC3");
}

struct CharLength {
    int codePage;
    const char* text;
    size_t size;
    size_t pos;
    size_t expected;
};

TEST(HostCharLength, Table) {
    const CharLength cases[] = {
        {936, "a", 1, 0, 1},
        {936, "\xD6\xD0", 2, 0, 2},       // 中
        {936, "\x81\x40", 2, 0, 2},       // lowest trail byte
        {936, "\xFE\xFE", 2, 0, 2},       // highest lead and trail
        {936, "\x81\x41", 2, 0, 2},       // trail byte that looks like "A"
        {936, "\x81\x7F", 2, 0, 1},       // 0x7F is no trail byte
        {936, "\x81\x3F", 2, 0, 1},       // below the trail range
        {936, "\x81\xFF", 2, 0, 1},       // above the trail range
        {936, "\x80" "A", 2, 0, 1},       // 0x80 is a single byte
        {936, "\xFF\x40", 2, 0, 1},       // 0xFF is no lead byte
        {936, "x\xD6", 2, 1, 1},          // lead byte at the very end
        {936, "\xD6\xD0", 2, 2, 0},       // past the end
        {65001, "a", 1, 0, 1},
        {65001, "\xC3\xA9", 2, 0, 2},     // é
        {65001, "\xE4\xB8\xAD", 3, 0, 3}, // 中
        {65001, "\xF0\x9F\x98\x80", 4, 0, 4},
        {65001, "\xE4\xB8", 2, 0, 1},     // cut short
        {65001, "\xC0\x80", 2, 0, 1},     // overlong
        {65001, "\x80", 1, 0, 1},         // lone continuation byte
    };
    for (const CharLength& c : cases) {
        setHostCodePage(c.codePage);
        EXPECT_EQ(hostCharLength(std::string_view(c.text, c.size), c.pos), c.expected)
            << "code page " << c.codePage << " case \"" << c.text << "\" at " << c.pos;
    }
    setHostCodePage(936);
}

TEST(CodePage, UnknownCodePageIsRefused) {
    setHostCodePage(936);
    setHostCodePage(99999);
    EXPECT_EQ(hostCodePage(), 936);
}

TEST(CodePage936, LongMixedTextSurvivesBufferGrowth) {
    setHostCodePage(936);
    std::string utf8;
    for (int i = 0; i < 20000; ++i)
        utf8 += (i % 3 == 0) ? "中" : (i % 3 == 1 ? "x" : "😀");
    const std::string host = utf8ToHost(utf8);
    std::string expected;
    for (int i = 0; i < 20000; ++i)
        expected += (i % 3 == 0) ? "\xD6\xD0" : (i % 3 == 1 ? "x" : "?");
    EXPECT_EQ(host, expected);
}

} // namespace
