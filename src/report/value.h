#pragma once
// A value of the report engine: what expressions, variables and dataset fields hold.
// Texts are bytes in the host code page.
#include <string>

namespace poshost::report {

class Value {
public:
    enum class Kind { Null, Text, Number, Boolean };

    Value() = default;
    static Value text(std::string s);
    static Value number(double d);
    static Value boolean(bool b);

    Kind kind() const { return kind_; }
    bool isNull() const { return kind_ == Kind::Null; }
    bool isText() const { return kind_ == Kind::Text; }
    bool isNumber() const { return kind_ == Kind::Number; }
    bool isBoolean() const { return kind_ == Kind::Boolean; }

    // Text of the value: numbers in general format (at most 15 significant digits, no trailing zeros,
    // exponent form for very large or small magnitudes), booleans "True"/"False", null the empty text.
    std::string asText() const;
    // Number of the value: texts are parsed (blanks around allowed, empty text is 0); throws
    // ReportError (host text) when a text is not a number.
    double asNumber() const;
    // Truth of the value: booleans as they are, numbers non-zero, texts "True"/"1" (ASCII case ignored).
    bool asBoolean() const;

    bool operator==(const Value& other) const;

private:
    Kind kind_ = Kind::Null;
    std::string text_;
    double number_ = 0;
    bool boolean_ = false;
};

// The general number format used for every number shown as text.
std::string FormatGeneralNumber(double d);

} // namespace poshost::report
