// Script escaping on code-page text.
#include "host/escape_reference_fixture.h"
#include "host/page_scripts.h"
#include "platform/codepage.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <random>

using namespace poshost;
using test::escapeCharByChar;

// Only backslash, double quote, CR and LF are escaped, each in place; a single quote and a tab
// pass through.
TEST(EscapeJsString, EscapesInOrderAndLeavesTheRest)
{
    struct Case {
        std::string in, out;
    };
    const Case cases[] = {
        {"", ""}, {"a\\b", "a\\\\b"}, {"\"", "\\\""}, {"\\\"", "\\\\\\\""}, {"\r\n", "\\r\\n"}, {"'\t", "'\t"},
    };
    for (const Case& c : cases) EXPECT_EQ(host::escapeJsString(c.in), c.out);
}

TEST(EscapeJsString, LeavesGbkTrailBytesThatLookLikeBackslashes)
{
    // The GBK reading of the bytes needs code page 936.
    platform::setHostCodePage(936);
    // "\xD5\x5C" is one GBK character whose second byte is the backslash code.
    const std::string text = "\xD5\x5C\\";
    // The trail byte inside the two-byte character is left alone; only the separate backslash that
    // follows is doubled.
    EXPECT_EQ(host::escapeJsString(text), "\xD5\x5C\\\\");
}

namespace {

// Wraps the appending UTF-16 variant so that it can be compared as a returned string.
std::string escapeForUtf16(std::string_view text)
{
    std::string out;
    host::appendJsEscapedForUtf16(out, text);
    return out;
}

} // namespace

// The fast routines must agree with the reference escaper, which goes one character at a time, on
// both a GBK and a UTF-8 host code page.
TEST(EscapeJsString, MatchesTheCharacterWiseRoutineOnARandomCorpus)
{
    for (int codePage : {936, 65001}) {
        SCOPED_TRACE(codePage);
        platform::setHostCodePage(codePage);
        // 4 << 20 is 4194304 bytes of random host text, generated from seed 1 so that a failure
        // repeats.
        const std::string corpus = test::randomHostCorpus(codePage, 4 << 20, 1);
        ASSERT_EQ(host::escapeJsString(corpus), escapeCharByChar(corpus));
        ASSERT_EQ(escapeForUtf16(corpus), escapeCharByChar(corpus, true));
        std::string appended = "head";
        host::appendJsEscaped(appended, corpus);
        ASSERT_EQ(appended, "head" + escapeCharByChar(corpus));
        // Slices start and end anywhere: inside characters, and at every distance from an 8-byte step.
        std::mt19937 rng(2);
        for (int i = 0; i < 20000; ++i) {
            // The start always lies inside the corpus; a slice near the end is cut short by
            // substr, so slices shorter than 40 bytes are also tested.
            const size_t at = std::uniform_int_distribution<size_t>(0, corpus.size() - 1)(rng);
            const size_t len = std::uniform_int_distribution<size_t>(0, 40)(rng);
            const std::string_view slice = std::string_view(corpus).substr(at, len);
            ASSERT_EQ(host::escapeJsString(slice), escapeCharByChar(slice)) << "slice at " << at << " of " << len;
            ASSERT_EQ(escapeForUtf16(slice), escapeCharByChar(slice, true)) << "slice at " << at << " of " << len;
        }
    }
    // Puts code page 936 back, since the loop leaves 65001 behind for later tests.
    platform::setHostCodePage(936);
}
