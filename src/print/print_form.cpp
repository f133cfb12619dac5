/*
 * Turns the JSON text of a print request into data a report can read, and serves the host's own
 * report functions. The constructor gives each of the eight datasets a default alias, hides it,
 * and wires its handlers to a matching Slot. Create_userData parses the JSON text: top-level
 * numbers and strings become report variables, and top-level arrays are copied into the slots. The
 * report then moves each dataset's cursor through the handlers; rows() and field() read the
 * current row from that slot's copy. Every user function call reaches handleUserFunction, which
 * looks up the kHostFunctions table that the constructor also registers.
 */
#include "print/print_form.h"

#include "platform/codepage.h"
#include "platform/host_text.h"
#include "platform/ini_file.h"
#include "platform/json_text.h"
#include "platform/log.h"
#include "print/user_functions.h"
#include "report/text_util.h"
#include "report/value.h"

#include <stdexcept>

namespace poshost::print {

using nlohmann::ordered_json;
using report::ReportError;
using report::UserDataset;
using report::Value;

namespace {

// The only data type whose text is parsed and bound; rows() also returns nothing for a slot of any
// other type.
const char* const kJson = "JSON";

// Arguments are numbered from 0 here, but the error message counts them from 1: a missing argument
// 1 is reported as the 2nd.
const std::string& arg(const report::FunctionCall& call, size_t i)
{
    if (i >= call.Args.size()) throw ReportError(call.Name + H("：缺少第") + std::to_string(i + 1) + H("个参数"));
    return call.Args[i];
}

// Argument 1 passes through the engine's evaluator; the others are used as they are handed over.
Value first(const report::FunctionCall& call) { return call.Evaluate(arg(call, 0)); }

// Turns raw argument text into a count; text that parseIniInteger rejects becomes a ReportError
// that quotes the text.
long long wholeNumber(const std::string& text)
{
    long long n = 0;
    if (!platform::parseIniInteger(text, n))
        throw ReportError(H("「") + platform::quoteSafeText(text) + H("」不是有效的整数"));
    return n;
}

// Computes a host function for the print form that serves it.
using HostRoutine = Value (*)(const report::FunctionCall& call, const PrintForm& form);

// One host function: the name templates call, what the builder shows (category and description in
// UTF-8), the parameter letters, and its routine. A row without a routine does not compile.
struct HostFunctionRow {
    // Because the constructor is consteval, CheckFunctionRow runs while the table is compiled, so
    // a row it rejects stops the build.
    consteval HostFunctionRow(std::string_view name, std::string_view category, std::string_view description,
                              std::string_view paramLetters, HostRoutine routine)
        : Name(name), Category(category), Description(description), ParamLetters(paramLetters), Routine(routine)
    {
        report::CheckFunctionRow(name, paramLetters, routine != nullptr);
    }
    std::string_view Name;
    std::string_view Category;
    std::string_view Description;
    std::string_view ParamLetters;
    HostRoutine Routine;
};

// The host's functions, registered with the report in this order; the handler serves the same rows.
constexpr HostFunctionRow kHostFunctions[] = {
    {"MoneyCn", "字符串", " MoneyCn(mmje: Double):string;|小写金额转大写的函数", "N",
     [](const report::FunctionCall& c, const PrintForm&) { return Value::text(MoneyCn(first(c).asNumber())); }},
    {"copy_left", "字符串", "copy_left(str:string;shulian:Integer);|从左边开始获取指定数量的字符串.", "SN",
     [](const report::FunctionCall& c, const PrintForm&) {
         // The count comes from the raw text of argument 2 and is not evaluated, so it must be an
         // integer literal.
         return Value::text(copy_left(first(c).asText(), wholeNumber(arg(c, 1))));
     }},
    {"copy_right", "字符串", "copy_right(astr:string;shulian:Integer): string;|从右边开始获取指定数量的字符串.", "SN",
     [](const report::FunctionCall& c, const PrintForm&) {
         return Value::text(copy_right(first(c).asText(), wholeNumber(arg(c, 1))));
     }},
    {"intTOcn", "字符串",
     "intTOcn(intstr: string; index: Integer): string;|数字转换成大写，根据位置逐位转换,如“1”转成“壹”", "SN",
     [](const report::FunctionCall& c, const PrintForm&) {
         return Value::text(intTOcn(first(c).asText(), wholeNumber(arg(c, 1))));
     }},
    // The prefix is taken as handed over, not evaluated.
    {"Create_ID", "字符串", "Create_ID(zt:string):string;|创建随机编号，Create_ID(\"\")", "S",
     [](const report::FunctionCall& c, const PrintForm&) { return Value::text(Create_ID(arg(c, 0))); }},
    {"CreateQRCode", "二维码",
     "CreateQRCode(ACode: string): "
     "string;|生成二维码图片文件,需要QRcode.dll、PtImageRW.dll、PtQREncode.dll三个插件支持,"
     "函数返回二维码图片路径",
     "S",
     [](const report::FunctionCall& c, const PrintForm& form) {
         // The form's jobId goes along so that the picture lands in this print job's own folder.
         return Value::text(CreateQRCode(first(c).asText(), form.jobId));
     }},
    {"DelIntOrZiMu", "字符串", "DelIntOrZiMu(astr: string): string;|去掉字符串里的所有字母和数字", "S",
     [](const report::FunctionCall& c, const PrintForm&) { return Value::text(DelIntOrZiMu(first(c).asText())); }},
    {"replacing", "字符串", "replacing(Sastr, y_str, m_str: string): String;|替换自定内容里的字符串", "SSS",
     [](const report::FunctionCall& c, const PrintForm&) {
         // Only the source string is evaluated; the search and replacement texts are used as they
         // are handed over.
         return Value::text(replacing(first(c).asText(), arg(c, 1), arg(c, 2)));
     }},
    {"INI", "字符串", "INI(STR,S,E:STRING): String;|截取字符串，S开头符,E结束符", "SSS",
     [](const report::FunctionCall& c, const PrintForm&) {
         return Value::text(INI(first(c).asText(), arg(c, 1), arg(c, 2)));
     }},
};
// The build stops if the table fails the name check; handleUserFunction takes the first row that
// matches.
static_assert(report::DistinctFunctionNames(kHostFunctions));

} // namespace

// Every numeric kind is read as double, so 3 and 3.0 give the same text; null, arrays and objects
// give "".
std::string JsonValueText(const ordered_json& value)
{
    switch (value.type()) {
    case ordered_json::value_t::string: return platform::utf8ToHost(value.get_ref<const std::string&>());
    case ordered_json::value_t::number_integer:
    case ordered_json::value_t::number_unsigned:
    case ordered_json::value_t::number_float: return report::FormatGeneralNumber(value.get<double>());
    case ordered_json::value_t::boolean: return value.get<bool>() ? "True" : "False";
    default: return {};
    }
}

// Any exception, for example from converting the name, gives "" just like a missing member.
std::string JsonFieldAsString(const ordered_json& object, const std::string& name)
{
    try {
        if (!object.is_object()) return {};
        const auto it = object.find(platform::hostToUtf8(name));
        return it == object.end() ? std::string() : JsonValueText(*it);
    } catch (...) {
        return {};
    }
}

PrintForm::PrintForm()
{
    for (int i = 0; i < kSlots; ++i) {
        // Default aliases "数据表1".."数据表8"; Visible false marks the slot as unbound for
        // Create_userData.
        datasets[size_t(i)].AliasName = H("数据表") + std::to_string(i + 1);
        datasets[size_t(i)].Visible = false;
        wireDataset(i);
        report.AddDataset(&datasets[size_t(i)]);
    }
    // The handler captures this; the form cannot be copied, so the pointer stays the form that
    // owns the report.
    report.OnUserFunction = [this](const report::FunctionCall& call, Value& val) { handleUserFunction(call, val); };

    for (const HostFunctionRow& row : kHostFunctions)
        report.AddUserFunctionDesc(std::string(row.Name), H(row.Category), H(row.Description),
                                   std::string(row.ParamLetters));
}

const ordered_json* PrintForm::rows(int index) const
{
    // The index is 0-based, unlike the public accessors, which take slot numbers 1..8.
    const Slot& slot = slots_[size_t(index)];
    if (slot.dataType != kJson) return nullptr;
    const auto it = slot.data.find("rows");
    if (it == slot.data.end() || !it->is_array()) return nullptr;
    return &*it;
}

const ordered_json* PrintForm::field(int index, const std::string& fieldName) const
{
    const ordered_json* r = rows(index);
    const int32_t recNo = slots_[size_t(index)].recNo;
    // A cursor that has moved before the first row or past the last yields no field, so the
    // handlers leave the value unchanged.
    if (!r || recNo < 0 || size_t(recNo) >= r->size()) return nullptr;
    const ordered_json& row = (*r)[size_t(recNo)];
    if (!row.is_object()) return nullptr;
    const auto it = row.find(platform::hostToUtf8(fieldName));
    return it == row.end() ? nullptr : &*it;
}

void PrintForm::wireDataset(int index)
{
    UserDataset& ds = datasets[size_t(index)];
    Slot& slot = slots_[size_t(index)];
    // The handlers hold a reference to the slot itself, and Create_userData replaces only its
    // contents, so a later bind is seen without rewiring.
    ds.OnFirst = [&slot](UserDataset&) { slot.recNo = 0; };
    ds.OnNext = [&slot](UserDataset&) { ++slot.recNo; };
    ds.OnPrior = [&slot](UserDataset&) { --slot.recNo; };
    // Example: with 3 rows, last is 2, so the dataset is at its end once recNo reaches 3.
    ds.OnCheckEOF = [this, index, &slot](UserDataset&, bool& aEOF) {
        const ordered_json* r = rows(index);
        const long long last = r ? (long long)r->size() - 1 : -1;
        // An empty or unbound dataset is at its end wherever its row stands.
        aEOF = last < 0 || slot.recNo > last;
    };
    // A missing field leaves fieldValue as the engine passed it; read errors are logged and not
    // passed on.
    ds.OnGetFieldValue = [this, index](UserDataset&, const std::string& fieldName, Value& fieldValue) {
        try {
            if (const ordered_json* v = field(index, fieldName)) fieldValue = Value::text(JsonValueText(*v));
        } catch (...) {
            platform::logLine("print data", "a field value could not be read");
        }
    };
    ds.OnGetFieldDisplayText = [this, index](UserDataset&, const std::string& fieldName, std::string& fieldValue) {
        try {
            if (const ordered_json* v = field(index, fieldName)) fieldValue = JsonValueText(*v);
        } catch (...) {
            platform::logLine("print data", "a field display text could not be read");
        }
    };
    // Field names come only from the first row, so a member that only later rows have is not
    // listed.
    ds.OnGetFieldsList = [this, index](UserDataset&, std::vector<std::string>& fieldNames) {
        const ordered_json* r = rows(index);
        if (!r || r->empty()) return;
        const ordered_json& first = r->front();
        if (!first.is_object()) throw ReportError(H("数据集的第一行不是JSON对象"));
        for (const auto& item : first.items()) fieldNames.push_back(platform::utf8ToHost(item.key()));
    };
}

void PrintForm::Create_userData(int slotNo, const UserData& data)
{
    if (slotNo < 1 || slotNo > kSlots) throw std::out_of_range("Create_userData: slot " + std::to_string(slotNo));
    UserDataset& first = datasets[size_t(slotNo - 1)];
    // A slot whose dataset is already bound keeps its data; a repeated call does nothing.
    if (data.Data.empty() || first.Visible) return;
    slots_[size_t(slotNo - 1)].dataType = data.DataType;
    first.AliasName = data.AliasName;
    // Data of another type only records its type and alias; no variables or datasets are made.
    if (data.DataType != kJson) return;

    ordered_json body;
    try {
        body = platform::parseJsonText(platform::hostToUtf8(data.Data));
    } catch (const std::exception& e) {
        // The reader's own words (English, quoting the data) go to the log.
        platform::logLine("print data", e.what());
        // The user sees a fixed message; the parser's detail goes to the log only.
        throw ReportError(H("打印数据不是有效的JSON"));
    }
    if (!body.is_object()) throw ReportError(H("打印数据不是JSON对象"));

    // Numbers are stored as text too; for example {"n":2.5} sets "_n" to the text "2.5". Booleans,
    // null and objects at the top level are skipped.
    auto& variables = report::globalVariables();
    int arrays = 0;
    for (const auto& [key, value] : body.items()) {
        // A member without a name could name neither a variable nor a dataset.
        if (key.empty()) continue;
        const std::string name = platform::utf8ToHost(key);
        if (value.is_number() || value.is_string()) {
            variables.Set("_" + name, Value::text(JsonValueText(value)));
        } else if (value.is_array()) {
            ++arrays;
            // The counter grows even for arrays that are skipped, so the nth array always maps to
            // dataset n; arrays after the eighth are ignored.
            if (arrays > kSlots) continue;
            UserDataset& ds = datasets[size_t(arrays - 1)];
            if (ds.Visible) continue;
            Slot& slot = slots_[size_t(arrays - 1)];
            ds.AliasName = name;
            ds.Visible = true;
            // The slot's data is reset to a fresh object, so nothing from an earlier bind remains
            // beside "rows".
            slot.data = ordered_json::object();
            slot.data["rows"] = value; // a deep copy, independent of the parsed body
            slot.dataType = data.DataType;
        }
    }
}

void PrintForm::handleUserFunction(const report::FunctionCall& call, Value& val)
{
    for (const HostFunctionRow& row : kHostFunctions)
        if (report::SameTextAscii(row.Name, call.Name)) {
            // The first matching row answers; a name with no row leaves val untouched.
            val = row.Routine(call, *this);
            return;
        }
}

} // namespace poshost::print
