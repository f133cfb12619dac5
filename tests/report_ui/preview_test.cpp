// The modal preview: pages prepared after the window opens, navigation, find, and errors of the
// preparation thrown from ShowReport.
#include "report/report.h"
#include "report/report_fixture.h"
#include "report/ui/preview.h"
#include "report/ui/report_ui.h"

#include <QApplication>
#include <QTimer>

#include <gtest/gtest.h>

using namespace poshost::report;
namespace rt = poshost::report::test;

namespace {

// Runs `check` on the preview once it is open and has pages (or after a while), then closes it.
void whenPreviewOpen(std::function<void(PreviewWindow&)> check)
{
    // Polls every 20 ms, since ShowReport blocks in the modal preview and the check can only run
    // from the event loop.
    auto* timer = new QTimer;
    // Held through a shared pointer because the lambda captures by value, yet all its calls must
    // count against one shared counter.
    auto started = std::make_shared<int>(0);
    QObject::connect(timer, &QTimer::timeout, [=] {
        auto* form = qobject_cast<PreviewWindow*>(QApplication::activeModalWidget());
        if (!form) return;
        // Waits up to 50 ticks, about one second, for pages; after that the check runs even on an
        // empty preview.
        if (form->pageCount() == 0 && ++*started < 50) return;
        timer->stop();
        // The timer stops first so the check runs only once, and is freed from the event loop
        // after its slot returns.
        timer->deleteLater();
        check(*form);
        // Closing the preview lets ShowReport return.
        form->reject();
    });
    timer->start(20);
}

} // namespace

TEST(Preview, PreparesAfterOpeningAndNavigates)
{
    InstallReportUi();
    std::vector<rt::Row> data;
    // 100 rows in a 10 mm band fill four pages.
    for (int i = 1; i <= 100; ++i) data.push_back({{"n", std::to_string(i)}});
    rt::RowsDataset rows("rows", data);
    Report report;
    Page page;
    rt::AddMemo(rt::AddBand(page, BandType::MasterData, 10, "rows"), "N", 0, 0, 50, 10, "Row [rows.n]");
    report.Template.Pages.push_back(std::move(page));
    report.AddDataset(&rows.ds);
    bool checked = false;
    whenPreviewOpen([&](PreviewWindow& form) {
        checked = true;
        EXPECT_EQ(form.pageCount(), 4);
        // Page numbers are zero-based and clamped: asking for page 10 of four pages shows the
        // last, index 3.
        form.showPage(10);
        EXPECT_EQ(form.currentPage(), 3);
        form.showPage(0);
        // Find searches from the shown page and moves to the page holding the text.
        EXPECT_TRUE(form.find("Row 60"));
        EXPECT_EQ(form.currentPage(), 2);
        EXPECT_FALSE(form.find("no such text"));
        form.setZoom(2.0);
        EXPECT_EQ(form.zoom(), 2.0);
    });
    // Blocks until the callback above closes the preview.
    report.ShowReport();
    EXPECT_TRUE(checked);
    EXPECT_EQ(report.Prepared.pages.size(), 4u);
}

TEST(Preview, PreparationErrorsCloseThePreviewAndAreThrown)
{
    InstallReportUi();
    Report report;
    Page page;
    rt::AddMemo(rt::AddBand(page, BandType::ReportTitle, 10), "N", 0, 0, 50, 10, "[Boom(1)]");
    report.Template.Pages.push_back(std::move(page));
    // The error is thrown while the memo's expression is evaluated during preparation.
    report.OnUserFunction = [](const FunctionCall&, Value&) { throw ReportError("boom"); };
    // The preview closes and the preparation error comes out of ShowReport.
    EXPECT_THROW(report.ShowReport(), ReportError);
}
