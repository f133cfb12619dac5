/*
 * Keeps variables as an ordered list of name/value pairs looked up by a linear,
 * ASCII-case-insensitive name search. Set overwrites a found value in place or appends a new pair.
 * globalVariables returns one function-local static list.
 */
#include "report/variables.h"

#include "report/text_util.h"

namespace poshost::report {

int Variables::IndexOf(const std::string& name) const
{
    // The scan stops at the first match, and Set never adds a second entry for a name, so each
    // name appears at most once.
    for (size_t i = 0; i < items_.size(); ++i)
        if (SameTextAscii(items_[i].first, name)) return static_cast<int>(i);
    return -1;
}

Value Variables::Get(const std::string& name) const
{
    int i = IndexOf(name);
    // A missing name gives a default Value, whose kind is Null.
    return i < 0 ? Value{} : items_[i].second;
}

void Variables::Set(const std::string& name, const Value& value)
{
    int i = IndexOf(name);
    if (i < 0)
        items_.emplace_back(name, value);
    else
        items_[i].second = value;
}

Variables& globalVariables()
{
    static Variables variables;
    return variables;
}

} // namespace poshost::report
