#include "platform/cmdline.h"
#include "platform/codepage.h"

#include <gtest/gtest.h>

using poshost::platform::splitCommandLine;
using Args = std::vector<std::string>;

struct SplitCase {
    const char* line;
    Args args;
};

class SplitCommandLine : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitCommandLine, GivesTheArgumentsWindowsProgramsSee)
{
    EXPECT_EQ(splitCommandLine(GetParam().line), GetParam().args) << "line: " << GetParam().line;
}

INSTANTIATE_TEST_SUITE_P(
    Table, SplitCommandLine,
    ::testing::Values(
        SplitCase{"", {}}, SplitCase{"  \t ", {}}, SplitCase{"prog", {"prog"}}, SplitCase{"  prog  a  ", {"prog", "a"}},
        SplitCase{"prog a\tb  c", {"prog", "a", "b", "c"}},
        // The program: quoted up to the next quote, with backslashes as they are.
        SplitCase{R"("C:\Program Files\x.exe" /y)", {R"(C:\Program Files\x.exe)", "/y"}},
        SplitCase{R"("a b"c d)", {"a b", "c", "d"}}, SplitCase{R"(a"b c)", {R"(a"b)", "c"}},
        SplitCase{R"(C:\dir\ a)", {R"(C:\dir\)", "a"}},
        // Later arguments.
        SplitCase{R"(p "a b c" d e)", {"p", "a b c", "d", "e"}},
        SplitCase{R"(p "ab\"c" "\\" d)", {"p", R"(ab"c)", R"(\)", "d"}},
        SplitCase{R"(p a\\\b d"e f"g h)", {"p", R"(a\\\b)", "de fg", "h"}},
        SplitCase{R"(p a\\\"b c d)", {"p", R"(a\"b)", "c", "d"}},
        SplitCase{R"(p a\\\\"b c" d e)", {"p", R"(a\\b c)", "d", "e"}}, SplitCase{R"(p a\\)", {"p", R"(a\\)"}},
        SplitCase{R"(p "")", {"p", ""}}, SplitCase{R"(p "" "")", {"p", "", ""}},
        // Two quotes inside a quoted part: a literal quote that ends the quoted part.
        SplitCase{R"(p a"b"" c d)", {"p", R"(ab")", "c", "d"}}, SplitCase{R"(p "a""b c")", {"p", R"(a"b)", "c"}},
        // Three quotes outside a quoted part: one literal quote.
        SplitCase{R"(p """a b)", {"p", R"("a)", "b"}}, SplitCase{R"(p "unterminated arg)", {"p", "unterminated arg"}},
        SplitCase{R"(p \"a b\")", {"p", R"("a)", R"(b")"}}));

TEST(SplitCommandLineCodePage, BackslashInsideADoubleByteCharacterIsNoEscape)
{
    poshost::platform::setHostCodePage(936);
    // 0x81 0x5C is one GBK character whose second byte is the backslash code.
    const std::string wide = "\x81\x5C";
    EXPECT_EQ(splitCommandLine("p \"x" + wide + "\" y"), (Args{"p", "x" + wide, "y"}));
    EXPECT_EQ(splitCommandLine("\"" + wide + "\" y"), (Args{wide, "y"}));
}
