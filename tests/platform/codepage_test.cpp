#include "platform/codepage.h"
#include "platform/ascii_text.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <iconv.h>
#include <optional>
#include <random>

using namespace poshost::platform;

namespace {

// First, before any test changes the code page.
TEST(CodePage, DefaultsTo936)
{
    if (std::getenv("POSHOST_CODEPAGE")) GTEST_SKIP() << "POSHOST_CODEPAGE is set";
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
    {"a系b", "a\xCF\xB5"
             "b"},
    {"€", "\x80"},
    {"丂", "\x81\x40"}, // trail byte in the ASCII range
};

TEST(CodePage936, ConvertsBothWays)
{
    setHostCodePage(936);
    for (const RoundTrip& c : kRoundTrips) {
        EXPECT_EQ(utf8ToHost(c.utf8), c.host936) << c.utf8;
        EXPECT_EQ(hostToUtf8(c.host936), c.utf8) << c.utf8;
        EXPECT_EQ(fromHost(c.host936), QString::fromUtf8(c.utf8)) << c.utf8;
        EXPECT_EQ(toHost(QString::fromUtf8(c.utf8)), c.host936) << c.utf8;
    }
}

TEST(CodePage936, UnmappableCharactersBecomeOneQuestionMarkEach)
{
    setHostCodePage(936);
    const struct {
        const char* utf8;
        const char* host;
    } cases[] = {
        {"😀", "?"},
        {"a😀b", "a?b"},
        {"กข", "??"}, // Thai letters are not in GBK
        {"中ก文", "\xD6\xD0?\xCE\xC4"},
        {"bad\xFFutf8", "bad?utf8"}, // malformed input
        {"cut\xE4\xB8", "cut?"},     // cut short at the end
    };
    for (const auto& c : cases) EXPECT_EQ(utf8ToHost(c.utf8), c.host) << c.utf8;
    EXPECT_EQ(toHost(QString(QChar(0xD800))), "?"); // lone surrogate
}

TEST(CodePage936, UndecodableHostBytesBecomeQuestionMarks)
{
    setHostCodePage(936);
    EXPECT_EQ(hostToUtf8("a\xFF"
                         "b"),
              "a?b");
    EXPECT_EQ(hostToUtf8("end\x81"), "end?");
    EXPECT_EQ(hostToUtf8("\xD6\xD0\x81"), "中?");
}

TEST(CodePage65001, UnicodePassesAndMalformedBytesBecomeQuestionMarks)
{
    setHostCodePage(65001);
    EXPECT_EQ(utf8ToHost("系统😀ก"), "系统😀ก");
    EXPECT_EQ(hostToUtf8("系统😀ก"), "系统😀ก");
    EXPECT_EQ(utf8ToHost("a\xFF"
                         "b"),
              "a?b");
    EXPECT_EQ(hostToUtf8("x\xC0\x80y"), "x??y"); // overlong form
    EXPECT_EQ(fromHost("系统"), QStringLiteral("系统"));
    EXPECT_EQ(poshost::H("驱动器"), "驱动器");
    setHostCodePage(936);
}

TEST(CodePage936, HelperConvertsSourceLiterals)
{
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

TEST(HostCharLength, Table)
{
    const CharLength cases[] = {
        {936, "a", 1, 0, 1},
        {936, "\xD6\xD0", 2, 0, 2}, // 中
        {936, "\x81\x40", 2, 0, 2}, // lowest trail byte
        {936, "\xFE\xFE", 2, 0, 2}, // highest lead and trail
        {936, "\x81\x41", 2, 0, 2}, // trail byte that looks like "A"
        {936, "\x81\x7F", 2, 0, 1}, // 0x7F is no trail byte
        {936, "\x81\x3F", 2, 0, 1}, // below the trail range
        {936, "\x81\xFF", 2, 0, 1}, // above the trail range
        {936,
         "\x80"
         "A",
         2, 0, 1},                  // 0x80 is a single byte
        {936, "\xFF\x40", 2, 0, 1}, // 0xFF is no lead byte
        {936, "x\xD6", 2, 1, 1},    // lead byte at the very end
        {936, "\xD6\xD0", 2, 2, 0}, // past the end
        {65001, "a", 1, 0, 1},
        {65001, "\xC3\xA9", 2, 0, 2},     // é
        {65001, "\xE4\xB8\xAD", 3, 0, 3}, // 中
        {65001, "\xF0\x9F\x98\x80", 4, 0, 4},
        {65001, "\xE4\xB8", 2, 0, 1}, // cut short
        {65001, "\xC0\x80", 2, 0, 1}, // overlong
        {65001, "\x80", 1, 0, 1},     // lone continuation byte
    };
    for (const CharLength& c : cases) {
        setHostCodePage(c.codePage);
        EXPECT_EQ(hostCharLength(std::string_view(c.text, c.size), c.pos), c.expected)
            << "code page " << c.codePage << " case \"" << c.text << "\" at " << c.pos;
    }
    setHostCodePage(936);
}

// Names in host texts compare per character; the byte-wise comparison folds a trail byte that looks like
// a letter, and the table shows where the two part.
TEST(HostTextNames, CompareIgnoringAsciiCasePerCharacter)
{
    const struct {
        int codePage;
        const char* a;
        const char* b;
        bool perCharacter;
        bool byteWise;
    } cases[] = {
        {936, "Section", "SECTION", true, true},
        {936, "\x81\x41", "\x81\x61", false, true}, // trail bytes "A" and "a" of two different characters
        {936, "a\x81\x41", "A\x81\x41", true, true},
        {936, "\xD6\xD0x", "\xD6\xD0X", true, true},
        {936,
         "\x81\x7F"
         "a",
         "\x81\x7F"
         "A",
         true, true}, // 0x7F is no trail byte: three single bytes
        {936,
         "\x80"
         "a",
         "\x80"
         "A",
         true, true},
        {936, "x\xD6", "X\xD6", true, true}, // lead byte at the very end
        {936, "ab", "abc", false, false},
        {936, "", "", true, true},
        {65001,
         "\xC3\xA9"
         "a",
         "\xC3\xA9"
         "A",
         true, true},
        {65001, "\xC3\x89", "\xC3\xA9", false, false}, // only ASCII letters fold
    };
    for (const auto& c : cases) {
        setHostCodePage(c.codePage);
        SCOPED_TRACE(testing::Message() << "code page " << c.codePage << ": \"" << c.a << "\" vs \"" << c.b << '"');
        EXPECT_EQ(sameHostTextIgnoringAsciiCase(c.a, c.b), c.perCharacter);
        EXPECT_EQ(sameHostTextIgnoringAsciiCase(c.b, c.a), c.perCharacter);
        EXPECT_EQ(equalIgnoringAsciiCase(c.a, c.b), c.byteWise);
    }
    setHostCodePage(936);
}

TEST(CodePage, UnknownCodePageIsRefused)
{
    setHostCodePage(936);
    setHostCodePage(99999);
    EXPECT_EQ(hostCodePage(), 936);
}

TEST(CodePage936, LongMixedTextSurvivesBufferGrowth)
{
    setHostCodePage(936);
    std::string utf8;
    for (int i = 0; i < 20000; ++i) utf8 += (i % 3 == 0) ? "中" : (i % 3 == 1 ? "x" : "😀");
    const std::string host = utf8ToHost(utf8);
    std::string expected;
    for (int i = 0; i < 20000; ++i) expected += (i % 3 == 0) ? "\xD6\xD0" : (i % 3 == 1 ? "x" : "?");
    EXPECT_EQ(host, expected);
}

// The conversions go straight between the code page and UTF-16; they must give what the way through
// UTF-8 gives, on whole texts and on slices that start and end anywhere.
TEST(CodePage, Utf16ConversionsMatchTheWayThroughUtf8OnARandomCorpus)
{
    for (int codePage : {936, 65001}) {
        SCOPED_TRACE(codePage);
        setHostCodePage(codePage);
        const std::string host = poshost::test::randomHostCorpus(codePage, 1 << 20, 7);
        const auto viaUtf8 = [](std::string_view h) { return QString::fromUtf8(hostToUtf8(h)); };
        EXPECT_EQ(fromHost(host), viaUtf8(host));
        QString appended = QStringLiteral("head");
        appendFromHost(appended, host);
        EXPECT_EQ(appended, QStringLiteral("head") + viaUtf8(host));

        const QString wide = poshost::test::randomWideText(1 << 19, 11);
        const auto toHostViaUtf8 = [](const QString& w) { return utf8ToHost(w.toUtf8().toStdString()); };
        EXPECT_EQ(toHost(wide), toHostViaUtf8(wide));

        std::mt19937 rng(3);
        for (int i = 0; i < 5000; ++i) {
            const size_t at = std::uniform_int_distribution<size_t>(0, host.size() - 1)(rng);
            const size_t len = std::uniform_int_distribution<size_t>(0, 24)(rng);
            const std::string_view slice = std::string_view(host).substr(at, len);
            ASSERT_EQ(fromHost(slice), viaUtf8(slice)) << "slice at " << at << " of " << len;
            const QString wideSlice =
                wide.mid(static_cast<qsizetype>(at % static_cast<size_t>(wide.size())), static_cast<qsizetype>(len));
            ASSERT_EQ(toHost(wideSlice), toHostViaUtf8(wideSlice)) << "wide slice at " << at << " of " << len;
        }
    }
    setHostCodePage(936);
}

// The conversions of code page 936 use tables made from the system's converter; every character below
// U+10000 and every lead and trail byte pair must give what the converter gives for it alone.
TEST(CodePage936, EveryCharacterConvertsAsTheConverterAlone)
{
    setHostCodePage(936);
    const auto alone = [](const char* to, const char* from, std::string_view in) {
        iconv_t cd = iconv_open(to, from);
        std::string out(16, '\0');
        char* inPtr = const_cast<char*>(in.data());
        size_t inLeft = in.size();
        char* outPtr = out.data();
        size_t outLeft = out.size();
        const size_t r = iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft);
        iconv_close(cd);
        if (r == static_cast<size_t>(-1) || inLeft != 0) return std::optional<std::string>();
        out.resize(out.size() - outLeft);
        return std::optional<std::string>(out);
    };
    for (char32_t u = 0; u < 0x10000; ++u) {
        if (u >= 0xD800 && u < 0xE000) continue;
        const QString wide(QChar(static_cast<char16_t>(u)));
        const QByteArray utf8 = wide.toUtf8();
        const std::string_view bytes(utf8.data(), static_cast<size_t>(utf8.size()));
        const std::string expected = alone("CP936", "UTF-8", bytes).value_or("?");
        ASSERT_EQ(utf8ToHost(bytes), expected) << "U+" << std::hex << static_cast<unsigned>(u);
        ASSERT_EQ(toHost(wide), expected) << "U+" << std::hex << static_cast<unsigned>(u);
    }
    for (unsigned lead = 0x80; lead < 0x100; ++lead) {
        for (unsigned trail = 0x40; trail < 0x100; ++trail) {
            const char bytes[2] = {static_cast<char>(lead), static_cast<char>(trail)};
            const std::string_view pair(bytes, 2);
            if (hostCharLength(pair, 0) != 2) continue;
            const std::optional<std::string> utf8 = alone("UTF-8", "CP936", pair);
            ASSERT_EQ(fromHost(pair), utf8 ? QString::fromStdString(*utf8) : QStringLiteral("?"))
                << std::hex << lead << " " << trail;
        }
    }
}

TEST(HostPrefixForUnits, CutsWholeCharactersWithinTheUnits)
{
    struct Case {
        int codePage;
        std::string text;
        size_t maxUnits;
        size_t expected;
    };
    const Case cases[] = {
        {936, "abcdef", 4, 4},
        {936, "abc", 10, 3},
        {936,
         "ab\xD6\xD0"
         "cd",
         3, 4}, // 中 is one unit of two bytes
        {936,
         "ab\xD6\xD0"
         "cd",
         2, 2},
        {936, "\xD6\\\\", 1, 2},  // trail byte in the ASCII range stays with its lead
        {936, "\xFF\x80x", 2, 2}, // bytes that start no character count one unit each
        {936, "x\xD6", 5, 2},     // lead byte at the end
        {65001,
         "a\xF0\x9F\x98\x80"
         "b",
         2, 1}, // a surrogate pair is never split
        {65001,
         "a\xF0\x9F\x98\x80"
         "b",
         3, 5},
        {65001, "\xE4\xB8\xAD\xE6\x96\x87", 1, 3},
        {65001,
         "\xE4\xB8"
         "a",
         1, 2},                    // a cut-short character is one "?"
        {65001, "\xC0\x80", 1, 1}, // overlong: each byte is one "?"
        {65001, "", 5, 0},
    };
    for (const Case& c : cases) {
        setHostCodePage(c.codePage);
        EXPECT_EQ(hostPrefixForUnits(c.text, c.maxUnits), c.expected)
            << "code page " << c.codePage << " \"" << c.text << "\" within " << c.maxUnits;
    }
    setHostCodePage(936);
}

} // namespace
