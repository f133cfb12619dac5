#include "platform/ascii_text.h"

#include <gtest/gtest.h>

#include <clocale>
#include <string>

using namespace poshost::platform;

namespace {

TEST(AsciiText, HexDigitValueTakesExactlyTheTwentyTwoDigits)
{
    const std::string digits = "0123456789abcdefABCDEF";
    for (int byte = 0; byte < 256; ++byte) {
        const char c = static_cast<char>(byte);
        const size_t at = digits.find(c);
        const int expected = at == std::string::npos ? -1 : (at < 16 ? int(at) : int(at) - 6);
        EXPECT_EQ(hexDigitValue(c), expected) << "byte " << byte;
    }
}

TEST(AsciiText, CaselessComparisonFoldsOnlyAsciiLetters)
{
    // A locale whose single-byte table folds Latin letters must not change the answers.
    const std::string previous = std::setlocale(LC_CTYPE, nullptr);
    for (const char* locale : {"C", "en_US.ISO-8859-1", "de_DE.ISO-8859-1", "C.UTF-8"}) {
        if (!std::setlocale(LC_CTYPE, locale)) continue;
        SCOPED_TRACE(locale);
        const struct {
            const char* a;
            const char* b;
            bool equal;
        } cases[] = {
            {"content-length", "Content-Length", true},
            {"", "", true},
            {"cmd_type", "CMD_TYPE", true},
            {"UNTITLED", "untitled", true},
            {"ab", "abc", false},
            {"abc", "ab", false},
            {"[", "{", false},              // 0x5B and 0x7B: one bit apart, but no letters
            {"@", "`", false},              // 0x40 and 0x60
            {"\xC9", "\xE9", false},        // Latin-1 capital and small E acute: not ASCII
            {"\x81\x41", "\x81\x61", true}, // byte by byte: a trail byte that looks like a letter folds
        };
        for (const auto& c : cases) {
            EXPECT_EQ(equalIgnoringAsciiCase(c.a, c.b), c.equal) << '"' << c.a << "\" vs \"" << c.b << '"';
            EXPECT_EQ(equalIgnoringAsciiCase(c.b, c.a), c.equal) << '"' << c.b << "\" vs \"" << c.a << '"';
        }
        EXPECT_EQ(upperAscii(std::string("az{`@AZ_09\xE9\xFF")), std::string("AZ{`@AZ_09\xE9\xFF"));
    }
    std::setlocale(LC_CTYPE, previous.c_str());
}

} // namespace
