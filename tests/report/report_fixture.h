#pragma once
// A user dataset over rows held in memory, wired through the seven events, and template builders.
#include "report/report.h"

#include <map>
#include <string>
#include <vector>

namespace poshost::report::test {

using Row = std::map<std::string, std::string>;

struct RowsDataset {
    UserDataset ds;
    std::vector<Row> rows;
    int recNo = 0;
    explicit RowsDataset(const std::string& alias, std::vector<Row> r = {});
};

MemoObject* AddMemo(Band& band, const std::string& name, double left, double top, double width, double height,
                    const std::string& text);
Band& AddBand(Page& page, BandType type, double height, const std::string& dataset = {});

// The texts of a page's text items, in placement order (lines joined by "\n").
std::vector<std::string> PageTexts(const PreparedPage& page);
const PreparedItem* FindText(const PreparedPage& page, const std::string& text);

} // namespace poshost::report::test
