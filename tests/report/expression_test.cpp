// Expressions of memo texts: operators, built-in functions, variables, user functions, and the
// scanning of double-byte texts.
#include "platform/codepage.h"
#include "report/expression.h"
#include "report/report.h"
#include "report/prepare.h"
#include "report/text_util.h"
#include "report_fixture.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

using namespace poshost;
using namespace poshost::report;

namespace {

// Evaluates one memo text through a report with one band.
std::string expand(Report& report, const std::string& memo)
{
    // Drops the pages left by the previous call, so the page built below is the only one prepared
    // and the first text read back belongs to this memo.
    report.Template.Pages.clear();
    Page page;
    page.PaperHeight = 0;
    auto& band = poshost::report::test::AddBand(page, BandType::ReportTitle, 5);
    // With word wrap off the expanded text is not broken into lines by the memo's width, so each
    // case compares one unbroken text.
    poshost::report::test::AddMemo(band, "M", 0, 0, 500, 5, memo)->WordWrap = false;
    report.Template.Pages.push_back(std::move(page));
    // Preparing evaluates the bracketed expressions; any exception raised there leaves expand
    // unchanged, which the error tests below rely on.
    report.PrepareReport();
    auto texts = poshost::report::test::PageTexts(report.Prepared.pages.at(0));
    // at(0) throws std::out_of_range when the page holds no text, instead of reading past the end.
    return texts.at(0);
}

} // namespace

// Memos and expected texts are UTF-8; H turns each memo into host code-page bytes and hostToUtf8
// turns the result back, so the comparison does not depend on the host encoding.
TEST(Expression, ExpandsMemoTexts)
{
    // Code page 936 is set before any H call so the double-byte cases, such as 乚 whose trail byte
    // is "]", get the bytes the cases expect.
    platform::setHostCodePage(936);
    // Clearing first removes variables left by other tests, so names resolve only to the values
    // set here.
    globalVariables().Clear();
    globalVariables().Set(H("_单号"), Value::text("A1"));
    globalVariables().Set("_Total", Value::text("12.5"));
    // The case [_TOTAL] giving 13 shows that variable names are matched without regard to letter
    // case, so this Set replaces _Total.
    globalVariables().Set("_total", Value::text("13")); // same variable, later value
    Report report;
    // Worked values: (1 + 2) * 3 - 10 / 4 is 9 - 2.5 = 6.5; _total * 2 turns the text "13" into a
    // number, giving 26; 'a' + 'b' + 1 joins texts once the left side is text; COPY and POS count
    // characters, not bytes, so COPY('中文abc', 2, 2) is 文a.
    const struct {
        const char* memo; // UTF-8
        const char* expected;
    } cases[] = {
        {"No [_单号]", "No A1"},
        {"[_TOTAL]", "13"},
        {"[1 + 2 * 3]", "7"},
        {"[(1 + 2) * 3 - 10 / 4]", "6.5"},
        {"[7 div 2] [7 mod 2]", "3 1"},
        {"['a' + 'b' + 1]", "ab1"},
        {"[_total * 2]", "26"},
        {"[IIF(_total > 12, '多', '少')]", "多"},
        {"[IIF(1 = 2, 'x', 'y')]", "y"},
        {"[1 < 2] [not (1 < 2)] [1 <> 1 or 2 >= 2]", "True False True"},
        {"[LENGTH('中文ab')]", "4"},
        {"[COPY('中文abc', 2, 2)]", "文a"},
        {"[POS('b', '中文abc')]", "4"},
        {"[UPPERCASE('ab乤c')] [LOWERCASE('AB')]", "AB乤C ab"},
        {"[TRIM('  x ')]", "x"},
        {"[FORMATFLOAT('#,##0.00', 1234567.891)]", "1,234,567.89"},
        {"[FORMATFLOAT('0.##', 2.5)] [FORMATFLOAT('0.00', -0.004)]", "2.5 0.00"},
        {"[FORMATFLOAT('￥0.00元', 3)]", "￥3.00元"},
        {"[ROUND(2.345, 2)] [INT(-2.7)] [ABS(-3)]", "2.35 -2 3"},
        {"[FORMATDATETIME('yyyy-mm-dd hh:nn:ss', 45000.5)]", "2023-03-15 12:00:00"},
        {"[0.1 + 0.2]", "0.3"},
        {"[100000000000000000000]", "1E20"},
        {"a[b", "a[b"},
        {"乚[1+1]乚", "乚2乚"},
        {"['乚]']", "乚]"},
    };
    for (const auto& c : cases) EXPECT_EQ(platform::hostToUtf8(expand(report, H(c.memo))), c.expected) << c.memo;
}

TEST(Expression, ErrorsEndThePreparation)
{
    Report report;
    // The bad texts mix quotes, backslashes and line breaks, so a message that quotes its
    // expression must still pass pageMessageFault.
    for (const char* bad :
         {"[1 +]", "[(1]", "[IIF(1)]", "[1 / 0]", "[STRTOFLOAT('x1')]", "[1 $ 2]", "[STRTOFLOAT('it''s \"\\')]",
          "[1 \\ 2]", "['a\"\r\nb' +]", "[\"it's\" +]", "[1 +\n'\\' )]"}) {
        try {
            expand(report, bad);
            // Reached only when expand returned normally, so a memo that evaluates counts as a
            // failure.
            ADD_FAILURE() << bad << ": no error";
        } catch (const std::exception& e) {
            // The message reaches the page inside its script texts.
            EXPECT_EQ(poshost::test::pageMessageFault(platform::hostToUtf8(e.what())), "") << bad;
        }
    }
}

TEST(Expression, LongChainsRunWithoutRecursionAndDeepNestingIsRefused)
{
    // Builds n copies of s back to back.
    auto repeat = [](const std::string& s, int n) {
        std::string out;
        for (int i = 0; i < n; ++i) out += s;
        return out;
    };
    Report report;
    // Chains of binary operators are as deep as they are long: parsed, collected for aggregates,
    // evaluated and freed without recursion along them.
    EXPECT_EQ(expand(report, "[" + repeat("1+", 29999) + "1]"), "30000");
    // Multiplication binds first: 2 to the 20th times 1 is 1048576, minus 20000 ones and a final 0
    // leaves 1028576.
    EXPECT_EQ(expand(report, "[" + repeat("2*", 20) + "1 - " + repeat("1-", 20000) + "0]"), "1028576");
    // The last "or 1=1" makes the whole chain True whatever the 6000 and-terms give.
    EXPECT_EQ(expand(report, "[" + repeat("1=1 and ", 6000) + "1=2 or 1=1]"), "True");
    EXPECT_EQ(expand(report, "[" + repeat("1=2 or ", 6000) + "1=2]"), "False");
    // Outside a data band each COUNT() gives 0, so 5001 of them summed still give 0.
    EXPECT_EQ(expand(report, "[COUNT()" + repeat("+COUNT()", 5000) + "]"), "0");
    // Brackets, calls and unary operators nest up to the bound.
    const int most = kMaxExpressionDepth;
    // Exactly kMaxExpressionDepth brackets still evaluate; the loop below checks one level more.
    EXPECT_EQ(expand(report, "[" + repeat("(", most) + "7" + repeat(")", most) + "]"), "7");
    EXPECT_EQ(expand(report, "[" + repeat("- ", most) + "7]"), "7");
    // Brackets, not and nested calls one level past the bound are each refused by evaluation and
    // by CheckExpressionBounds alone.
    for (const std::string& deep : {repeat("(", most + 1) + "7" + repeat(")", most + 1), repeat("not ", most + 1) + "1",
                                    repeat("ABS(", most + 1) + "1" + repeat(")", most + 1)}) {
        EXPECT_THROW(expand(report, "[" + deep + "]"), ReportError);
        EXPECT_THROW(CheckExpressionBounds(deep), ReportError);
    }
    // 40000 additions nest no deeper than one level, yet the length alone exceeds the bound, while
    // 29999 additions above are accepted.
    EXPECT_THROW(CheckExpressionBounds(repeat("1+", 40000) + "1"), ReportError);
    // A syntax error is left to the evaluation.
    EXPECT_NO_THROW(CheckExpressionBounds("1 +"));
}

TEST(Expression, UnknownFunctionsGoToTheReportWithTheirSourceTexts)
{
    globalVariables().Clear();
    globalVariables().Set("_n", Value::text("5"));
    Report report;
    std::vector<FunctionCall> calls;
    // The handler receives each unknown call with its name and raw argument texts; val left
    // untouched gives an empty text.
    report.OnUserFunction = [&](const FunctionCall& call, Value& val) {
        calls.push_back(call);
        // Evaluate computes an argument from its source text: _n + 1 is 6, doubled to 12.
        if (call.Name == "Twice") val = Value::number(call.Evaluate(call.Args[0]).asNumber() * 2);
        if (call.Name == "Throws") throw std::runtime_error("bad argument");
    };
    EXPECT_EQ(expand(report, "[Twice(_n + 1)]"), "12");
    // Each call here leaves val empty, so the memo expands to the separators only.
    EXPECT_EQ(expand(report, "[Create_ID('')]|[f( a ,'x, y',g(1,2))]|[NoArgs()]"), "||");
    // Four calls: Twice, Create_ID, f and NoArgs; g(1,2) is not reported on its own because it
    // stays unevaluated inside f's argument text.
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[1].Name, "Create_ID");
    EXPECT_EQ(calls[1].Args, std::vector<std::string>{"''"});
    // Arguments are split only at top-level commas, keeping spaces, quotes and nested brackets as
    // written.
    EXPECT_EQ(calls[2].Args, (std::vector<std::string>{" a ", "'x, y'", "g(1,2)"}));
    EXPECT_TRUE(calls[3].Args.empty());
    // An exception from the handler leaves the report as the same std::runtime_error.
    EXPECT_THROW(expand(report, "[Throws(1)]"), std::runtime_error);
}

TEST(Expression, SplitKeepsDoubleByteCharactersWhole)
{
    platform::setHostCodePage(936);
    // The second byte of 乚 is "]": it must not close the expression.
    auto parts = SplitExpressions(H("x[IIF(1=1,'乚','')]y"));
    // Three parts: the text before, the expression and the text after.
    ASSERT_EQ(parts.size(), 3u);
    EXPECT_EQ(parts[1].text, H("IIF(1=1,'乚','')"));
}

TEST(FunctionLibraries, DescriptionsForTheBuilder)
{
    platform::setHostCodePage(936);
    Report report;
    // Arguments are name, category, description and parameter letters.
    report.AddUserFunctionDesc("MoneyCn", H("字符串"), H(" MoneyCn(mmje: Double):string;|小写金额转大写的函数"), "N");
    report.AddUserFunctionDesc("CreateQRCode", H("二维码"), "CreateQRCode(ACode: string): string;|x", "S");
    report.AddUserFunctionDesc("twice", "Own", "twice|first", "S");
    report.AddUserFunctionDesc("TWICE", "own", "TWICE|second", "N");

    // Categories differing only in letter case are merged, and the list is sorted by locale-aware
    // comparison of case-folded texts.
    auto cats = ListFunctionCategories(&report);
    auto count = [&](const std::string& c) { return std::count(cats.begin(), cats.end(), c); };
    EXPECT_EQ(count(H("字符串")), 1); // shared with the engine's own text functions
    EXPECT_EQ(count(H("二维码")), 1);
    EXPECT_EQ(count("Own") + count("own"), 1);
    EXPECT_TRUE(std::is_sorted(cats.begin(), cats.end(), [](const std::string& a, const std::string& b) {
        return QString::localeAwareCompare(platform::fromHost(a).toCaseFolded(), platform::fromHost(b).toCaseFolded()) <
               0;
    }));

    // The category is found regardless of case, and both registrations of twice appear.
    auto own = ListCategoryFunctions("OWN", &report);
    EXPECT_EQ(own.size(), 2u); // listed twice
    // The all-functions category and an empty name give the same list, holding user and built-in
    // functions.
    auto all = ListCategoryFunctions(H("所有函数"), &report);
    EXPECT_EQ(all, ListCategoryFunctions("", &report));
    EXPECT_NE(std::find(all.begin(), all.end(), "MoneyCn"), all.end());
    EXPECT_NE(std::find(all.begin(), all.end(), "IIF"), all.end());
    // Lookup ignores letter case and gives the description exactly as registered, leading space
    // included.
    EXPECT_EQ(FindFunctionDescription("moneycn", &report), H(" MoneyCn(mmje: Double):string;|小写金额转大写的函数"));
    EXPECT_EQ(FindFunctionParamLetters("Twice", &report), "S"); // the first registration wins
    EXPECT_EQ(FindFunctionDescription("nosuch", &report), "");
    // Without a report no user functions are known, so even MoneyCn gives an empty description.
    EXPECT_EQ(FindFunctionDescription("MoneyCn", nullptr), "");
}

// Every function the engine describes to the builder computes a value from a template, called with one
// argument per parameter letter, in any letter case; aggregates are computed by their band.
TEST(FunctionLibraries, EveryDescribedFunctionEvaluates)
{
    platform::setHostCodePage(936);
    globalVariables().Clear();
    Report report;
    const FunctionLibrary& library = *builtinFunctionLibrary();
    ASSERT_FALSE(library.Descriptions().empty());
    for (const FunctionDescription& d : library.Descriptions()) {
        std::string args;
        // One sample argument per letter: S a text, D a date number, B a comparison, anything else
        // the number 1.
        for (char letter : d.ParamLetters) {
            if (!args.empty()) args += ", ";
            switch (letter) {
            case 'S': args += "'12'"; break;
            case 'D': args += "45000.5"; break;
            case 'B': args += "1 = 1"; break;
            default: args += "1"; break; // N, E
            }
        }
        EXPECT_TRUE(library.HasFunction(d.FunctionName)) << d.FunctionName;
        // The library's aggregate flag must agree with the name-based check used elsewhere.
        EXPECT_EQ(library.IsAggregate(d.FunctionName), IsAggregateName(d.FunctionName)) << d.FunctionName;
        // Each function is called as described and in lower case; a non-empty result counts as
        // computed.
        for (const std::string& name : {d.FunctionName, LowerAscii(d.FunctionName)})
            EXPECT_NE(expand(report, "[" + name + "(" + args + ")]"), "") << name;
    }
}

TEST(FunctionLibraries, AnUnknownNameIsNoFunction)
{
    const FunctionLibrary& library = *builtinFunctionLibrary();
    // An empty name, a trailing space and a longer name starting with SUM are each unknown.
    for (const char* name : {"NOSUCH", "", "SUMX", "IIF "}) {
        EXPECT_FALSE(library.HasFunction(name)) << name;
        EXPECT_FALSE(IsAggregateName(name)) << name;
        EXPECT_THROW(library.DoFunction(FunctionCall{name, {}, {}}), ReportError) << name;
    }
    // An aggregate is computed by its band, never from a bare call.
    EXPECT_TRUE(IsAggregateName("sum"));
    // Even with an argument evaluator supplied, SUM is refused when called directly.
    EXPECT_THROW(library.DoFunction(FunctionCall{"SUM", {"1"}, [](const std::string&) { return Value::number(1); }}),
                 ReportError);
}
