// The print form's user-function handler: directly, the way the engine hands calls over, and from the
// expressions of a template that the engine prepares.
#include "print/print_form.h"

#include "platform/codepage.h"
#include "platform/folders.h"
#include "report/expression.h"
#include "report/variables.h"
#include "support/test_support.h"

#include <QFileInfo>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>

using namespace poshost;
using namespace poshost::print;
using report::FunctionCall;
using report::Value;

namespace {

// A call as the expression parser hands it over: argument source texts, and an evaluator that
// records what it was asked to evaluate.
struct Call {
    // Each source text the handler asks to evaluate, in order.
    std::vector<std::string> evaluated;
    FunctionCall call;
    Call(const std::string& name, std::vector<std::string> args)
    {
        call.Name = name;
        call.Args = std::move(args);
        // The lambda captures this, so a copied Call would record into the original's list. Calls
        // are therefore built in place or on the heap.
        call.Evaluate = [this](const std::string& source) {
            evaluated.push_back(source);
            // Quoted texts evaluate to their content, numbers to numbers.
            if (source.size() >= 2 && source.front() == '\'' && source.back() == '\'')
                return Value::text(source.substr(1, source.size() - 2));
            return Value::number(std::stod(source));
        };
    }
};

std::string run(PrintForm& form, Call& c)
{
    // Starts from a null Value and returns whatever the handler left, as UTF-8 text.
    Value val;
    form.handleUserFunction(c.call, val);
    return platform::hostToUtf8(val.asText());
}

// Names match in any case. Only argument one goes through Evaluate; the rest are read as source
// text, so " 2" still counts as 2 and the quoted "','" pattern is not found in "a,b". Counts are
// in code-page bytes: copy_right('ab中文', 2) gives "文", and byte 5 of '价格12' is '1', so intTOcn
// gives "壹". 0.125 rounds to 壹角叁分.
TEST(UserFunctionHandler, ArgumentOneEvaluatedTheOthersAsHandedOver)
{
    PrintForm form;
    struct Case {
        const char* name;
        std::vector<std::string> args; // UTF-8
        const char* expected;
    } cases[] = {
        {"MoneyCn", {"100"}, "壹佰元整"},
        {"moneycn", {"0.125"}, "壹角叁分"},
        {"MONEYCN", {"-12.3"}, "负壹拾贰元叁角整"},
        {"copy_left", {"'ab中文'", " 2"}, "ab"},
        {"COPY_RIGHT", {"'ab中文'", "2"}, "文"},
        {"intTOcn", {"'价格12'", "5"}, "壹"},
        {"replacing", {"'aaaa'", "aa", "a"}, "a"},
        {"replacing", {"'a,b'", "','", "x"}, "a,b"}, // the quote marks belong to the pattern
        {"INI", {"'x[b]12[/b]y'", "[b]", "[/b]"}, "12"},
        {"delintorzimu", {"'A1号桌b2'"}, "号桌"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args;
        for (const auto& a : c.args) args.push_back(H(a));
        Call call(c.name, args);
        EXPECT_EQ(run(form, call), c.expected) << c.name;
        ASSERT_EQ(call.evaluated.size(), 1u) << c.name;
        EXPECT_EQ(call.evaluated[0], args[0]) << c.name;
    }
}

TEST(UserFunctionHandler, CreateIdTakesItsArgumentUnevaluated)
{
    PrintForm form;
    // The argument is used as source text, so the two quote characters become the prefix before 20
    // digits.
    Call c("Create_ID", {"''"});
    const std::string id = run(form, c);
    EXPECT_TRUE(c.evaluated.empty());
    EXPECT_TRUE(QRegularExpression("^''\\d{20}$").match(QString::fromStdString(id)).hasMatch()) << id;
}

TEST(UserFunctionHandler, OtherNamesLeaveTheValue)
{
    PrintForm form;
    // An unknown name leaves the value untouched and evaluates nothing.
    Call c("NoSuchFunction", {"1"});
    Value val = Value::text("before");
    form.handleUserFunction(c.call, val);
    EXPECT_EQ(val, Value::text("before"));
    EXPECT_TRUE(c.evaluated.empty());
}

TEST(UserFunctionHandler, ConversionErrorsGoBackToTheEngine)
{
    PrintForm form;
    // Each call lacks a usable argument: a non-numeric count, a missing count, no amount, and INI
    // without an end marker. Heap allocation keeps each Call at a fixed address for its capturing
    // evaluator.
    for (Call* c : {new Call("copy_left", {"'abc'", "[n]"}), new Call("copy_left", {"'abc'"}), new Call("MoneyCn", {}),
                    new Call("INI", {"'x'", "a"})}) {
        Value val = Value::text("before");
        EXPECT_ANY_THROW(form.handleUserFunction(c->call, val)) << c->call.Name;
        EXPECT_EQ(val, Value::text("before"));
        delete c;
    }
}

TEST(UserFunctionHandler, CreateQRCodeWritesIntoTheJobFolder)
{
    test::TempDir app;
    platform::setAppFolder(app.path());
    PrintForm form;
    form.jobId = "24030514070900123456";
    Call c("CreateQRCode", {"'A1'"});
    const std::string path = run(form, c);
    // rfind at position 0 is a prefix test: the file lies under <app folder>/tmp_code/<jobId>/.
    EXPECT_EQ(path.rfind(app.path() + "/tmp_code/24030514070900123456/", 0), 0u) << path;
    EXPECT_TRUE(QFileInfo::exists(QString::fromStdString(path)));
}

// Every function the form describes to the builder is one its handler computes, in any letter case,
// from arguments as the engine hands them over (one per parameter letter).
TEST(UserFunctionHandler, EveryDescribedFunctionIsComputed)
{
    test::TempDir app;
    platform::setAppFolder(app.path()); // CreateQRCode writes its picture there
    PrintForm form;
    form.jobId = "J1";
    const auto& described = form.report.UserFunctionLibrary;
    ASSERT_FALSE(described.empty());
    for (const report::FunctionDescription& d : described) {
        std::vector<std::string> args;
        // 'N' parameters get the number text "2" and the others the quoted text "'a1'".
        for (char letter : d.ParamLetters) args.push_back(letter == 'N' ? "2" : "'a1'");
        std::string lower = d.FunctionName;
        for (char& ch : lower) ch = char(std::tolower(static_cast<unsigned char>(ch)));
        for (const std::string& name : {d.FunctionName, lower}) {
            Call c(name, args);
            // Starting from a number makes isText prove the handler wrote a result.
            Value val = Value::number(-1);
            form.handleUserFunction(c.call, val);
            EXPECT_TRUE(val.isText()) << name;
        }
    }
}

TEST(UserFunctionHandler, DescriptionsForTheBuilder)
{
    PrintForm form;
    const report::Report* designed = &form.report;
    // Each host function is described, with the texts the builder shows.
    const struct {
        const char* name;
        const char* category;    // UTF-8
        const char* description; // UTF-8
        const char* letters;
    } cases[] = {
        {"MoneyCn", "字符串", " MoneyCn(mmje: Double):string;|小写金额转大写的函数", "N"},
        {"copy_left", "字符串", "copy_left(str:string;shulian:Integer);|从左边开始获取指定数量的字符串.", "SN"},
        {"copy_right", "字符串", "copy_right(astr:string;shulian:Integer): string;|从右边开始获取指定数量的字符串.",
         "SN"},
        {"intTOcn", "字符串",
         "intTOcn(intstr: string; index: Integer): string;|数字转换成大写，根据位置逐位转换,如“1”转成“壹”", "SN"},
        {"Create_ID", "字符串", "Create_ID(zt:string):string;|创建随机编号，Create_ID(\"\")", "S"},
        {"CreateQRCode", "二维码",
         "CreateQRCode(ACode: string): "
         "string;|生成二维码图片文件,需要QRcode.dll、PtImageRW.dll、PtQREncode.dll三个插件支持,"
         "函数返回二维码图片路径",
         "S"},
        {"DelIntOrZiMu", "字符串", "DelIntOrZiMu(astr: string): string;|去掉字符串里的所有字母和数字", "S"},
        {"replacing", "字符串", "replacing(Sastr, y_str, m_str: string): String;|替换自定内容里的字符串", "SSS"},
        {"INI", "字符串", "INI(STR,S,E:STRING): String;|截取字符串，S开头符,E结束符", "SSS"},
    };
    for (const auto& c : cases) {
        // Descriptions are compared exactly, including MoneyCn's leading space.
        EXPECT_EQ(report::FindFunctionDescription(c.name, designed), H(c.description)) << c.name;
        EXPECT_EQ(report::FindFunctionParamLetters(c.name, designed), c.letters) << c.name;
        const auto inCategory = report::ListCategoryFunctions(H(c.category), designed);
        // Each function appears exactly once in its category list.
        EXPECT_EQ(std::count(inCategory.begin(), inCategory.end(), c.name), 1) << c.name;
    }
    // The parameter-letter lookup ignores letter case.
    EXPECT_EQ(report::FindFunctionParamLetters("moneycn", designed), "N");
    EXPECT_EQ(report::FindFunctionDescription("NoSuchFunction", designed), "");

    // The host's "字符串" functions share the engine's node; "二维码" is its own.
    const auto categories = report::ListFunctionCategories(designed);
    EXPECT_EQ(std::count(categories.begin(), categories.end(), H("字符串")), 1);
    EXPECT_EQ(std::count(categories.begin(), categories.end(), H("二维码")), 1);
    EXPECT_EQ(report::ListCategoryFunctions(H("二维码"), designed), std::vector<std::string>{"CreateQRCode"});
}

// ---- through the engine ----

report::MemoObject* addMemo(report::Band& band, double top, const std::string& utf8Text)
{
    // The name comes from the object count before adding, so the first memo is Memo1. Without word
    // wrap each memo prepares as one line. The returned pointer is owned by the band.
    auto memo = std::make_unique<report::MemoObject>();
    memo->Name = "Memo" + std::to_string(band.Objects.size() + 1);
    memo->Left = 0;
    memo->Top = top;
    memo->Width = 190;
    memo->Height = 5;
    memo->WordWrap = false;
    memo->Memo.push_back(H(utf8Text));
    auto* raw = memo.get();
    band.Objects.push_back(std::move(memo));
    return raw;
}

std::vector<std::string> preparedTexts(const report::Report& rep)
{
    std::vector<std::string> out;
    for (const auto& page : rep.Prepared.pages)
        for (const auto& item : page.items)
            if (item.kind == report::PreparedItem::Kind::Text) {
                std::string text;
                // An item's lines are joined with '\n' so multi-line text stays one entry.
                for (const auto& line : item.lines) text += (text.empty() ? "" : "\n") + platform::hostToUtf8(line);
                out.push_back(text);
            }
    return out;
}

TEST(UserFunctionHandler, TemplateExpressionsCallTheFunctions)
{
    test::TempDir app;
    platform::setAppFolder(app.path());
    report::globalVariables().Clear();
    PrintForm form;
    form.jobId = "J1";
    // Scalars become underscore variables and "明细" becomes slot 1, which the data band walks.
    form.Create_userData(1, UserData{"", H(R"({"单号":"A1号桌b2","合计":1234.56,"备注":"x甲7乙y",
        "明细":[{"品名":"苹果ab","数量":2},{"品名":"梨","数量":1.5}]})"),
                                     "JSON"});

    report::Page page;
    page.PaperWidth = 210;
    page.PaperHeight = 297;
    report::Band title;
    title.Type = report::BandType::ReportTitle;
    title.Height = 60;
    addMemo(title, 0, "合计：[MoneyCn(_合计)]");
    addMemo(title, 6, "[moneycn(100)]");
    addMemo(title, 12, "[DelIntOrZiMu(_单号)]");
    addMemo(title, 18, "[INI(_备注,甲,乙)]");
    addMemo(title, 24, "[replacing(_单号,号桌,X)]");
    addMemo(title, 30, "[intTOcn('价格12', 5)]");
    addMemo(title, 36, "ID=[Create_ID(T)]");
    addMemo(title, 42, "QR=[CreateQRCode(_单号)]");
    page.Bands.push_back(std::move(title));
    report::Band data;
    data.Type = report::BandType::MasterData;
    data.DataSet = H("明细");
    data.Height = 6;
    addMemo(data, 0, "[copy_left(明细.品名, 4)]|[copy_right(明细.品名,2)]|[MoneyCn(明细.数量)]");
    page.Bands.push_back(std::move(data));
    form.report.Template.Pages.push_back(std::move(page));

    ASSERT_TRUE(form.report.PrepareReport());
    const auto texts = preparedTexts(form.report);
    // Eight title memos plus one memo per row for the two rows.
    ASSERT_EQ(texts.size(), 10u);
    // 1234.56 reads 壹仟贰佰叁拾肆元伍角陆分, and INI takes the "7" between 甲 and 乙 in "x甲7乙y".
    EXPECT_EQ(texts[0], "合计：壹仟贰佰叁拾肆元伍角陆分");
    EXPECT_EQ(texts[1], "壹佰元整");
    EXPECT_EQ(texts[2], "号桌");
    EXPECT_EQ(texts[3], "7");
    EXPECT_EQ(texts[4], "A1Xb2");
    EXPECT_EQ(texts[5], "壹");
    EXPECT_TRUE(QRegularExpression("^ID=T\\d{20}$").match(QString::fromStdString(texts[6])).hasMatch()) << texts[6];
    // Drops the "QR=" prefix to leave the path.
    const std::string qrPath = texts[7].substr(3);
    EXPECT_EQ(qrPath.rfind(app.path() + "/tmp_code/J1/", 0), 0u) << texts[7];
    EXPECT_TRUE(QFileInfo::exists(QString::fromStdString(qrPath)));
    // Row one: 4 bytes from the left are "苹果" and 2 from the right are "ab". Row two's "梨" is only
    // 2 bytes, so both calls return it whole.
    EXPECT_EQ(texts[8], "苹果|ab|贰元整");
    EXPECT_EQ(texts[9], "梨|梨|壹元伍角整");
}

TEST(UserFunctionHandler, AnExpressionAsCountFailsThePreparation)
{
    report::globalVariables().Clear();
    PrintForm form;
    form.Create_userData(1, UserData{"", R"({"n":2,"s":"abc"})", "JSON"});
    report::Page page;
    report::Band title;
    title.Type = report::BandType::ReportTitle;
    // The count is handed over unevaluated as the text "_n", which cannot be read as a number, so
    // preparation throws instead of returning false.
    addMemo(title, 0, "[copy_left(_s, _n)]");
    page.Bands.push_back(std::move(title));
    form.report.Template.Pages.push_back(std::move(page));
    EXPECT_ANY_THROW(form.report.PrepareReport());
}

} // namespace
