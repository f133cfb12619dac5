// The report user functions' algorithms on host code-page texts.
#include "print/user_functions.h"

#include "platform/codepage.h"
#include "platform/folders.h"
#include "support/test_support.h"

#include <QDateTime>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>

#include <gtest/gtest.h>

using namespace poshost;
using namespace poshost::print;

namespace {

struct MoneyCase {
    double amount;
    const char* expected; // UTF-8
};

class MoneyCnTest : public ::testing::TestWithParam<MoneyCase> {};

TEST_P(MoneyCnTest, GivesTheCapitalAmount)
{
    const MoneyCase& c = GetParam();
    EXPECT_EQ(platform::hostToUtf8(MoneyCn(c.amount)), c.expected) << "amount " << c.amount;
}

INSTANTIATE_TEST_SUITE_P(
    Amounts, MoneyCnTest,
    ::testing::Values(MoneyCase{1234.56, "壹仟贰佰叁拾肆元伍角陆分"}, MoneyCase{100, "壹佰元整"},
                      MoneyCase{20.05, "贰拾元零伍分"}, MoneyCase{10000000.01, "壹仟万元零壹分"},
                      MoneyCase{100005000, "壹亿零伍仟元整"}, MoneyCase{100000000, "壹亿零元整"},
                      MoneyCase{1000000000, "壹拾亿零元整"}, MoneyCase{0, "零元整"}, MoneyCase{-0.0, "零元整"},
                      MoneyCase{-12.3, "负壹拾贰元叁角整"}, MoneyCase{0.07, "柒分"}, MoneyCase{0.5, "伍角整"},
                      MoneyCase{0.125, "壹角叁分"}, // half a fen rounds away from zero
                      MoneyCase{-0.125, "负壹角叁分"}, MoneyCase{1000000.5, "壹佰万元伍角整"},
                      MoneyCase{101, "壹佰零壹元整"}, MoneyCase{100010000, "壹亿零壹万元整"},
                      MoneyCase{-0.004, "零元整"}, // rounds to no fen: not "负整"
                      MoneyCase{9999999999999.99, "玖万玖仟玖佰玖拾玖亿玖仟玖佰玖拾玖万玖仟玖佰玖拾玖元玖角玖分"}));

TEST(MoneyCn, RefusesAmountsThatAreNoNumber)
{
    EXPECT_THROW(MoneyCn(std::numeric_limits<double>::infinity()), std::invalid_argument);
    EXPECT_THROW(MoneyCn(std::numeric_limits<double>::quiet_NaN()), std::invalid_argument);
}

TEST(StrReplaceAll, OnePassWithoutOverlaps)
{
    EXPECT_EQ(StrReplaceAll("aaaa", "aa", "a"), "aa");
    EXPECT_EQ(StrReplaceAll("abc", "", "x"), "abc");
    EXPECT_EQ(StrReplaceAll("xax", "a", "aa"), "xaax");
    // "界" in GBK is 0xBD 0xE7; a pattern "\xE7" must not match its trail byte.
    const std::string text = H("界");
    EXPECT_EQ(StrReplaceAll(text, text.substr(1), "?"), text);
}

TEST(CopyLeftRight, CountBytes)
{
    const std::string text = H("ab中文");
    const std::string zhong = H("中");
    EXPECT_EQ(copy_left(text, 3), "ab" + zhong.substr(0, 1));
    EXPECT_EQ(copy_left(text, 0), "");
    EXPECT_EQ(copy_left(text, -1), "");
    EXPECT_EQ(copy_left(text, 99), text);
    EXPECT_EQ(copy_right(text, 2), H("文"));
    EXPECT_EQ(copy_right(text, 3), zhong.substr(1) + H("文"));
    EXPECT_EQ(copy_right("abc", 5), "abc");
    EXPECT_EQ(copy_right("abc", 0), "");
    EXPECT_EQ(copy_right("abc", -2), "");
}

TEST(IntTOcn, DigitAtBytePosition)
{
    const std::string text = H("价格12");
    EXPECT_EQ(intTOcn(text, 5), H("壹"));
    EXPECT_EQ(intTOcn(text, 6), H("贰"));
    EXPECT_EQ(intTOcn(text, 1), ""); // inside a Chinese character
    EXPECT_EQ(intTOcn(text, 0), "");
    EXPECT_EQ(intTOcn(text, 7), "");
    EXPECT_EQ(intTOcn("0", 1), H("零"));
    EXPECT_EQ(intTOcn("9", 1), H("玖"));
}

TEST(INI, TextBetweenMarkers)
{
    struct Case {
        const char* text;
        const char* start;
        const char* end;
        const char* expected;
    } cases[] = {
        {"x[b]12[/b]y", "[b]", "[/b]", "12"},
        {"x[b]12[/b]y", "[b]", "]", ""},  // the first "]" belongs to the start marker
        {"x[b][/b]y", "[b]", "[/b]", ""}, // nothing between
        {"x12[/b]y", "[b]", "[/b]", ""},  // no start marker
        {"x[b]12y", "[b]", "[/b]", ""},   // no end marker
        {"a<1>b<2>", "<", ">", "1"},      // first markers only
        {"abc", "", "c", ""},
        {"abc", "a", "", ""},
        {"单号:A1;", "单号:", ";", "A1"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(platform::hostToUtf8(INI(H(c.text), H(c.start), H(c.end))), c.expected)
            << c.text << " " << c.start << " " << c.end;
}

TEST(Replacing, RepeatsUntilThePatternIsGone)
{
    struct Case {
        const char* text;
        const char* pattern;
        const char* replacement;
        const char* expected;
    } cases[] = {
        {"aaaa", "aa", "a", "a"},
        {"aaa", "aa", "a", "a"},
        {"abc", "", "x", "abc"},
        {"aabb", "ab", "", ""}, // removal creates new occurrences
        {"ba ba", "ab", "ba", "ba ba"},
        {"aab", "ab", "ba", "baa"},
        {"桌桌号", "桌号", "号", "号"}, // characters, not bytes
        // The replacement holds the pattern: rounds could never end; one pass instead.
        {"xax", "a", "aa", "xaax"},
        {"ab", "a", "ba", "bab"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(platform::hostToUtf8(replacing(H(c.text), H(c.pattern), H(c.replacement))), c.expected)
            << c.text << " / " << c.pattern << " / " << c.replacement;
    // A rewrite that shrinks the text every round runs to its end, however many rounds that takes.
    EXPECT_EQ(replacing(std::string(20001, 'a'), "aa", "a"), "a");
    EXPECT_EQ(replacing(std::string(20000, 'a') + std::string(20000, 'b'), "ab", ""), "");
}

TEST(Replacing, BoundOnRoundsGivesOnePass)
{
    // "ab" -> "bba" never holds "ab", yet each round moves the next "a" behind more "b"s: a text of
    // 14 "a"s and one "b" needs about 2^14 rounds, beyond the bound.
    static_assert(kReplacingMaxRounds < (1 << 14));
    const std::string text = std::string(14, 'a') + "b";
    EXPECT_EQ(replacing(text, "ab", "bba"), std::string(13, 'a') + "bba");
    // Few rounds: done properly.
    EXPECT_EQ(replacing("aab", "ab", "bba"), "bbbbaa");
}

TEST(DelIntOrZiMu, RemovesAsciiLettersAndDigits)
{
    EXPECT_EQ(platform::hostToUtf8(DelIntOrZiMu(H("A1号桌b2"))), "号桌");
    EXPECT_EQ(platform::hostToUtf8(DelIntOrZiMu(H("Zz09 ,.-１Ａ桌"))), " ,.-１Ａ桌");
    EXPECT_EQ(DelIntOrZiMu(""), "");
}

TEST(CreateID, PrefixTimeAndEightRandomDigits)
{
    const QString before = QDateTime::currentDateTime().toString("yyMMddHHmmss");
    const std::string a = Create_ID("T");
    const std::string b = Create_ID("");
    const QString after = QDateTime::currentDateTime().toString("yyMMddHHmmss");
    const QRegularExpression form("^T(\\d{12})\\d{8}$");
    const auto m = form.match(QString::fromStdString(a));
    ASSERT_TRUE(m.hasMatch()) << a;
    EXPECT_GE(m.captured(1), before);
    EXPECT_LE(m.captured(1), after);
    EXPECT_TRUE(QRegularExpression("^\\d{20}$").match(QString::fromStdString(b)).hasMatch()) << b;
    EXPECT_EQ(Create_ID("''").substr(0, 2), "''");
    // Two ids of the same second differ in their random part (equal only by a 1:10^8 chance).
    std::string c = Create_ID(""), d = Create_ID("");
    EXPECT_NE(c.substr(12), d.substr(12));
}

std::string decodeQr(const std::string& path)
{
    QProcess zbar;
    // Raw bytes: the picture holds UTF-8 without an ECI marker, which zbar would otherwise guess at.
    zbar.start("zbarimg", {"--raw", "-q", "-Sbinary", QString::fromStdString(path)});
    if (!zbar.waitForFinished(30000)) return "<zbarimg did not finish>";
    std::string out = zbar.readAllStandardOutput().toStdString();
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

TEST(CreateQRCode, WritesABmpThatDecodesToTheText)
{
    if (QStandardPaths::findExecutable("zbarimg").isEmpty()) GTEST_SKIP() << "zbarimg not installed";
    test::TempDir app;
    platform::setAppFolder(app.path());
    for (const char* text : {"https://example.com/bill?id=42", "单号A1 合计12.5"}) {
        const std::string path = CreateQRCode(H(text), "240305140709001");
        ASSERT_FALSE(path.empty()) << text;
        const std::string local = platform::hostToUtf8(path);
        EXPECT_TRUE(QRegularExpression("/tmp_code/240305140709001/\\d{20}\\.bmp$")
                        .match(QString::fromStdString(local))
                        .hasMatch())
            << local;
        EXPECT_EQ(local.rfind(app.path(), 0), 0u) << local;
        QImage image(QString::fromStdString(local), "BMP");
        ASSERT_FALSE(image.isNull());
        EXPECT_EQ(image.width(), image.height());
        EXPECT_EQ(decodeQr(local), text);
    }
}

TEST(CreateQRCode, FailureGivesEmptyTextButMakesTheFolder)
{
    test::TempDir app;
    platform::setAppFolder(app.path());
    EXPECT_EQ(CreateQRCode("", "J9"), ""); // nothing to encode
    EXPECT_TRUE(QFileInfo(QString::fromStdString(app.file("tmp_code/J9"))).isDir());
    EXPECT_FALSE(OutQRCode("x", 4, 1, 10, app.file("no/such/folder/x.bmp")));
    EXPECT_FALSE(OutQRCode("x", 4, 7, 10, app.file("x.bmp")));
}

} // namespace

namespace {

TEST(MoneyCn, FollowsTheHostCodePage)
{
    platform::setHostCodePage(65001);
    const std::string utf8 = MoneyCn(20.05);
    const std::string digit = intTOcn("7", 1);
    platform::setHostCodePage(936);
    EXPECT_EQ(utf8, "贰拾元零伍分");
    EXPECT_EQ(digit, "柒");
    EXPECT_EQ(platform::hostToUtf8(MoneyCn(20.05)), "贰拾元零伍分");
}

} // namespace
