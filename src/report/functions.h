#pragma once
// Functions of report expressions: global function libraries (the engine's own functions and any
// registered later), each with descriptions for the designer's expression builder, and the callback
// through which a report serves functions the libraries do not know.
#include "report/value.h"

#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace poshost::report {

class Report;

// One function's description: the call form and an explanation separated by "|", and one letter per
// argument ("S" text, "N" number, "D" date, "B" condition, "E" any expression).
struct FunctionDescription {
    std::string FunctionName;
    std::string Category;
    std::string Description;
    std::string ParamLetters;
};

// Computes the value of one argument's source text (or of any expression text) in the context of the
// call: variables, fields of the current rows, page number. Throws on a malformed expression.
using ExpressionEvaluator = std::function<Value(const std::string& expression)>;

// What a function call hands to a library or to the report's OnUserFunction handler: the function
// name as written, each argument as its source text exactly as written between the commas (blanks and
// quote marks included), and an evaluator for those texts.
struct FunctionCall {
    std::string Name;
    std::vector<std::string> Args;
    ExpressionEvaluator Evaluate;
};

// Computes one function from its call.
using FunctionRoutine = Value (*)(const FunctionCall& call);

// Compile-time checks shared by the function tables (the engine's and the host's): a name of ASCII
// letters, digits and "_", parameter letters of the set above, and a routine. A failed check is a
// throw inside a consteval constructor, so the table does not compile.
consteval void CheckFunctionRow(std::string_view name, std::string_view paramLetters, bool hasRoutine)
{
    if (name.empty()) throw "a function row needs a name";
    for (char c : name)
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'))
            throw "a function name is ASCII letters, digits and _";
    for (char c : paramLetters)
        if (std::string_view("SNDBE").find(c) == std::string_view::npos) throw "unknown parameter letter";
    if (!hasRoutine) throw "a function row needs its routine";
}

// Whether no two rows of a table share a name (ASCII case ignored, as calls are matched): a second row
// of a name could never be reached.
template <typename Row, size_t N>
consteval bool DistinctFunctionNames(const Row (&rows)[N])
{
    auto upper = [](char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; };
    for (size_t i = 0; i < N; ++i)
        for (size_t j = i + 1; j < N; ++j) {
            std::string_view a = rows[i].Name, b = rows[j].Name;
            if (a.size() != b.size()) continue;
            bool same = true;
            for (size_t k = 0; k < a.size() && same; ++k) same = upper(a[k]) == upper(b[k]);
            if (same) return false;
        }
    return true;
}

// One row of a function library: the name expressions call, what the builder shows (category and
// description in UTF-8, converted to the host code page when the library is made, parameter letters)
// and how the function is computed: by its routine, or, for an aggregate (SUM, COUNT, ...), by the band
// that accumulates it (ExpressionContext::AggregateValue).
struct FunctionRow {
    consteval FunctionRow(std::string_view name, std::string_view category, std::string_view description,
                          std::string_view paramLetters, FunctionRoutine routine)
        : Name(name), Category(category), Description(description), ParamLetters(paramLetters), Routine(routine)
    {
        CheckFunctionRow(name, paramLetters, routine != nullptr);
    }
    static consteval FunctionRow Aggregate(std::string_view name, std::string_view category,
                                           std::string_view description, std::string_view paramLetters)
    {
        CheckFunctionRow(name, paramLetters, true);
        return FunctionRow(name, category, description, paramLetters);
    }

    std::string_view Name;
    std::string_view Category;
    std::string_view Description;
    std::string_view ParamLetters;
    FunctionRoutine Routine; // null for an aggregate

private:
    consteval FunctionRow(std::string_view name, std::string_view category, std::string_view description,
                          std::string_view paramLetters)
        : Name(name), Category(category), Description(description), ParamLetters(paramLetters), Routine(nullptr)
    {}
};

// A global function library: its rows, and the descriptions the builder lists, made from the same rows
// in their order.
class FunctionLibrary {
public:
    // The rows are a table that outlives the library (a static one).
    explicit FunctionLibrary(std::span<const FunctionRow> rows);

    const std::vector<FunctionDescription>& Descriptions() const { return descriptions_; }
    // Whether the library computes the name (ASCII case ignored); an aggregate counts.
    bool HasFunction(const std::string& name) const;
    // Whether the name is one of the library's aggregates (ASCII case ignored).
    bool IsAggregate(const std::string& name) const;
    // Computes a function of the library. Throws ReportError for a name it does not compute and for an
    // aggregate, which only its band computes.
    Value DoFunction(const FunctionCall& call) const;

private:
    const FunctionRow* find(const std::string& name) const;

    std::span<const FunctionRow> rows_;
    std::vector<FunctionDescription> descriptions_;
};

// The global libraries, in the order of registration; the engine's own library is registered first.
void registerFunctionLibrary(std::shared_ptr<FunctionLibrary> library);
const std::vector<std::shared_ptr<FunctionLibrary>>& functionLibraries();

// Lists for the expression builder: the global libraries first, then the designed report's own
// descriptions (Report::UserFunctionLibrary); designedReport may be null. Comparisons ignore case.
// The root node's text "所有函数" (exactly) or an empty category lists every function.
std::vector<std::string> ListFunctionCategories(const Report* designedReport);
std::vector<std::string> ListCategoryFunctions(const std::string& category, const Report* designedReport);
std::string FindFunctionDescription(const std::string& name, const Report* designedReport);
std::string FindFunctionParamLetters(const std::string& name, const Report* designedReport);

} // namespace poshost::report
