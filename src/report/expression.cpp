/*
 * Turns memo-text expressions into trees and evaluates them against an ExpressionContext. A Lexer
 * cuts the host code page source into tokens. A recursive-descent Parser builds nodes by
 * precedence: or, and, not, comparison, additive, multiplicative, sign, then primaries; it counts
 * nesting so that brackets, calls and unary operators stop at kMaxExpressionDepth. Evaluation
 * walks each left-leaning chain of binary operators in a loop, sends names, calls and aggregates
 * to the context, and applies arithmetic and comparison through evalBinary. Freeing a tree and
 * collecting its aggregates use work lists of their own, so a long chain does not recurse once per
 * operator.
 */
#include "report/expression.h"

#include "platform/codepage.h"
#include "platform/host_text.h"
#include "report/report.h"
#include "report/text_util.h"

#include <cmath>
#include <cstdlib>

namespace poshost::report {

namespace {

// One scanned token; begin and end are byte offsets into the source, end one past its last byte,
// used for error positions and to cut each call argument's source text.
struct Token {
    enum class Kind { End, Number, Text, Ident, Op, LParen, RParen, Comma };
    Kind kind = Kind::End;
    std::string text;
    double number = 0;
    size_t begin = 0, end = 0;
};

// Bytes from 0x80 up count as identifier characters so double-byte host characters can form names;
// '#' may continue a name but not start one.
bool isIdentStart(unsigned char c) { return std::isalpha(c) || c == '_' || c >= 0x80; }
bool isIdentChar(unsigned char c) { return std::isalnum(c) || c == '_' || c == '#' || c >= 0x80; }

class Lexer {
public:
    // Keeps a reference only, so the source string must outlive the lexer.
    explicit Lexer(const std::string& s) : s_(s) {}

    Token next()
    {
        while (pos_ < s_.size() && (s_[pos_] == ' ' || s_[pos_] == '\t' || s_[pos_] == '\r' || s_[pos_] == '\n'))
            ++pos_;
        Token t;
        t.begin = pos_;
        if (pos_ >= s_.size()) {
            t.end = pos_;
            return t;
        }
        unsigned char c = static_cast<unsigned char>(s_[pos_]);
        // A number starts with a digit, or with a dot followed by a digit, so '.5' is a number
        // while a lone '.' is not. Digits and dots are then taken greedily: '1.2.3' is scanned
        // whole and rejected, because strtod stops after '1.2'.
        if (std::isdigit(c) ||
            (c == '.' && pos_ + 1 < s_.size() && std::isdigit(static_cast<unsigned char>(s_[pos_ + 1])))) {
            size_t start = pos_;
            while (pos_ < s_.size() && (std::isdigit(static_cast<unsigned char>(s_[pos_])) || s_[pos_] == '.')) ++pos_;
            // An exponent is taken only with at least one digit after the optional sign; in '1e'
            // the position returns to the 'e', giving the number 1 followed by the identifier 'e'.
            if (pos_ < s_.size() && (s_[pos_] == 'e' || s_[pos_] == 'E')) {
                size_t save = pos_++;
                if (pos_ < s_.size() && (s_[pos_] == '+' || s_[pos_] == '-')) ++pos_;
                if (pos_ < s_.size() && std::isdigit(static_cast<unsigned char>(s_[pos_])))
                    while (pos_ < s_.size() && std::isdigit(static_cast<unsigned char>(s_[pos_]))) ++pos_;
                else
                    pos_ = save;
            }
            std::string num = s_.substr(start, pos_ - start);
            char* endp = nullptr;
            t.number = std::strtod(num.c_str(), &endp);
            if (endp != num.c_str() + num.size()) fail(H("无效的数字「") + num + H("」"));
            t.kind = Token::Kind::Number;
        } else if (c == '\'' || c == '"') {
            char q = static_cast<char>(c);
            ++pos_;
            std::string text;
            for (;;) {
                if (pos_ >= s_.size()) fail(H("文本缺少结束引号"));
                // Whole characters are taken, so the second byte of a double-byte character is
                // never read as the closing quote.
                size_t n = platform::hostCharLength(s_, pos_);
                if (n == 1 && s_[pos_] == q) {
                    // A doubled quote stands for one quote in the text: 'it''s' yields it's.
                    if (pos_ + 1 < s_.size() && s_[pos_ + 1] == q) {
                        text += q;
                        pos_ += 2;
                        continue;
                    }
                    ++pos_;
                    break;
                }
                text.append(s_, pos_, n);
                pos_ += n;
            }
            t.kind = Token::Kind::Text;
            t.text = std::move(text);
        } else if (isIdentStart(c)) {
            // Identifiers may be dotted (alias.field) and hold double-byte characters.
            size_t start = pos_;
            // A dot stays in the name only when an identifier character follows, so alias.field is
            // one token, while in 'a.' the dot ends the name and then fails as an unexpected
            // character.
            while (pos_ < s_.size()) {
                unsigned char d = static_cast<unsigned char>(s_[pos_]);
                if (d >= 0x80) {
                    pos_ += platform::hostCharLength(s_, pos_);
                } else if (isIdentChar(d)) {
                    ++pos_;
                } else if (d == '.' && pos_ + 1 < s_.size() && isIdentChar(static_cast<unsigned char>(s_[pos_ + 1]))) {
                    ++pos_;
                } else {
                    break;
                }
            }
            t.kind = Token::Kind::Ident;
            t.text = s_.substr(start, pos_ - start);
        } else if (c == '(') {
            t.kind = Token::Kind::LParen;
            ++pos_;
        } else if (c == ')') {
            t.kind = Token::Kind::RParen;
            ++pos_;
        } else if (c == ',') {
            t.kind = Token::Kind::Comma;
            ++pos_;
        } else {
            // Two-character operators are tried first so that '<=' is not cut into '<' and '='.
            static const char* ops[] = {"<>", "<=", ">=", "=", "<", ">", "+", "-", "*", "/"};
            t.kind = Token::Kind::Op;
            for (const char* op : ops) {
                size_t n = std::char_traits<char>::length(op);
                if (s_.compare(pos_, n, op) == 0) {
                    t.text = op;
                    pos_ += n;
                    break;
                }
            }
            if (t.text.empty()) fail(H("意外的字符「") + static_cast<char>(c) + H("」"));
        }
        t.end = pos_;
        return t;
    }

    // The message can reach the page inside its script texts: the expression in it may hold quotes,
    // backslashes and line breaks, which are made harmless.
    [[noreturn]] void fail(const std::string& what) const
    {
        throw ReportError(platform::quoteSafeText(H("表达式「") + s_ + H("」有错误：") + what));
    }

private:
    const std::string& s_;
    size_t pos_ = 0;
};

// An expression beyond the bounds (a failure of its own, so that a load check can tell it from a
// syntax error).
class BoundError : public ReportError {
public:
    using ReportError::ReportError;
};

class Parser {
public:
    // The length bound is checked before any token is read: a source of 65537 bytes fails at once
    // with BoundError, one of 65536 bytes is still parsed.
    explicit Parser(const std::string& s) : s_(s), lex_(s)
    {
        if (s.size() > kMaxExpressionLength)
            throw BoundError(H("表达式长度超过") + std::to_string(kMaxExpressionLength) + H("个字符"));
        // Loads the first token; from here on cur_ always holds the token not yet consumed.
        advance();
    }

    std::unique_ptr<ExpressionNode> parseAll()
    {
        auto n = parseOr();
        // Anything left after a complete expression is an error; the reported position is 1-based,
        // so in '1 2' it points at character 3.
        if (cur_.kind != Token::Kind::End)
            lex_.fail(H("第") + std::to_string(cur_.begin + 1) + H("个字符处有多余的内容"));
        return n;
    }

private:
    // One level of nesting while it is parsed.
    class Nested {
    public:
        // Counts a level on entry and throws BoundError at level 257; the destructor gives the
        // level back on return or unwinding, so only the currently open brackets, calls and unary
        // operators count.
        explicit Nested(int& depth) : depth_(depth)
        {
            if (++depth_ > kMaxExpressionDepth)
                throw BoundError(H("表达式嵌套超过") + std::to_string(kMaxExpressionDepth) + H("层"));
        }
        ~Nested() { --depth_; }
        Nested(const Nested&) = delete;
        Nested& operator=(const Nested&) = delete;

    private:
        int& depth_;
    };

    void advance() { cur_ = lex_.next(); }

    // Keywords are identifiers compared ASCII case-insensitively, so 'AND' and 'And' work alike.
    bool isWord(const char* w) const { return cur_.kind == Token::Kind::Ident && SameTextAscii(cur_.text, w); }

    static std::unique_ptr<ExpressionNode> binary(std::string op, std::unique_ptr<ExpressionNode> a,
                                                  std::unique_ptr<ExpressionNode> b)
    {
        auto n = std::make_unique<ExpressionNode>();
        n->type = ExpressionNode::Type::Binary;
        n->text = std::move(op);
        n->children.push_back(std::move(a));
        n->children.push_back(std::move(b));
        return n;
    }

    // Loops rather than recursing, giving a left-leaning tree: 'a or b or c' becomes (a or b) or
    // c.
    std::unique_ptr<ExpressionNode> parseOr()
    {
        auto a = parseAnd();
        while (isWord("or")) {
            advance();
            a = binary("or", std::move(a), parseAnd());
        }
        return a;
    }

    std::unique_ptr<ExpressionNode> parseAnd()
    {
        auto a = parseNot();
        while (isWord("and")) {
            advance();
            a = binary("and", std::move(a), parseNot());
        }
        return a;
    }

    std::unique_ptr<ExpressionNode> parseNot()
    {
        // Each 'not' costs one nesting level, so 'not not x' uses two.
        if (isWord("not")) {
            Nested nested(depth_);
            advance();
            auto n = std::make_unique<ExpressionNode>();
            n->type = ExpressionNode::Type::Unary;
            n->text = "not";
            n->children.push_back(parseNot());
            return n;
        }
        return parseCompare();
    }

    std::unique_ptr<ExpressionNode> parseCompare()
    {
        // At most one comparison is taken: in 'a = b = c' the second '=' is left over and parseAll
        // fails.
        auto a = parseAdd();
        if (cur_.kind == Token::Kind::Op && (cur_.text == "=" || cur_.text == "<>" || cur_.text == "<" ||
                                             cur_.text == ">" || cur_.text == "<=" || cur_.text == ">=")) {
            std::string op = cur_.text;
            advance();
            a = binary(op, std::move(a), parseAdd());
        }
        return a;
    }

    std::unique_ptr<ExpressionNode> parseAdd()
    {
        auto a = parseMul();
        while (cur_.kind == Token::Kind::Op && (cur_.text == "+" || cur_.text == "-")) {
            std::string op = cur_.text;
            advance();
            a = binary(op, std::move(a), parseMul());
        }
        return a;
    }

    std::unique_ptr<ExpressionNode> parseMul()
    {
        auto a = parseUnary();
        for (;;) {
            std::string op;
            if (cur_.kind == Token::Kind::Op && (cur_.text == "*" || cur_.text == "/"))
                op = cur_.text;
            else if (isWord("div"))
                op = "div";
            else if (isWord("mod"))
                op = "mod";
            else
                break;
            advance();
            a = binary(op, std::move(a), parseUnary());
        }
        return a;
    }

    std::unique_ptr<ExpressionNode> parseUnary()
    {
        // Signs bind tighter than '*': '-2*3' parses as (-2)*3, and each sign costs a nesting
        // level.
        if (cur_.kind == Token::Kind::Op && (cur_.text == "-" || cur_.text == "+")) {
            Nested nested(depth_);
            std::string op = cur_.text;
            advance();
            auto n = std::make_unique<ExpressionNode>();
            n->type = ExpressionNode::Type::Unary;
            n->text = op;
            n->children.push_back(parseUnary());
            return n;
        }
        return parsePrimary();
    }

    std::unique_ptr<ExpressionNode> parsePrimary()
    {
        auto n = std::make_unique<ExpressionNode>();
        switch (cur_.kind) {
        case Token::Kind::Number:
            n->type = ExpressionNode::Type::Number;
            n->number = cur_.number;
            advance();
            return n;
        case Token::Kind::Text:
            n->type = ExpressionNode::Type::Text;
            n->text = cur_.text;
            advance();
            return n;
        // Brackets add no node of their own; the inner tree is returned and the node made above is
        // dropped.
        case Token::Kind::LParen: {
            Nested nested(depth_);
            advance();
            auto inner = parseOr();
            if (cur_.kind != Token::Kind::RParen) lex_.fail(H("缺少右括号"));
            advance();
            return inner;
        }
        case Token::Kind::Ident: {
            n->text = cur_.text;
            advance();
            // An identifier not followed by '(' is a name, kept whole with its dots.
            if (cur_.kind != Token::Kind::LParen) {
                n->type = ExpressionNode::Type::Ident;
                return n;
            }
            n->type = ExpressionNode::Type::Call;
            Nested nested(depth_);
            // argStart is the byte just past '(' or the last comma; each argument's source runs
            // from it to the next ',' or ')', spaces included: in IF(a > 1, 'x', 'y') the sources
            // are "a > 1", " 'x'" and " 'y'".
            size_t argStart = cur_.end;
            advance();
            // An empty call such as NOW() has no children and no argument sources.
            if (cur_.kind == Token::Kind::RParen) {
                advance();
                return n;
            }
            for (;;) {
                n->children.push_back(parseOr());
                if (cur_.kind == Token::Kind::Comma || cur_.kind == Token::Kind::RParen) {
                    n->argSource.push_back(s_.substr(argStart, cur_.begin - argStart));
                    bool close = cur_.kind == Token::Kind::RParen;
                    argStart = cur_.end;
                    advance();
                    if (close) return n;
                } else {
                    // A token other than ',' or ')' after an argument fails here; an empty
                    // argument as in f(,) fails earlier, in parsePrimary.
                    lex_.fail(H("函数") + n->text + H("的参数后缺少右括号"));
                }
            }
        }
        // Running out of tokens where an operand is due, as in '1 +', fails as incomplete; a stray
        // ')', ',' or operator such as '*' fails with its position.
        case Token::Kind::End: lex_.fail(H("表达式不完整"));
        default: lex_.fail(H("第") + std::to_string(cur_.begin + 1) + H("个字符处有多余的内容"));
        }
    }

    const std::string& s_;
    Lexer lex_;
    Token cur_;
    int depth_ = 0;
};

// Decides whether a pair is added or compared as numbers: two texts never are, nor a null with a
// text; otherwise both must convert through asNumber, and a conversion that throws makes the pair
// non-numeric.
bool bothNumeric(const Value& a, const Value& b, double& x, double& y)
{
    if (a.isText() && b.isText()) return false;
    if ((a.isNull() && b.isText()) || (a.isText() && b.isNull())) return false;
    try {
        x = a.asNumber();
        y = b.asNumber();
        return true;
    } catch (...) {
        return false;
    }
}

Value evalBinary(const std::string& op, const Value& a, const Value& b)
{
    double x = 0, y = 0;
    if (op == "+") {
        // Two texts join; a text and a number add when the text is a number, and join otherwise.
        if ((a.isText() && b.isText()) || !bothNumeric(a, b, x, y)) return Value::text(a.asText() + b.asText());
        return Value::number(x + y);
    }
    if (op == "-") return Value::number(a.asNumber() - b.asNumber());
    if (op == "*") return Value::number(a.asNumber() * b.asNumber());
    // A zero divisor fails for all three operators. 'div' truncates toward zero and 'mod' keeps
    // the dividend's sign: 7 div -2 is -3, 7 mod -2 is 7 - (-3)(-2) = 1, and -7 mod 2 is -1.
    if (op == "/" || op == "div" || op == "mod") {
        x = a.asNumber();
        y = b.asNumber();
        if (y == 0) throw ReportError(H("除数为零"));
        if (op == "/") return Value::number(x / y);
        double q = std::trunc(x / y);
        if (op == "div") return Value::number(q);
        return Value::number(x - q * y);
    }
    int cmp = 0;
    // Comparison is numeric when bothNumeric agrees, otherwise byte-wise and case-sensitive on the
    // host text: for the two texts '10' and '9', '10' < '9' is true because '1' sorts before '9'.
    if (bothNumeric(a, b, x, y))
        cmp = x < y ? -1 : (x > y ? 1 : 0);
    else {
        int c = a.asText().compare(b.asText());
        cmp = c < 0 ? -1 : (c > 0 ? 1 : 0);
    }
    if (op == "=") return Value::boolean(cmp == 0);
    if (op == "<>") return Value::boolean(cmp != 0);
    if (op == "<") return Value::boolean(cmp < 0);
    if (op == ">") return Value::boolean(cmp > 0);
    if (op == "<=") return Value::boolean(cmp <= 0);
    if (op == ">=") return Value::boolean(cmp >= 0);
    throw ReportError(H("未知的运算符") + op);
}

} // namespace

// Each node's children are moved onto the work list before the node is freed, so every node dies
// with an empty child list and no destructor recurses.
ExpressionNode::~ExpressionNode()
{
    std::vector<std::unique_ptr<ExpressionNode>> pending = std::move(children);
    while (!pending.empty()) {
        std::unique_ptr<ExpressionNode> node = std::move(pending.back());
        pending.pop_back();
        for (auto& child : node->children) pending.push_back(std::move(child));
        node->children.clear();
    }
}

std::unique_ptr<ExpressionNode> ParseExpression(const std::string& source)
{
    Parser p(source);
    return p.parseAll();
}

void CheckExpressionBounds(const std::string& source)
{
    // Parses only to surface bound failures and discards the tree; a syntax error that stops the
    // parse before a bound is reached passes as well.
    try {
        ParseExpression(source);
    } catch (const BoundError&) {
        throw;
    } catch (const ReportError&) {}
}

namespace {

// Declared ahead because operand evaluation and chain evaluation call each other.
Value evaluateOperand(const ExpressionNode& node, ExpressionContext& context);

} // namespace

Value EvaluateExpression(const ExpressionNode& node, ExpressionContext& context)
{
    if (node.type != ExpressionNode::Type::Binary) return evaluateOperand(node, context);
    // A chain of binary operators is a tree as deep as the chain is long, leaning left: evaluated from
    // its innermost left operand outwards, without recursion along the chain.
    std::vector<const ExpressionNode*> chain;
    const ExpressionNode* left = &node;
    // Walks down the left operands, so '1*2+3' gives the chain [+, *] with 1 at its bottom.
    while (left->type == ExpressionNode::Type::Binary) {
        chain.push_back(left);
        left = left->children[0].get();
    }
    Value value = evaluateOperand(*left, context);
    // Applies the operators from the innermost outwards (1, then *2, then +3), evaluating each
    // right operand by a recursive call.
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        const ExpressionNode& op = **it;
        const ExpressionNode& right = *op.children[1];
        // The && and || skip the right operand when the left decides it, so 'x = 0 or 10 / x > 1'
        // never divides by zero.
        if (op.text == "and")
            value = Value::boolean(value.asBoolean() && EvaluateExpression(right, context).asBoolean());
        else if (op.text == "or")
            value = Value::boolean(value.asBoolean() || EvaluateExpression(right, context).asBoolean());
        else
            value = evalBinary(op.text, value, EvaluateExpression(right, context));
    }
    return value;
}

namespace {

Value evaluateOperand(const ExpressionNode& node, ExpressionContext& context)
{
    switch (node.type) {
    case ExpressionNode::Type::Number: return Value::number(node.number);
    case ExpressionNode::Type::Text: return Value::text(node.text);
    case ExpressionNode::Type::Ident: {
        bool found = false;
        // The found flag is not consulted; an unknown name yields whatever the context returns for
        // it.
        return context.GetIdentifier(node.text, found);
    }
    case ExpressionNode::Type::Unary: {
        Value v = EvaluateExpression(*node.children[0], context);
        if (node.text == "not") return Value::boolean(!v.asBoolean());
        if (node.text == "-") return Value::number(-v.asNumber());
        return Value::number(v.asNumber());
    }
    case ExpressionNode::Type::Binary: return EvaluateExpression(node, context);
    case ExpressionNode::Type::Call: {
        // Aggregates go to the context with the node itself, the same node CollectAggregates
        // gathers.
        if (IsAggregateName(node.text)) return context.AggregateValue(node);
        FunctionCall call;
        call.Name = node.text;
        call.Args = node.argSource;
        // An argument's own text evaluates its parsed tree (so aggregates inside keep their totals).
        call.Evaluate = [&context, &node](const std::string& src) {
            for (size_t i = 0; i < node.argSource.size() && i < node.children.size(); ++i)
                if (node.argSource[i] == src) return EvaluateExpression(*node.children[i], context);
            return EvaluateExpression(src, context);
        };
        return context.CallFunction(call);
    }
    }
    return {};
}

} // namespace

Value EvaluateExpression(const std::string& source, ExpressionContext& context)
{
    auto node = ParseExpression(source);
    return EvaluateExpression(*node, context);
}

void CollectAggregates(const ExpressionNode& node, std::vector<const ExpressionNode*>& out)
{
    // Depth first, left to right, with a stack of its own (the tree can be as deep as a chain is long).
    std::vector<const ExpressionNode*> pending{&node};
    while (!pending.empty()) {
        const ExpressionNode* n = pending.back();
        pending.pop_back();
        // An aggregate's own arguments are not searched: in SUM(MAX(x)) only SUM is listed.
        if (n->type == ExpressionNode::Type::Call && IsAggregateName(n->text)) {
            out.push_back(n);
            continue;
        }
        // Children are pushed last-first so the leftmost is taken next, keeping source order:
        // SUM(a)+COUNT(b) lists SUM, then COUNT.
        for (auto it = n->children.rbegin(); it != n->children.rend(); ++it) pending.push_back(it->get());
    }
}

std::vector<TextPart> SplitExpressions(const std::string& line)
{
    std::vector<TextPart> parts;
    std::string literal;
    size_t i = 0;
    // Steps by whole host characters, so the second byte of a double-byte character is never taken
    // for a bracket or quote.
    while (i < line.size()) {
        size_t n = platform::hostCharLength(line, i);
        if (n == 1 && line[i] == '[') {
            // Find the matching bracket, skipping quoted texts and nested brackets.
            int depth = 1;
            char quote = 0;
            size_t j = i + 1;
            // Inside quotes brackets are not counted until the same quote returns; a doubled quote
            // closes and reopens, leaving the count unchanged.
            while (j < line.size() && depth > 0) {
                size_t m = platform::hostCharLength(line, j);
                if (m == 1) {
                    char c = line[j];
                    if (quote) {
                        if (c == quote) quote = 0;
                    } else if (c == '\'' || c == '"') {
                        quote = c;
                    } else if (c == '[') {
                        ++depth;
                    } else if (c == ']') {
                        --depth;
                    }
                }
                j += m;
            }
            // If the line ends first, only this '[' becomes literal and scanning resumes after it,
            // so '[[a]' yields the literal '[' and the expression 'a'.
            if (depth == 0) {
                if (!literal.empty()) parts.push_back({false, std::move(literal)});
                literal.clear();
                // j is just past the closing ']', so both brackets are dropped: 'Total [SUM(a)]
                // pcs' gives 'Total ', the expression SUM(a) and ' pcs', while '[]' gives an empty
                // expression.
                parts.push_back({true, line.substr(i + 1, j - i - 2)});
                i = j;
                continue;
            }
        }
        literal.append(line, i, n);
        i += n;
    }
    if (!literal.empty()) parts.push_back({false, std::move(literal)});
    return parts;
}

} // namespace poshost::report
