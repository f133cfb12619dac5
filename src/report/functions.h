#pragma once
// Functions of report expressions: global function libraries (the engine's own functions and any
// registered later), each with descriptions for the designer's expression builder, and the callback
// through which a report serves functions the libraries do not know.
#include "report/value.h"

#include <functional>
#include <memory>
#include <string>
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

class FunctionLibrary {
public:
    virtual ~FunctionLibrary() = default;
    // Function names this library computes, and the descriptions it offers the builder.
    std::vector<std::string> List;
    std::vector<FunctionDescription> FunctionDescs;

    void AddFunctionDesc(const std::string& name, const std::string& category, const std::string& description,
                         const std::string& paramLetters);
    // Whether the library knows the name (ASCII case ignored).
    bool HasFunction(const std::string& name) const;
    // Computes a function of List. The default knows none.
    virtual Value DoFunction(const FunctionCall& /*call*/) { return {}; }
};

// The global libraries, in the order of registration; the engine's own library is registered first.
void RMRegisterFunctionLibrary(std::shared_ptr<FunctionLibrary> library);
const std::vector<std::shared_ptr<FunctionLibrary>>& RMFunctionLibraries();

// Lists for the expression builder: the global libraries first, then the designed report's own
// descriptions (Report::UserFunctionLibrary); designedReport may be null. Comparisons ignore case.
// The root node's text "所有函数" (exactly) or an empty category lists every function.
std::vector<std::string> ListFunctionCategories(const Report* designedReport);
std::vector<std::string> ListCategoryFunctions(const std::string& category, const Report* designedReport);
std::string FindFunctionDescription(const std::string& name, const Report* designedReport);
std::string FindFunctionParamLetters(const std::string& name, const Report* designedReport);

} // namespace poshost::report
