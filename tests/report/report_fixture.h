#pragma once
// A user dataset over rows held in memory, wired through the seven events, and template builders.
#include "report/report.h"

#include <map>
#include <string>
#include <vector>

namespace poshost::report::test {

using Row = std::map<std::string, std::string>;

struct RowsDataset {
    TRMUserDataset ds;
    std::vector<Row> rows;
    int recNo = 0;
    explicit RowsDataset(const std::string& alias, std::vector<Row> r = {});
};

TRMMemoView* AddMemo(TRMBand& band, const std::string& name, double left, double top, double width, double height,
                     const std::string& text);
TRMBand& AddBand(TRMPage& page, TRMBandType type, double height, const std::string& dataset = {});

// The texts of a page's text items, in placement order (lines joined by "\n").
std::vector<std::string> PageTexts(const TRMPreparedPage& page);
const TRMPreparedItem* FindText(const TRMPreparedPage& page, const std::string& text);

} // namespace poshost::report::test
