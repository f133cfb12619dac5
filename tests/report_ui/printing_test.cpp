// Printing prepared pages, to a PDF printer.
#include "report/report.h"
#include "report/report_fixture.h"
#include "report/ui/printing.h"
#include "support/test_support.h"

#include <QPrinter>

#include <gtest/gtest.h>

using namespace poshost::report;
namespace rt = poshost::report::test;

namespace {

TEST(Printing, PreparedPagesGoToThePrinter)
{
    poshost::test::TempDir dir;
    Report report;
    Page page;
    // A paper width of 58 mm, which the MediaBox check below relies on.
    page.PaperWidth = 58;
    page.PaperHeight = 0;
    rt::AddMemo(rt::AddBand(page, BandType::ReportTitle, 20), "T", 0, 0, 50, 10, "Receipt");
    report.Template.Pages.push_back(std::move(page));
    report.PrepareReport();
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(QString::fromStdString(dir.file("out.pdf")));
    PrintPreparedReport(report, printer);
    std::string pdf = poshost::test::readFile(dir.file("out.pdf"));
    // rfind from position 0 tests that the file starts with the PDF signature.
    EXPECT_EQ(pdf.rfind("%PDF", 0), 0u);
    // 58 mm wide page: 164.4 points.
    EXPECT_NE(pdf.find("/MediaBox [0 0 164"), std::string::npos);
}

} // namespace
