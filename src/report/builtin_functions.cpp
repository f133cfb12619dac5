/*
 * Defines the report engine's built-in functions and the date and number formatting they use. Each
 * function is a row of kBuiltins holding its name, category, description, parameter letters and
 * routine. Routines fetch their arguments through arg, which evaluates an argument only when
 * asked, so IIF evaluates just the branch it returns. Rows made by FunctionRow::Aggregate have no
 * routine, and IsAggregateName recognizes them by that. Dates are days counted from 1899-12-30
 * with the time as the fraction, a scheme shared by dateTimeNow, fromDays and formatDateTime. Text
 * functions count host characters, not bytes.
 */
#include "report/expression.h"

#include "platform/codepage.h"
#include "report/report.h"
#include "report/text_util.h"

#include <QDateTime>

#include <cmath>
#include <cstdio>

namespace poshost::report {

namespace {

// Characters of a host text (each a run of bytes).
std::vector<std::string> chars(const std::string& s)
{
    std::vector<std::string> out;
    size_t i = 0;
    while (i < s.size()) {
        // The code page decides each character's byte length, so a two-byte character becomes one
        // element. LENGTH, COPY and POS count in these elements.
        size_t n = platform::hostCharLength(s, i);
        out.push_back(s.substr(i, n));
        i += n;
    }
    return out;
}

// Argument i of a call, evaluated.
Value arg(const FunctionCall& call, size_t i)
{
    // A missing argument raises a ReportError naming the function and the 1-based argument number.
    if (i >= call.Args.size()) throw ReportError(call.Name + H("：缺少第") + std::to_string(i + 1) + H("个参数"));
    // Evaluated anew on every call, so reading the same argument twice evaluates it twice.
    return call.Evaluate(call.Args[i]);
}

Value copyChars(const FunctionCall& call)
{
    auto cs = chars(arg(call, 0).asText());
    // Both numbers are rounded to whole numbers with halves away from zero, so 2.5 becomes 3.
    long start = std::lround(arg(call, 1).asNumber());
    long count = std::lround(arg(call, 2).asNumber());
    // Only the start is clamped, not the count: COPY('abc', 0, 2) gives "ab". A count of zero or
    // less gives "".
    if (start < 1) start = 1;
    std::string r;
    // The loop stops at the end of the text, so an oversized count simply takes the rest.
    for (long i = start - 1; i < static_cast<long>(cs.size()) && i < start - 1 + count; ++i) r += cs[i];
    return Value::text(r);
}

Value position(const FunctionCall& call)
{
    std::string sub = arg(call, 0).asText(), s = arg(call, 1).asText();
    // An empty substring gives 0, not 1.
    if (sub.empty()) return Value::number(0);
    auto cs = chars(s);
    size_t offset = 0;
    for (size_t i = 0; i < cs.size(); ++i) {
        // Bytes are compared only at character starts, so a match beginning inside a multi-byte
        // character is ignored. The result is a character index: 'a' in "中a" gives 2.
        if (s.compare(offset, sub.size(), sub) == 0) return Value::number(static_cast<double>(i + 1));
        offset += cs[i].size();
    }
    return Value::number(0);
}

Value trim(const FunctionCall& call)
{
    std::string s = arg(call, 0).asText();
    // Only space, tab, CR and LF count as blanks. Text made only of these gives "".
    size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return Value::text("");
    size_t e = s.find_last_not_of(" \t\r\n");
    return Value::text(s.substr(b, e - b + 1));
}

Value roundTo(const FunctionCall& call)
{
    double v = arg(call, 0).asNumber();
    double digits = call.Args.size() > 1 ? arg(call, 1).asNumber() : 0;
    // Digits default to 0 and are rounded to a whole number. Negative digits round to tens:
    // ROUND(1234, -2) computes round(12.34)/0.01 = 1200. Halves go away from zero.
    double f = std::pow(10.0, std::lround(digits));
    return Value::number(std::round(v * f) / f);
}

// The engine's functions, one row each: name, category and description (UTF-8), parameter letters,
// and the routine; the aggregates last, computed by their bands.
constexpr FunctionRow kBuiltins[] = {
    {"IIF", "逻辑", "IIF(条件, 值1, 值2)|条件成立时取值1，否则取值2", "BEE",
     [](const FunctionCall& c) { return arg(c, 0).asBoolean() ? arg(c, 1) : arg(c, 2); }},
    {"LENGTH", "字符串", "LENGTH(文本)|文本的字符数", "S",
     [](const FunctionCall& c) { return Value::number(static_cast<double>(chars(arg(c, 0).asText()).size())); }},
    {"COPY", "字符串", "COPY(文本, 起始位置, 字符数)|从起始位置（从1开始，按字符计）取出指定数量的字符", "SNN",
     copyChars},
    {"POS", "字符串", "POS(子串, 文本)|子串在文本中首次出现的位置（按字符计），未找到为0", "SS", position},
    {"UPPERCASE", "字符串", "UPPERCASE(文本)|英文字母转为大写", "S",
     [](const FunctionCall& c) { return Value::text(UpperAscii(arg(c, 0).asText())); }},
    {"LOWERCASE", "字符串", "LOWERCASE(文本)|英文字母转为小写", "S",
     [](const FunctionCall& c) { return Value::text(LowerAscii(arg(c, 0).asText())); }},
    {"TRIM", "字符串", "TRIM(文本)|去掉首尾空白", "S", trim},
    {"STR", "字符串", "STR(数值)|数值转为文本", "N",
     [](const FunctionCall& c) { return Value::text(arg(c, 0).asText()); }},
    {"FORMATFLOAT", "数学", "FORMATFLOAT(格式, 数值)|按格式显示数值，如 FORMATFLOAT('#,##0.00', 1234.5)", "SN",
     [](const FunctionCall& c) { return Value::text(formatFloat(arg(c, 0).asText(), arg(c, 1).asNumber())); }},
    {"ROUND", "数学", "ROUND(数值, 小数位数)|四舍五入到指定小数位", "NN", roundTo},
    {"INT", "数学", "INT(数值)|取整数部分", "N",
     [](const FunctionCall& c) { return Value::number(std::trunc(arg(c, 0).asNumber())); }},
    {"FRAC", "数学", "FRAC(数值)|取小数部分", "N",
     [](const FunctionCall& c) {
         double v = arg(c, 0).asNumber();
         // The sign is kept: FRAC(-1.25) gives -0.25.
         return Value::number(v - std::trunc(v));
     }},
    {"ABS", "数学", "ABS(数值)|绝对值", "N",
     [](const FunctionCall& c) { return Value::number(std::fabs(arg(c, 0).asNumber())); }},
    {"STRTOFLOAT", "数学", "STRTOFLOAT(文本)|文本转为数值", "S",
     [](const FunctionCall& c) { return Value::number(arg(c, 0).asNumber()); }},
    {"DATE", "日期和时间", "DATE|当前日期", "",
     [](const FunctionCall&) { return Value::number(std::floor(dateTimeNow())); }},
    {"TIME", "日期和时间", "TIME|当前时间", "",
     [](const FunctionCall&) {
         double now = dateTimeNow();
         return Value::number(now - std::floor(now));
     }},
    {"NOW", "日期和时间", "NOW|当前日期和时间", "", [](const FunctionCall&) { return Value::number(dateTimeNow()); }},
    {"FORMATDATETIME", "日期和时间",
     "FORMATDATETIME(格式, 日期)|按格式显示日期时间，如 FORMATDATETIME('yyyy-mm-dd hh:nn:ss', NOW)", "SD",
     [](const FunctionCall& c) { return Value::text(formatDateTime(arg(c, 0).asText(), arg(c, 1).asNumber())); }},
    FunctionRow::Aggregate("SUM", "汇总", "SUM(表达式)|数据带各行表达式之和", "E"),
    FunctionRow::Aggregate("COUNT", "汇总", "COUNT()|数据带的行数", ""),
    FunctionRow::Aggregate("AVG", "汇总", "AVG(表达式)|数据带各行表达式的平均值", "E"),
    FunctionRow::Aggregate("MIN", "汇总", "MIN(表达式)|数据带各行表达式的最小值", "E"),
    FunctionRow::Aggregate("MAX", "汇总", "MAX(表达式)|数据带各行表达式的最大值", "E"),
};
// Rejects at compile time any two rows that share a name.
static_assert(DistinctFunctionNames(kBuiltins));

QDateTime fromDays(double days)
{
    // Day 0 is midnight of 1899-12-30, so 1.5 means 1899-12-31 12:00.
    static const QDateTime epoch(QDate(1899, 12, 30), QTime(0, 0));
    // Rounded to the nearest millisecond before it is added to the epoch.
    qint64 ms = std::llround(days * 86400000.0);
    return epoch.addMSecs(ms);
}

std::string pad(int v, int width)
{
    char buf[16];
    // Pads with zeros up to `width` but never cuts, so pad(5, 2) gives "05" and pad(123, 2) gives
    // "123".
    std::snprintf(buf, sizeof buf, "%0*d", width, v);
    return buf;
}

} // namespace

std::shared_ptr<FunctionLibrary> builtinFunctionLibrary()
{
    // Built on the first call; that one instance is shared with every caller.
    static auto lib = std::make_shared<FunctionLibrary>(kBuiltins);
    return lib;
}

// Read from the rows themselves: the library converts its descriptions on first use, and this is asked
// for every call in every expression.
bool IsAggregateName(const std::string& name)
{
    // A row counts as an aggregate when it has no routine. Names are compared ignoring ASCII case,
    // so "sum" matches SUM.
    for (const FunctionRow& row : kBuiltins)
        if (!row.Routine && SameTextAscii(row.Name, name)) return true;
    return false;
}

double dateTimeNow()
{
    static const QDateTime epoch(QDate(1899, 12, 30), QTime(0, 0));
    // Both ends are local times, so the result is whole and fractional local days since the epoch.
    return static_cast<double>(epoch.msecsTo(QDateTime::currentDateTime())) / 86400000.0;
}

std::string formatDateTime(const std::string& format, double dateTime)
{
    QDateTime dt = fromDays(dateTime);
    QDate d = dt.date();
    QTime t = dt.time();
    std::string out;
    bool lastWasHour = false;
    size_t i = 0;
    // Counts the letters equal to `c` (ignoring ASCII case) starting at i. The current letter
    // always matches, so the count is at least 1.
    auto run = [&](char c) {
        size_t n = 0;
        while (i + n < format.size() && (format[i + n] | 0x20) == c) ++n;
        return n;
    };
    while (i < format.size()) {
        size_t cl = platform::hostCharLength(format, i);
        // Multi-byte host characters are copied as they are, so their bytes are never read as
        // format letters.
        if (cl > 1) {
            out.append(format, i, cl);
            i += cl;
            continue;
        }
        char c = static_cast<char>(format[i] | 0x20);
        // Quoted text is copied without its quotes. An unclosed quote copies everything to the end
        // of the format.
        if (format[i] == '\'' || format[i] == '"') {
            char q = format[i];
            size_t e = format.find(q, i + 1);
            if (e == std::string::npos) e = format.size();
            out.append(format, i + 1, e - i - 1);
            i = e + 1;
            continue;
        }
        size_t n = 0;
        if (c == 'y') {
            n = run('y');
            // One or two 'y' give a two-digit year and three or more give four digits: 2024 gives
            // "24" or "2024".
            out += n <= 2 ? pad(d.year() % 100, 2) : pad(d.year(), 4);
            lastWasHour = false;
        } else if (c == 'm') {
            n = run('m');
            // An 'm' run right after an 'h' token means minutes. Literal bytes such as ':' leave
            // the flag unchanged, so "hh:mm" gives minutes while "yyyy-mm" gives the month.
            if (lastWasHour)
                out += n >= 2 ? pad(t.minute(), 2) : std::to_string(t.minute());
            else
                out += n >= 2 ? pad(d.month(), 2) : std::to_string(d.month());
            lastWasHour = false;
        } else if (c == 'd') {
            n = run('d');
            out += n >= 2 ? pad(d.day(), 2) : std::to_string(d.day());
            lastWasHour = false;
        } else if (c == 'h') {
            n = run('h');
            out += n >= 2 ? pad(t.hour(), 2) : std::to_string(t.hour());
            lastWasHour = true;
        } else if (c == 'n') {
            n = run('n');
            out += n >= 2 ? pad(t.minute(), 2) : std::to_string(t.minute());
            lastWasHour = false;
        } else if (c == 's') {
            n = run('s');
            out += n >= 2 ? pad(t.second(), 2) : std::to_string(t.second());
            lastWasHour = false;
        } else if (c == 'z') {
            n = run('z');
            // A run of 'z' shows milliseconds and leaves the hour flag as it was.
            out += n >= 3 ? pad(t.msec(), 3) : std::to_string(t.msec());
        } else {
            // Any other byte is copied literally and advances by one.
            out += format[i];
            n = 1;
        }
        i += n;
    }
    return out;
}

std::string formatFloat(const std::string& fmtAll, double value)
{
    std::string fmt = fmtAll;
    // Sections: positive;negative;zero.
    std::vector<std::string> sections;
    {
        // Splits the format at ';' outside quotes into positive, negative and zero sections.
        size_t start = 0, i = 0;
        char quote = 0;
        for (; i < fmtAll.size(); ++i) {
            char c = fmtAll[i];
            if (quote) {
                if (c == quote) quote = 0;
            } else if (c == '\'' || c == '"') {
                quote = c;
            } else if (c == ';') {
                sections.push_back(fmtAll.substr(start, i - start));
                start = i + 1;
            }
        }
        sections.push_back(fmtAll.substr(start));
    }
    bool negativeSection = false;
    fmt = sections[0];
    // The zero section applies only when a third section exists and is not empty. The negative
    // section needs a non-empty second section. Otherwise the first section is used, and a minus
    // sign is added later.
    if (value == 0 && sections.size() > 2 && !sections[2].empty()) {
        fmt = sections[2];
    } else if (value < 0 && sections.size() > 1 && !sections[1].empty()) {
        fmt = sections[1];
        negativeSection = true;
    }
    // An empty chosen section falls back to the general number form.
    if (fmt.empty()) return FormatGeneralNumber(value);

    std::string prefix, suffix;
    int intZeros = 0, decZeros = 0, decMax = 0;
    bool thousands = false, seenDigit = false, inDecimals = false, done = false;
    char quote = 0;
    for (size_t i = 0; i < fmt.size(); ++i) {
        char c = fmt[i];
        std::string& lit = seenDigit ? suffix : prefix;
        if (quote) {
            if (c == quote)
                quote = 0;
            else
                lit += c;
            continue;
        }
        if (c == '\'' || c == '"') {
            quote = c;
            continue;
        }
        bool placeholder = !done && (c == '0' || c == '#' || c == '.' || c == ',');
        if (placeholder) {
            // Once suffix text has begun, the next placeholder ends the number: it and everything
            // after it become suffix text. "0.00 kg" gives the suffix " kg".
            if (seenDigit && !suffix.empty()) {
                done = true;
                suffix += c;
                continue;
            }
            seenDigit = true;
            if (c == '.') {
                inDecimals = true;
            } else if (c == ',') {
                // A comma anywhere before '.' turns on thousands grouping. Commas after '.' are
                // ignored.
                if (!inDecimals) thousands = true;
            } else if (inDecimals) {
                ++decMax;
                // decMax counts the decimal places and decZeros is the position of the last '0'
                // among them: "0.0#" gives 2 and 1.
                if (c == '0') decZeros = decMax;
            } else if (c == '0') {
                ++intZeros;
            }
        } else {
            lit += c;
        }
    }
    // With no placeholder at all, only the prefix is returned and the value is not shown.
    if (!seenDigit) return prefix;

    // The negative section writes its own sign, so the value is made positive: -5 with "0;(0)"
    // gives "(5)".
    double v = negativeSection ? std::fabs(value) : value;
    bool negative = v < 0;
    v = std::fabs(v);
    char buf[512];
    std::snprintf(buf, sizeof buf, "%.*f", decMax, v);
    std::string s = buf;
    std::string intPart = s, decPart;
    if (auto dot = s.find('.'); dot != std::string::npos) {
        intPart = s.substr(0, dot);
        decPart = s.substr(dot + 1);
    }
    while (static_cast<int>(decPart.size()) > decZeros && !decPart.empty() && decPart.back() == '0') decPart.pop_back();
    // A lone "0" integer part disappears when there is no '0' placeholder: 0.5 with "#.00" gives
    // ".50".
    if (intPart == "0" && intZeros == 0) intPart.clear();
    while (static_cast<int>(intPart.size()) < intZeros) intPart.insert(0, "0");
    // Inserts a comma before every third digit from the right. With "#,##0.00", 1234.5 becomes
    // "1,234.50".
    if (thousands && intPart.size() > 3) {
        std::string grouped;
        int count = 0;
        for (auto it = intPart.rbegin(); it != intPart.rend(); ++it) {
            if (count && count % 3 == 0) grouped.insert(0, ",");
            grouped.insert(0, 1, *it);
            ++count;
        }
        intPart = grouped;
    }
    std::string number = intPart;
    if (!decPart.empty()) number += "." + decPart;
    // When nothing is left, the number is "0".
    if (number.empty()) number = "0";
    bool allZero = number.find_first_of("123456789") == std::string::npos;
    // The minus sign goes only on a result with a non-zero digit, so -0.001 with "0.00" gives
    // "0.00". The sign comes before the prefix.
    return (negative && !allZero ? "-" : "") + prefix + number + suffix;
}

} // namespace poshost::report
