/*
 * Test helpers for report templates. RowsDataset feeds in-memory rows to the report engine through
 * UserDataset callbacks that move a shared record index; AddBand and AddMemo append template parts
 * with the given geometry; PageTexts and FindText read prepared pages back for assertions. The
 * callbacks capture this, so a RowsDataset must stay in place and outlive any report that holds
 * its ds.
 */
#include "report_fixture.h"

namespace poshost::report::test {

RowsDataset::RowsDataset(const std::string& alias, std::vector<Row> r) : rows(std::move(r))
{
    ds.AliasName = alias;
    // First resets the index to row 0. EOF is reached once the index passes the last row, so an
    // empty row list is at EOF straight away (0 > -1).
    ds.OnFirst = [this](UserDataset&) { recNo = 0; };
    ds.OnNext = [this](UserDataset&) { ++recNo; };
    ds.OnPrior = [this](UserDataset&) { --recNo; };
    ds.OnCheckEOF = [this](UserDataset&, bool& eof) { eof = recNo > static_cast<int>(rows.size()) - 1; };
    ds.OnGetFieldValue = [this](UserDataset&, const std::string& field, Value& value) {
        // An index outside the rows, or a field missing from the current row, leaves value as the
        // caller passed it.
        if (recNo < 0 || recNo >= static_cast<int>(rows.size())) return;
        auto it = rows[recNo].find(field);
        if (it != rows[recNo].end()) value = Value::text(it->second);
    };
    // Field names come from the first row only, in the map's sorted key order; an empty dataset
    // reports no fields.
    ds.OnGetFieldsList = [this](UserDataset&, std::vector<std::string>& names) {
        if (!rows.empty())
            for (const auto& [k, v] : rows[0]) names.push_back(k);
    };
}

// Returns a raw pointer to the memo, which the band owns; it stays valid while the memo remains in
// the band's object list.
MemoObject* AddMemo(Band& band, const std::string& name, double left, double top, double width, double height,
                    const std::string& text)
{
    auto m = std::make_unique<MemoObject>();
    m->Name = name;
    m->Left = left;
    m->Top = top;
    m->Width = width;
    m->Height = height;
    m->Memo = {text};
    auto* raw = m.get();
    band.Objects.push_back(std::move(m));
    return raw;
}

Band& AddBand(Page& page, BandType type, double height, const std::string& dataset)
{
    Band b;
    b.Type = type;
    // The name numbers bands by their position on the page, so the first band is Band1.
    b.Name = "Band" + std::to_string(page.Bands.size() + 1);
    b.Height = height;
    b.DataSet = dataset;
    page.Bands.push_back(std::move(b));
    return page.Bands.back();
}

std::vector<std::string> PageTexts(const PreparedPage& page)
{
    std::vector<std::string> out;
    for (const auto& it : page.items) {
        if (it.kind != PreparedItem::Kind::Text) continue;
        std::string s;
        // The lines of a multi-line item are joined with "\n", without a leading separator.
        for (size_t i = 0; i < it.lines.size(); ++i) s += (i ? "\n" : "") + it.lines[i];
        out.push_back(s);
    }
    return out;
}

const PreparedItem* FindText(const PreparedPage& page, const std::string& text)
{
    for (const auto& it : page.items)
        if (it.kind == PreparedItem::Kind::Text && it.lines.size() == 1 && it.lines[0] == text) return &it;
    return nullptr;
}

} // namespace poshost::report::test
