/*
 * Implements the engine's tagged Value. The factory functions set the kind and the one matching
 * payload field, and each conversion switches on the kind. Parsing text as a number is strict and
 * throws ReportError quoting the text. Equality needs the same kind first, so a number never
 * equals a text holding the same digits.
 */
#include "report/value.h"

#include "platform/ascii_text.h"
#include "platform/codepage.h"
#include "platform/host_text.h"
#include "platform/sqlite_db.h"
#include "report/report.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace poshost::report {

Value Value::text(std::string s)
{
    Value v;
    v.kind_ = Kind::Text;
    v.text_ = std::move(s);
    return v;
}

Value Value::number(double d)
{
    Value v;
    v.kind_ = Kind::Number;
    v.number_ = d;
    return v;
}

Value Value::boolean(bool b)
{
    Value v;
    v.kind_ = Kind::Boolean;
    v.boolean_ = b;
    return v;
}

std::string FormatGeneralNumber(double d) { return platform::generalFloatText(d); }

std::string Value::asText() const
{
    switch (kind_) {
    case Kind::Null: return {};
    case Kind::Text: return text_;
    case Kind::Number: return FormatGeneralNumber(number_);
    case Kind::Boolean: return boolean_ ? "True" : "False";
    }
    return {};
}

double Value::asNumber() const
{
    switch (kind_) {
    case Kind::Null: return 0;
    case Kind::Number: return number_;
    case Kind::Boolean: return boolean_ ? 1 : 0;
    case Kind::Text: {
        // Surrounding blanks are trimmed first; a text that is empty or all blanks returns 0
        // without parsing.
        size_t b = text_.find_first_not_of(" \t\r\n");
        if (b == std::string::npos) return 0;
        size_t e = text_.find_last_not_of(" \t\r\n");
        std::string t = text_.substr(b, e - b + 1);
        char* end = nullptr;
        double d = std::strtod(t.c_str(), &end);
        // strtod must consume the whole trimmed text, so "12a" stops at 'a' and throws. The extra
        // tests reject forms strtod would take: a lone ".", hexadecimal or hex-float text
        // containing x or p, and texts with no digit at all such as "inf" or "nan". " 12.5 " gives
        // 12.5 and "1e5" gives 100000.
        if (end != t.c_str() + t.size() || t == "." || t.find_first_of("xXpP") != std::string::npos ||
            t.find_first_of("0123456789") == std::string::npos)
            throw ReportError(H("「") + platform::quoteSafeText(text_) + H("」不是有效的数字"));
        return d;
    }
    }
    return 0;
}

bool Value::asBoolean() const
{
    switch (kind_) {
    case Kind::Null: return false;
    case Kind::Boolean: return boolean_;
    case Kind::Number: return number_ != 0;
    // Only "true" in any ASCII case, or exactly "1", is true; " 1", "yes" and "2" are false.
    case Kind::Text: return platform::equalIgnoringAsciiCase(text_, "true") || text_ == "1";
    }
    return false;
}

bool Value::operator==(const Value& other) const
{
    if (kind_ != other.kind_) return false;
    switch (kind_) {
    case Kind::Null: return true;
    case Kind::Text: return text_ == other.text_;
    // Numbers compare with ==, so a NaN value never equals itself.
    case Kind::Number: return number_ == other.number_;
    case Kind::Boolean: return boolean_ == other.boolean_;
    }
    return false;
}

} // namespace poshost::report
