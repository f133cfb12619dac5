/*
 * Forwards each navigation and field request to the matching event handler, with the dataset
 * itself as sender, and fills a fresh local that the handler may set; with no handler set, that
 * local comes back unchanged.
 */
#include "report/dataset.h"

namespace poshost::report {

void UserDataset::First()
{
    if (OnFirst) OnFirst(*this);
}
void UserDataset::Next()
{
    if (OnNext) OnNext(*this);
}
void UserDataset::Prior()
{
    if (OnPrior) OnPrior(*this);
}

bool UserDataset::Eof()
{
    // With no handler the dataset reads as already at its end, so anything walking it sees no row.
    if (!OnCheckEOF) return true;
    bool eof = false;
    OnCheckEOF(*this, eof);
    return eof;
}

Value UserDataset::GetFieldValue(const std::string& fieldName)
{
    Value v;
    if (OnGetFieldValue) OnGetFieldValue(*this, fieldName, v);
    return v;
}

std::string UserDataset::GetFieldDisplayText(const std::string& fieldName)
{
    std::string s;
    if (OnGetFieldDisplayText)
        OnGetFieldDisplayText(*this, fieldName, s);
    else
        s = GetFieldValue(fieldName).asText();
    return s;
}

std::vector<std::string> UserDataset::GetFieldsList()
{
    std::vector<std::string> names;
    if (OnGetFieldsList) OnGetFieldsList(*this, names);
    return names;
}

} // namespace poshost::report
