// Preparing templates into pages: receipts on continuous paper, page breaks with headers and page
// numbers, groups with their totals, master and detail data.
#include "platform/codepage.h"
#include "report/report.h"
#include "report_fixture.h"

#include <gtest/gtest.h>

using namespace poshost;
using namespace poshost::report;
using test::AddBand;
using test::AddMemo;
using test::RowsDataset;

namespace {

// Builds an 80 mm wide receipt template with paper height 0; the receipt test expects it to come
// out as one page whose height is the sum of the printed bands plus the margins. It returns the
// same report, so a caller can chain AddDataset.
Report& receipt(Report& report)
{
    Page page;
    page.PaperWidth = 80;
    page.PaperHeight = 0;
    page.MarginLeft = page.MarginRight = 2;
    page.MarginTop = page.MarginBottom = 3;
    // The bracketed name is filled in from the global variable the test sets, so the title reads
    // the order number once for the whole report.
    AddMemo(AddBand(page, BandType::ReportTitle, 8), "Title", 0, 0, 76, 6, H("单号 [_单号]"));
    // A master data band prints once per row of the dataset whose alias it names, stacked below
    // the title.
    auto& data = AddBand(page, BandType::MasterData, 5, H("明细"));
    AddMemo(data, "Name", 0, 0, 40, 5, H("[明细.品名]"));
    // The x position checked later is the memo's left edge plus the page margin (2 + 40 = 42), so
    // right alignment moves the text inside the item, not the item.
    AddMemo(data, "Qty", 40, 0, 16, 5, H("[明细.数量]"))->HAlign = HorizontalAlign::Right;
    // The summary memo sits 1 mm into its band, so its item lands at 3 + 8 + 15 + 1 = 27.
    AddMemo(AddBand(page, BandType::ReportSummary, 6), "Sum", 0, 1, 76, 5,
            H("合计 [SUM(明细.数量)] 共[COUNT()]项 最大[MAX(明细.数量)]"));
    report.Template.Pages.push_back(std::move(page));
    return report;
}

} // namespace

TEST(Prepare, ReceiptOnContinuousPaper)
{
    // The host code page and the global variables are process-wide, so the test sets the ones its
    // expectations depend on before preparing.
    platform::setHostCodePage(936);
    globalVariables().Clear();
    globalVariables().Set(H("_单号"), Value::text("A1"));
    // Quantities are given as text; the summary still sums them as numbers: 2 + 1.5 + 3 = 6.5,
    // with COUNT 3 and MAX 3.
    RowsDataset rows(H("明细"), {{{H("品名"), H("苹果")}, {H("数量"), "2"}},
                                 {{H("品名"), H("梨")}, {H("数量"), "1.5"}},
                                 {{H("品名"), "Tea"}, {H("数量"), "3"}}});
    Report report;
    receipt(report).AddDataset(&rows.ds);
    ASSERT_TRUE(report.PrepareReport());
    ASSERT_EQ(report.Prepared.pages.size(), 1u);
    const auto& page = report.Prepared.pages[0];
    EXPECT_EQ(page.width, 80);
    // Title 8 + three rows of 5 + summary 6, between margins of 3.
    EXPECT_DOUBLE_EQ(page.height, 3 + 8 + 15 + 6 + 3);
    std::vector<std::string> expected = {H("单号 A1"), H("苹果"), "2", H("梨"),
                                         "1.5",        "Tea",     "3", H("合计 6.5 共3项 最大3")};
    EXPECT_EQ(test::PageTexts(page), expected);
    const struct {
        const char* text;
        double x, y;
    } positions[] = {{"单号 A1", 2, 3}, {"苹果", 2, 11}, {"梨", 2, 16},
                     {"1.5", 42, 16},   {"Tea", 2, 21},  {"合计 6.5 共3项 最大3", 2, 27}};
    for (const auto& p : positions) {
        const auto* item = test::FindText(page, H(p.text));
        ASSERT_NE(item, nullptr) << p.text;
        EXPECT_DOUBLE_EQ(item->x, p.x) << p.text;
        EXPECT_DOUBLE_EQ(item->y, p.y) << p.text;
    }
}

TEST(Prepare, EmptyAndMissingDatasetsPrintNoRows)
{
    globalVariables().Clear();
    // A dataset with no rows still prints the title and the summary, with every aggregate
    // evaluating to 0.
    RowsDataset rows(H("明细"));
    Report report;
    receipt(report).AddDataset(&rows.ds);
    report.PrepareReport();
    EXPECT_EQ(test::PageTexts(report.Prepared.pages.at(0)).back(), H("合计 0 共0项 最大0"));

    // Here the master band names a dataset that was never added, so only the title and the summary
    // print, giving two texts.
    Report noData;
    receipt(noData);
    noData.PrepareReport();
    EXPECT_EQ(test::PageTexts(noData.Prepared.pages.at(0)).size(), 2u);
}

TEST(Prepare, RowsBreakOntoPagesWithHeadersAndNumbers)
{
    std::vector<test::Row> data;
    // Row values run from 1 to 200, so the summary expects 200 * 201 / 2 = 20100.
    for (int i = 1; i <= 200; ++i) data.push_back({{"n", std::to_string(i)}});
    RowsDataset rows("rows", data);
    Report report;
    Page page; // A4, margins 10: 277 mm of height
    AddMemo(AddBand(page, BandType::PageHeader, 10), "H", 0, 0, 100, 10, "Header");
    AddMemo(AddBand(page, BandType::MasterData, 6, "rows"), "N", 0, 0, 100, 6, "Row [rows.n]");
    AddMemo(AddBand(page, BandType::PageFooter, 7), "F", 0, 0, 100, 7, "Page [PAGE#] of [TOTALPAGES]");
    AddMemo(AddBand(page, BandType::ReportSummary, 6), "S", 0, 0, 100, 6, "Total [SUM(rows.n)]");
    report.Template.Pages.push_back(std::move(page));
    report.AddDataset(&rows.ds);
    report.PrepareReport();

    // 277 - 10 (header) - 7 (footer) = 260 mm: 43 rows of 6 mm per page.
    const auto& pages = report.Prepared.pages;
    // At 43 rows per page, 200 rows need 5 pages: 4 * 43 = 172 rows, leaving 28 rows and the
    // summary for the last page.
    ASSERT_EQ(pages.size(), 5u);
    int next = 1;
    for (size_t p = 0; p < pages.size(); ++p) {
        auto texts = test::PageTexts(pages[p]);
        EXPECT_EQ(texts.front(), "Header");
        // The footer on every page already shows the final page count, including on pages printed
        // before the last one.
        EXPECT_EQ(texts.back(), "Page " + std::to_string(p + 1) + " of 5");
        const auto* footer = test::FindText(pages[p], texts.back());
        // The footer is pinned to the bottom of the printable area (297 - 10 margin - 7 footer =
        // 280), not placed just after the last row.
        EXPECT_DOUBLE_EQ(footer->y, 297 - 10 - 7);
        for (const auto& t : texts)
            if (t.rfind("Row ", 0) == 0) {
                // Row numbers must continue across pages with none repeated or skipped; next ends
                // at 201 when all 200 are seen once.
                EXPECT_EQ(t, "Row " + std::to_string(next++));
            }
        // No item may cross the bottom margin at 287 mm; the tolerance only absorbs floating-point
        // error.
        for (const auto& item : pages[p].items) EXPECT_LE(item.y + item.h, 297 - 10 + 1e-9);
    }
    EXPECT_EQ(next, 201);
    // A full first page holds the header, 43 rows and the footer.
    EXPECT_EQ(test::PageTexts(pages[0]).size(), 1 + 43 + 1u);
    auto last = test::PageTexts(pages.back());
    // On the last page the summary comes just before the footer, which is always the last text.
    EXPECT_EQ(last[last.size() - 2], "Total 20100");
}

TEST(Prepare, GroupsAndDetailData)
{
    // Group A covers orders 1 and 2, group B covers order 3, so the group header prints twice,
    // each time the kind changes between rows.
    RowsDataset orders("orders", {{{"id", "1"}, {"kind", "A"}, {"amount", "10"}},
                                  {{"id", "2"}, {"kind", "A"}, {"amount", "5"}},
                                  {{"id", "3"}, {"kind", "B"}, {"amount", "7"}}});
    // The detail band has no link to the order, so the whole lines dataset (x, y) prints again
    // under every order.
    RowsDataset lines("lines", {{{"item", "x"}}, {{"item", "y"}}});
    Report report;
    Page page;
    page.PaperHeight = 0;
    auto& gh = AddBand(page, BandType::GroupHeader, 5);
    gh.GroupCondition = "orders.kind";
    AddMemo(gh, "GH", 0, 0, 50, 5, "Kind [orders.kind]");
    // LINE# keeps counting master rows across groups (1, 2, 3) rather than restarting in each
    // group.
    AddMemo(AddBand(page, BandType::MasterData, 5, "orders"), "M", 0, 0, 50, 5, "Order [orders.id] #[LINE#]");
    AddMemo(AddBand(page, BandType::DetailData, 5, "lines"), "D", 0, 0, 50, 5, "- [lines.item]");
    AddMemo(AddBand(page, BandType::DetailFooter, 5), "DF", 0, 0, 50, 5, "lines [COUNT()]");
    // Group sums cover only that group's rows: A is 10 + 5 = 15 and B is 7, while the summary
    // totals all three to 22.
    AddMemo(AddBand(page, BandType::GroupFooter, 5), "GF", 0, 0, 50, 5, "[orders.kind] sum [SUM(orders.amount)]");
    AddMemo(AddBand(page, BandType::ReportSummary, 5), "S", 0, 0, 50, 5, "all [SUM(orders.amount)]");
    report.Template.Pages.push_back(std::move(page));
    report.AddDataset(&orders.ds);
    report.AddDataset(&lines.ds);
    report.PrepareReport();
    std::vector<std::string> expected = {"Kind A", "Order 1 #1", "- x",     "- y",      "lines 2", "Order 2 #2",
                                         "- x",    "- y",        "lines 2", "A sum 15", "Kind B",  "Order 3 #3",
                                         "- x",    "- y",        "lines 2", "B sum 7",  "all 22"};
    EXPECT_EQ(test::PageTexts(report.Prepared.pages.at(0)), expected);
}

TEST(Prepare, StretchedMemoGrowsItsBandAndNewPageAfter)
{
    // The first text is too long for a 15 mm wide memo, so it must wrap onto several lines and
    // make the band taller than 5 mm.
    RowsDataset rows("r", {{{"t", "aaaa bbbb cccc dddd eeee ffff gggg hhhh"}}, {{"t", "x"}}});
    Report report;
    Page page;
    page.MarginTop = 0;
    auto& band = AddBand(page, BandType::MasterData, 5, "r");
    // A new page after each of the two rows gives two pages; the break after the last row must not
    // add an empty third page.
    band.NewPageAfter = true;
    auto* memo = AddMemo(band, "T", 0, 0, 15, 5, "[r.t]");
    memo->Stretched = true;
    report.Template.Pages.push_back(std::move(page));
    report.AddDataset(&rows.ds);
    report.PrepareReport();
    ASSERT_EQ(report.Prepared.pages.size(), 2u); // no empty page after the last row
    const auto& first = report.Prepared.pages[0].items.at(0);
    EXPECT_GT(first.lines.size(), 2u);
    EXPECT_GT(first.h, 5.0);
    std::string joined;
    for (const auto& l : first.lines) joined += l + " ";
    // Joining the wrapped lines with spaces must give back the original text, so wrapping only
    // breaks at the spaces and drops no word.
    EXPECT_EQ(joined, "aaaa bbbb cccc dddd eeee ffff gggg hhhh ");
}
