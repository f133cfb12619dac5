#pragma once
// The print form: one per print request. It owns the report, the eight user datasets that the JSON
// data of the request is bound to, and serves the host's own report functions.
#include "report/report.h"

#include <nlohmann/json.hpp>

#include <array>
#include <cstdint>
#include <string>

namespace poshost::print {

// The data handed to Create_userData. Texts are in the host code page.
struct UserData {
    std::string AliasName; // alias of dataset 1 before any array is bound to it
    std::string Data;      // the data text (a JSON object for "JSON")
    std::string DataType;  // "JSON"
};

// Text of a JSON value as reports show it: strings as they are, numbers in the general format
// (15 significant digits), true/false as "True"/"False", null, arrays and objects as "". Host code page.
std::string JsonValueText(const nlohmann::ordered_json& value);
// Text of the member `name` (host code page) of `object`; "" when it is missing or anything fails.
std::string JsonFieldAsString(const nlohmann::ordered_json& object, const std::string& name);

class PrintForm {
public:
    static constexpr int kSlots = 8;

    // Puts every slot in the unbound state, adds the datasets to the report and registers the
    // user functions (FormCreate).
    PrintForm();
    PrintForm(const PrintForm&) = delete;
    PrintForm& operator=(const PrintForm&) = delete;

    // datasets[0] is dataset 1 ("数据表1") ... datasets[7] is dataset 8. Declared before the
    // report, which keeps pointers to them, so that they outlive it.
    std::array<report::UserDataset, kSlots> datasets;
    report::Report report;
    // The print job's id; names the job's folder of QR pictures.
    std::string jobId;

    // Binds a data text to the report: top-level numbers and strings become the report variables
    // "_" + key, the first eight top-level arrays become datasets 1 to 8 named by their keys. Does
    // nothing when the data is empty or the slot is bound already. Throws report::ReportError when the
    // data is not a JSON object, std::out_of_range for a slot outside 1..8. Only "JSON" data is read.
    void Create_userData(int slot, const UserData& data);

    // The report's OnUserFunction handler: computes the host's functions, the same rows whose
    // descriptions the constructor registers (MoneyCn, copy_left, ... INI; names compared ignoring ASCII
    // case), and leaves `val` alone for any other name. Conversion errors are thrown to the engine.
    void handleUserFunction(const report::FunctionCall& call, report::Value& val);

    // Slot state (1-based slot numbers), as the dataset handlers see it.
    int32_t recNo(int slot) const { return slots_.at(size_t(slot - 1)).recNo; }
    const nlohmann::ordered_json& jsonData(int slot) const { return slots_.at(size_t(slot - 1)).data; }
    const std::string& dataType(int slot) const { return slots_.at(size_t(slot - 1)).dataType; }

private:
    struct Slot {
        int32_t recNo = 0;
        nlohmann::ordered_json data = nlohmann::ordered_json::object();
        std::string dataType;
    };

    void wireDataset(int index);
    const nlohmann::ordered_json* rows(int index) const;
    const nlohmann::ordered_json* field(int index, const std::string& fieldName) const;

    std::array<Slot, kSlots> slots_;
};

} // namespace poshost::print
