// Binding a print request's JSON body to the print form's report: variables, the eight user datasets
// and their handlers as the engine calls them.
#include "print/print_form.h"

#include "platform/codepage.h"
#include "report/variables.h"

#include <gtest/gtest.h>

#include <memory>

using namespace poshost;
using namespace poshost::print;
using report::UserDataset;
using report::Value;

namespace {

// A print form with `utf8Body` bound to slot 1, as the print request binds it.
std::unique_ptr<PrintForm> bindBody(const std::string& utf8Body)
{
    // Binding adds to one process-wide variable list, so it is cleared first. Otherwise earlier
    // tests would change Count() and the lookups.
    report::globalVariables().Clear();
    auto form = std::make_unique<PrintForm>();
    // Slot 1 is datasets[0].
    form->Create_userData(1, UserData{"", H(utf8Body), "JSON"});
    return form;
}

std::string variable(const std::string& utf8Name)
{
    // The name is converted to host text for the lookup and the value's text back to UTF-8.
    return platform::hostToUtf8(report::globalVariables().Get(H(utf8Name)).asText());
}

bool hasVariable(const std::string& utf8Name) { return report::globalVariables().Contains(H(utf8Name)); }

std::string alias(const UserDataset& ds) { return platform::hostToUtf8(ds.AliasName); }

std::vector<std::string> fields(UserDataset& ds)
{
    std::vector<std::string> out;
    for (const auto& f : ds.GetFieldsList()) out.push_back(platform::hostToUtf8(f));
    return out;
}

// Walks the dataset as a data band does, collecting the display text of `field` per row.
std::vector<std::string> column(UserDataset& ds, const std::string& utf8Field)
{
    std::vector<std::string> out;
    // Uses the same First, Eof and Next sequence a data band uses, so the handlers are exercised
    // in engine order.
    for (ds.First(); !ds.Eof(); ds.Next()) out.push_back(platform::hostToUtf8(ds.GetFieldDisplayText(H(utf8Field))));
    return out;
}

// Scalars become variables named with a leading underscore, and numbers become text with trailing
// zeros dropped (12.50 becomes "12.5"). null and arrays make no variable, so Count is 2. The first
// array fills slot 1, named after its member, with fields taken from its first row in order.
TEST(ReportBinding, VariablesAndTheFirstArray)
{
    auto form = bindBody(R"({"单号":"A1","合计":12.50,"备注":null,
                         "明细":[{"品名":"苹果","数量":2},{"品名":"梨","数量":1.5}]})");
    EXPECT_EQ(variable("_单号"), "A1");
    EXPECT_EQ(variable("_合计"), "12.5");
    EXPECT_TRUE(report::globalVariables().Get(H("_合计")).isText());
    EXPECT_FALSE(hasVariable("_备注"));
    EXPECT_FALSE(hasVariable("_明细"));
    EXPECT_EQ(report::globalVariables().Count(), 2);

    UserDataset& ds = form->datasets[0];
    EXPECT_TRUE(ds.Visible);
    EXPECT_EQ(alias(ds), "明细");
    EXPECT_EQ(form->report.FindDataset(H("明细")), &ds);
    EXPECT_EQ(fields(ds), (std::vector<std::string>{"品名", "数量"}));
    EXPECT_EQ(column(ds, "数量"), (std::vector<std::string>{"2", "1.5"}));
    EXPECT_EQ(column(ds, "品名"), (std::vector<std::string>{"苹果", "梨"}));
    ds.First();
    ds.Next();
    EXPECT_EQ(ds.GetFieldValue(H("数量")), Value::text("1.5"));

    // Unused slots 2 to 8 stay hidden and empty, named "数据表" plus the slot number.
    for (int k = 2; k <= 8; ++k) {
        UserDataset& other = form->datasets[size_t(k - 1)];
        EXPECT_FALSE(other.Visible) << k;
        EXPECT_EQ(alias(other), "数据表" + std::to_string(k));
        other.First();
        EXPECT_TRUE(other.Eof()) << k;
        EXPECT_TRUE(fields(other).empty()) << k;
    }
}

// Ten arrays are interleaved with ten numbers. a1 to a8 take slots 1 to 8 in document order, a9
// and a10 cannot be found, yet all ten scalars still become variables.
TEST(ReportBinding, TenArraysFillEightDatasetsInDocumentOrder)
{
    std::string body = "{";
    for (int i = 1; i <= 10; ++i)
        body += "\"a" + std::to_string(i) + "\":[{\"n\":" + std::to_string(i) + "}],\"v" + std::to_string(i) +
                "\":" + std::to_string(i) + (i < 10 ? "," : "");
    body += "}";
    auto form = bindBody(body);
    for (int k = 1; k <= 8; ++k) {
        UserDataset& ds = form->datasets[size_t(k - 1)];
        EXPECT_TRUE(ds.Visible);
        EXPECT_EQ(alias(ds), "a" + std::to_string(k));
        EXPECT_EQ(column(ds, "n"), std::vector<std::string>{std::to_string(k)});
    }
    EXPECT_EQ(form->report.FindDataset("a9"), nullptr);
    EXPECT_EQ(form->report.FindDataset("a10"), nullptr);
    for (int i = 1; i <= 10; ++i) EXPECT_EQ(variable("_v" + std::to_string(i)), std::to_string(i));
}

TEST(ReportBinding, MembersThatBindNothing)
{
    // Of the eight members, only "s" makes a variable, and only "empty" and "k" take slots.
    auto form =
        bindBody(R"({"t":true,"f":false,"n":null,"o":{"inner":[{"x":1}]},"empty":[],"s":"x","":[1],"k":[{"x":2}]})");
    // true, false, null and objects set no variable; the array inside the object takes no dataset.
    for (const char* name : {"_t", "_f", "_n", "_o", "_inner", "_empty", "_"}) EXPECT_FALSE(hasVariable(name)) << name;
    EXPECT_EQ(variable("_s"), "x");

    // The empty array is dataset 1: bound and named, but at its end at once and without fields.
    UserDataset& empty = form->datasets[0];
    EXPECT_TRUE(empty.Visible);
    EXPECT_EQ(alias(empty), "empty");
    empty.First();
    EXPECT_TRUE(empty.Eof());
    EXPECT_TRUE(fields(empty).empty());
    // The member without a name is skipped; the next array is dataset 2.
    EXPECT_EQ(alias(form->datasets[1]), "k");
    EXPECT_FALSE(form->datasets[2].Visible);
}

// Variable names compare without letter case. The second member replaces the value but the first
// spelling stays as the name, and "_TOTAL" still finds it.
TEST(ReportBinding, KeysDifferingInCaseShareOneVariable)
{
    auto form = bindBody(R"({"Total":1,"total":2})");
    ASSERT_EQ(report::globalVariables().Count(), 1);
    EXPECT_EQ(report::globalVariables().Name(0), "_Total");
    EXPECT_EQ(variable("_TOTAL"), "2");
}

TEST(ReportBinding, FieldLookupsThatFailLeaveTheValue)
{
    // Each row is its own object, so a member missing from row two reads as null rather than
    // keeping row one's value.
    auto form = bindBody(R"({"rows":[{"a":1,"b":"x"},{"a":3}]})");
    UserDataset& ds = form->datasets[0];
    ds.First();
    EXPECT_EQ(ds.GetFieldValue("b"), Value::text("x"));
    EXPECT_TRUE(ds.GetFieldValue("B").isNull()); // names are case-sensitive
    ds.Next();
    EXPECT_EQ(ds.GetFieldValue("a"), Value::text("3"));
    EXPECT_TRUE(ds.GetFieldValue("b").isNull()); // member missing in this row
    std::string display = "kept";
    // The handler is called directly with a preset text. "kept" surviving shows it writes nothing
    // for a missing field.
    ds.OnGetFieldDisplayText(ds, "b", display);
    EXPECT_EQ(display, "kept");
    ds.Next();
    EXPECT_TRUE(ds.Eof());
    EXPECT_TRUE(ds.GetFieldValue("a").isNull()); // beyond the last row
}

TEST(ReportBinding, FirstRowNotAnObject)
{
    // The field list comes from row one, so a non-object first row throws. Navigation still counts
    // that row, and reading from it gives null.
    auto form = bindBody(R"({"rows":[1,{"a":2}]})");
    UserDataset& ds = form->datasets[0];
    EXPECT_THROW(ds.GetFieldsList(), report::ReportError);
    ds.First();
    EXPECT_FALSE(ds.Eof());
    EXPECT_TRUE(ds.GetFieldValue("a").isNull());
    ds.Next();
    EXPECT_EQ(ds.GetFieldValue("a"), Value::text("2"));
}

TEST(ReportBinding, PriorAtRowZero)
{
    // Prior from row 0 moves to record -1, which reads as null but is not the end. On the empty
    // dataset, Prior leaves Eof true.
    auto form = bindBody(R"({"rows":[{"a":1}],"none":[]})");
    UserDataset& ds = form->datasets[0];
    ds.First();
    ds.Prior();
    EXPECT_EQ(form->recNo(1), -1);
    EXPECT_TRUE(ds.GetFieldValue("a").isNull());
    EXPECT_FALSE(ds.Eof());
    UserDataset& none = form->datasets[1];
    none.First();
    none.Prior();
    EXPECT_TRUE(none.Eof());
}

TEST(ReportBinding, BodiesThatAreNoObjectFail)
{
    // A top-level array, invalid text, a truncated object, a string and a number all throw. No
    // variable is set and slot 1 stays hidden, yet dataType(1) still reports "JSON".
    for (const char* body : {R"([{"a":1}])", "not json", R"({"a":1)", "\"text\"", "12"}) {
        report::globalVariables().Clear();
        PrintForm form;
        EXPECT_THROW(form.Create_userData(1, UserData{"", body, "JSON"}), report::ReportError) << body;
        EXPECT_EQ(report::globalVariables().Count(), 0) << body;
        EXPECT_FALSE(form.datasets[0].Visible) << body;
        EXPECT_EQ(form.dataType(1), "JSON") << body;
    }
}

// Arrays nested `depth` levels deep in total, under the member "a" of the body object.
std::string nestedBody(int depth)
{
    // nestedBody(3) gives {"a":[[]]}: the body object plus two arrays.
    return "{\"a\":" + std::string(size_t(depth - 1), '[') + std::string(size_t(depth - 1), ']') + "}";
}

TEST(ReportBinding, NestingIsBoundedWhileTheBodyIsRead)
{
    // The deepest body that binds: the object and 511 arrays.
    auto form = bindBody(nestedBody(512));
    EXPECT_TRUE(form->datasets[0].Visible);
    // The very deep body checks that the bound stops reading with a ReportError and leaves slot 1
    // unbound.
    for (int depth : {513, 100000}) {
        report::globalVariables().Clear();
        PrintForm deep;
        EXPECT_THROW(deep.Create_userData(1, UserData{"", nestedBody(depth), "JSON"}), report::ReportError) << depth;
        EXPECT_FALSE(deep.datasets[0].Visible) << depth;
    }
}

TEST(ReportBinding, EmptyDataAndASecondBindingChangeNothing)
{
    report::globalVariables().Clear();
    PrintForm form;
    // With empty data, dataType is empty and the alias stays the default, ignoring the given "x".
    form.Create_userData(1, UserData{"x", "", "JSON"});
    EXPECT_EQ(form.dataType(1), "");
    EXPECT_EQ(alias(form.datasets[0]), "数据表1");

    form.Create_userData(1, UserData{"", R"({"a":[{"x":1}],"v":1})", "JSON"});
    // The second binding changes nothing: slot 1 keeps "a", "_w" is never set, and "b" takes no
    // slot.
    form.Create_userData(1, UserData{"", R"({"b":[{"x":2}],"w":2})", "JSON"});
    EXPECT_EQ(form.datasets[0].AliasName, "a");
    EXPECT_FALSE(report::globalVariables().Contains("_w"));
    EXPECT_FALSE(form.datasets[1].Visible);
    // Slots run 1 to 8, so 9 throws std::out_of_range.
    EXPECT_THROW(form.Create_userData(9, UserData{"", "{}", "JSON"}), std::out_of_range);
}

TEST(ReportBinding, SlotWithoutArrayAnswersAsUnbound)
{
    report::globalVariables().Clear();
    PrintForm form;
    // Without an array, the alias comes from the first UserData field "head" and the slot stays
    // hidden and empty, though dataType is "JSON".
    form.Create_userData(1, UserData{"head", R"({"v":1})", "JSON"});
    EXPECT_EQ(form.dataType(1), "JSON");
    EXPECT_EQ(form.datasets[0].AliasName, "head");
    EXPECT_FALSE(form.datasets[0].Visible);
    form.datasets[0].First();
    EXPECT_TRUE(form.datasets[0].Eof());
    EXPECT_TRUE(form.datasets[0].GetFieldsList().empty());
}

// Numbers are rounded to 15 significant digits and switch to E notation when the rounded value
// reaches 1e15 or falls below 1e-5. So 1000000000000001 and 999999999999999.9 both give "1E15",
// 0.00001 stays plain and 0.0000099999 gives "9.9999E-6". Booleans become True and False; null,
// arrays and objects give empty text.
TEST(JsonValueText, TextsOfJsonValues)
{
    struct Case {
        const char* json;
        const char* text;
    } cases[] = {
        {"2", "2"},
        {"12.50", "12.5"},
        {"-0.5", "-0.5"},
        {"1e20", "1E20"},
        {"0.000001", "1E-6"},
        {"0.0000123456789012345", "0.0000123456789012345"},
        {"0.00009876543210987654", "0.0000987654321098765"},
        {"0.0001", "0.0001"},
        {"0.00001", "0.00001"},
        {"0.0000099999", "9.9999E-6"},
        {"1e15", "1E15"},
        {"1000000000000001", "1E15"},
        {"999999999999999.9", "1E15"},
        {"123456789012345", "123456789012345"},
        {"1234567890123456789", "1.23456789012346E18"},
        {"0.1", "0.1"},
        {"true", "True"},
        {"false", "False"},
        {"null", ""},
        {"[1,2]", ""},
        {R"({"a":1})", ""},
        {R"("单号")", "单号"},
        {R"("")", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(platform::hostToUtf8(JsonValueText(nlohmann::ordered_json::parse(c.json))), c.text) << c.json;

    const auto obj = nlohmann::ordered_json::parse(R"({"名":"值","n":3})");
    EXPECT_EQ(JsonFieldAsString(obj, H("名")), H("值"));
    EXPECT_EQ(JsonFieldAsString(obj, "n"), "3");
    // A missing member, or a value that is not an object, gives empty text.
    EXPECT_EQ(JsonFieldAsString(obj, "missing"), "");
    EXPECT_EQ(JsonFieldAsString(nlohmann::ordered_json::parse("[1]"), "n"), "");
}

} // namespace
