#pragma once
// Expressions of memo texts: parsing into a tree, evaluating it, and expanding the "[...]" parts of a
// text. Texts are host code page bytes; the scanner walks whole characters, so double-byte characters
// whose second byte looks like "[", "]" or a quote are never taken apart.
#include "report/functions.h"
#include "report/value.h"

#include <memory>
#include <string>
#include <vector>

namespace poshost::report {

struct ExpressionNode {
    ExpressionNode() = default;
    ExpressionNode(const ExpressionNode&) = delete;
    ExpressionNode& operator=(const ExpressionNode&) = delete;
    // Frees the subtree without recursion: a long chain of "1+1+..." is a tree as deep as it is long.
    ~ExpressionNode();

    enum class Type { Number, Text, Ident, Call, Unary, Binary };
    Type type = Type::Number;
    double number = 0;
    std::string text; // Text value, identifier (alias.field kept whole), function name, operator
    std::vector<std::unique_ptr<ExpressionNode>> children; // Call arguments, Unary operand, Binary operands
    std::vector<std::string> argSource;                    // Call: each argument's source text as written
};

// What evaluation asks of its surroundings.
class ExpressionContext {
public:
    virtual ~ExpressionContext() = default;
    // A bare or dotted name; found = false when nothing answers to it (the value is then null).
    virtual Value GetIdentifier(const std::string& name, bool& found) = 0;
    // A function call that is not an aggregate.
    virtual Value CallFunction(const FunctionCall& call) = 0;
    // An aggregate call (SUM, COUNT, AVG, MIN, MAX) by its node; the default is a null value.
    virtual Value AggregateValue(const ExpressionNode& /*call*/) { return {}; }
};

// Bounds of one expression: its length in bytes, and how deeply brackets, function calls and unary
// operators ("-", "+", "not") may nest in it. Chains of binary operators ("1+1+...") do not nest.
inline constexpr size_t kMaxExpressionLength = 64 * 1024;
inline constexpr int kMaxExpressionDepth = 256;

// Parses an expression; throws ReportError on a syntax error or when the expression exceeds the bounds.
std::unique_ptr<ExpressionNode> ParseExpression(const std::string& source);
Value EvaluateExpression(const ExpressionNode& node, ExpressionContext& context);
// Parses and evaluates in one step.
Value EvaluateExpression(const std::string& source, ExpressionContext& context);

// Throws ReportError when the expression exceeds the bounds above; a syntax error is left to its evaluation.
void CheckExpressionBounds(const std::string& source);

// Whether the name is an aggregate of the engine's own library (ASCII case ignored).
bool IsAggregateName(const std::string& name);
// Calls to aggregate functions within a tree (to set up their accumulators).
void CollectAggregates(const ExpressionNode& node, std::vector<const ExpressionNode*>& out);

// One piece of a memo line: literal text or the source of a "[...]" expression.
struct TextPart {
    bool isExpression = false;
    std::string text;
};
// Splits a line at its "[...]" parts (nested brackets and quoted texts inside are kept); an opening
// bracket without its closing one is literal text.
std::vector<TextPart> SplitExpressions(const std::string& line);

// The engine's own function library (text, number, date and logical functions and the descriptions
// of the aggregates); registered first among the global libraries.
std::shared_ptr<FunctionLibrary> builtinFunctionLibrary();

// Date values are numbers of days since 30 December 1899, fractions for the time of day.
double dateTimeNow();
std::string formatDateTime(const std::string& format, double dateTime);
// Number format with "0", "#", ",", "." and literal parts, e.g. "#,##0.00".
std::string formatFloat(const std::string& format, double value);

} // namespace poshost::report
