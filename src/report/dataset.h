#pragma once
// Datasets the engine walks row by row. A data band names its dataset by alias; the report finds the
// dataset among those added to it (Report::AddDataset).
#include "report/value.h"

#include <functional>
#include <string>
#include <vector>

namespace poshost::report {

class Dataset {
public:
    virtual ~Dataset() = default;

    std::string AliasName;
    // Shown in the designer's data list; hidden datasets can still be used by name.
    bool Visible = true;

    virtual void First() = 0;
    virtual void Next() = 0;
    virtual void Prior() = 0;
    virtual bool Eof() = 0;
    // The field's value; a field the dataset does not deliver reads as a null value.
    virtual Value GetFieldValue(const std::string& fieldName) = 0;
    virtual std::string GetFieldDisplayText(const std::string& fieldName) = 0;
    virtual std::vector<std::string> GetFieldsList() = 0;
};

// A dataset whose rows and fields come from its owner's event handlers. An unset event does nothing
// (an unset OnCheckEOF reports the end at once).
class UserDataset : public Dataset {
public:
    std::function<void(UserDataset& sender)> OnFirst;
    std::function<void(UserDataset& sender)> OnNext;
    std::function<void(UserDataset& sender)> OnPrior;
    // aEOF arrives false; the handler sets it.
    std::function<void(UserDataset& sender, bool& aEOF)> OnCheckEOF;
    // FieldValue arrives null; a handler that cannot answer leaves it as it is.
    std::function<void(UserDataset& dataset, const std::string& fieldName, Value& fieldValue)> OnGetFieldValue;
    // FieldValue arrives empty (host code page text).
    std::function<void(UserDataset& dataset, const std::string& fieldName, std::string& fieldValue)>
        OnGetFieldDisplayText;
    // Appends field names; the list arrives empty.
    std::function<void(UserDataset& dataset, std::vector<std::string>& fieldNames)> OnGetFieldsList;

    void First() override;
    void Next() override;
    void Prior() override;
    bool Eof() override;
    Value GetFieldValue(const std::string& fieldName) override;
    std::string GetFieldDisplayText(const std::string& fieldName) override;
    std::vector<std::string> GetFieldsList() override;
};

} // namespace poshost::report
