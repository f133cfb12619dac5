#include "report/variables.h"

#include "report/text_util.h"

namespace poshost::report {

int TRMVariables::IndexOf(const std::string& name) const
{
    for (size_t i = 0; i < items_.size(); ++i)
        if (SameTextAscii(items_[i].first, name)) return static_cast<int>(i);
    return -1;
}

TRMValue TRMVariables::Get(const std::string& name) const
{
    int i = IndexOf(name);
    return i < 0 ? TRMValue{} : items_[i].second;
}

void TRMVariables::Set(const std::string& name, const TRMValue& value)
{
    int i = IndexOf(name);
    if (i < 0)
        items_.emplace_back(name, value);
    else
        items_[i].second = value;
}

TRMVariables& RMVariables()
{
    static TRMVariables variables;
    return variables;
}

} // namespace poshost::report
