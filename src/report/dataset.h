#pragma once
// Datasets the engine walks row by row. A data band names its dataset by alias; the report finds the
// dataset among those added to it (TRMReport::AddDataset).
#include "report/value.h"

#include <functional>
#include <string>
#include <vector>

namespace poshost::report {

class TRMDataset {
public:
    virtual ~TRMDataset() = default;

    std::string AliasName;
    // Shown in the designer's data list; hidden datasets can still be used by name.
    bool Visible = true;

    virtual void First() = 0;
    virtual void Next() = 0;
    virtual void Prior() = 0;
    virtual bool Eof() = 0;
    // The field's value; a field the dataset does not deliver reads as a null value.
    virtual TRMValue GetFieldValue(const std::string& fieldName) = 0;
    virtual std::string GetFieldDisplayText(const std::string& fieldName) = 0;
    virtual std::vector<std::string> GetFieldsList() = 0;
};

// A dataset whose rows and fields come from its owner's event handlers. An unset event does nothing
// (an unset OnCheckEOF reports the end at once).
class TRMUserDataset : public TRMDataset {
public:
    std::function<void(TRMUserDataset& sender)> OnFirst;
    std::function<void(TRMUserDataset& sender)> OnNext;
    std::function<void(TRMUserDataset& sender)> OnPrior;
    // aEOF arrives false; the handler sets it.
    std::function<void(TRMUserDataset& sender, bool& aEOF)> OnCheckEOF;
    // FieldValue arrives null; a handler that cannot answer leaves it as it is.
    std::function<void(TRMUserDataset& dataset, const std::string& fieldName, TRMValue& fieldValue)>
        OnGetFieldValue;
    // FieldValue arrives empty (host code page text).
    std::function<void(TRMUserDataset& dataset, const std::string& fieldName, std::string& fieldValue)>
        OnGetFieldDisplayText;
    // Appends field names; the list arrives empty.
    std::function<void(TRMUserDataset& dataset, std::vector<std::string>& fieldNames)> OnGetFieldsList;

    void First() override;
    void Next() override;
    void Prior() override;
    bool Eof() override;
    TRMValue GetFieldValue(const std::string& fieldName) override;
    std::string GetFieldDisplayText(const std::string& fieldName) override;
    std::vector<std::string> GetFieldsList() override;
};

} // namespace poshost::report
