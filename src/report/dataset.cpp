#include "report/dataset.h"

namespace poshost::report {

void TRMUserDataset::First() { if (OnFirst) OnFirst(*this); }
void TRMUserDataset::Next() { if (OnNext) OnNext(*this); }
void TRMUserDataset::Prior() { if (OnPrior) OnPrior(*this); }

bool TRMUserDataset::Eof()
{
    if (!OnCheckEOF) return true;
    bool eof = false;
    OnCheckEOF(*this, eof);
    return eof;
}

TRMValue TRMUserDataset::GetFieldValue(const std::string& fieldName)
{
    TRMValue v;
    if (OnGetFieldValue) OnGetFieldValue(*this, fieldName, v);
    return v;
}

std::string TRMUserDataset::GetFieldDisplayText(const std::string& fieldName)
{
    std::string s;
    if (OnGetFieldDisplayText)
        OnGetFieldDisplayText(*this, fieldName, s);
    else
        s = GetFieldValue(fieldName).asText();
    return s;
}

std::vector<std::string> TRMUserDataset::GetFieldsList()
{
    std::vector<std::string> names;
    if (OnGetFieldsList) OnGetFieldsList(*this, names);
    return names;
}

} // namespace poshost::report
