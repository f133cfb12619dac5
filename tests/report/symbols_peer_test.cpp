// QR codes and barcodes drawn on exported pages decode back to their text (zbarimg from zbar-tools).
#include "platform/codepage.h"
#include "report/report.h"
#include "report_fixture.h"
#include "support/test_support.h"

#include <QProcess>

#include <gtest/gtest.h>

using namespace poshost;
using namespace poshost::report;
namespace rt = poshost::report::test;

namespace {

// Runs zbarimg on an image and returns its decoded output, trimmed of surrounding whitespace. A
// process that does not finish within 30 seconds gives "<timeout>", so the comparison fails
// instead of hanging the test.
std::string zbar(const std::string& file)
{
    QProcess p;
    // Raw bytes: without this zbar guesses a character set for non-ASCII data.
    p.start("zbarimg", {"--quiet", "--raw", "-Sbinary", QString::fromStdString(file)});
    if (!p.waitForFinished(30000)) return "<timeout>";
    return p.readAllStandardOutput().trimmed().toStdString();
}

} // namespace

TEST(Symbols, QRCodeAndBarcodeDecodeBackToTheirText)
{
    platform::setHostCodePage(936);
    globalVariables().Clear();
    // The URL has a non-ASCII character, which must survive the host code page and come out of the
    // QR code as UTF-8.
    globalVariables().Set("_url", Value::text(H("https://example.invalid/票?id=42")));
    poshost::test::TempDir dir;
    Report report;
    Page page;
    page.PaperWidth = 80;
    page.PaperHeight = 0;
    auto& band = rt::AddBand(page, BandType::ReportTitle, 60);
    // A 30 mm square QR code in a 60 mm tall title band, 10 mm from the left edge.
    auto qr = std::make_unique<QRCodeObject>();
    qr->Left = 10;
    qr->Width = qr->Height = 30;
    qr->Memo = {"[_url]"};
    band.Objects.push_back(std::move(qr));
    report.Template.Pages.push_back(std::move(page));

    Page page2;
    page2.PaperWidth = 80;
    page2.PaperHeight = 0;
    auto& band2 = rt::AddBand(page2, BandType::ReportTitle, 30);
    auto bc = std::make_unique<BarCodeObject>();
    bc->Left = 2;
    bc->Width = 70;
    bc->Height = 20;
    // The bracketed part is an expression evaluated at preparation time, so the barcode must
    // encode POS-42.
    bc->Memo = {"POS-[2 * 21]"};
    band2.Objects.push_back(std::move(bc));
    report.Template.Pages.push_back(std::move(page2));

    report.PrepareReport();
    // Each of the two template pages prepares to one page, and the export writes one image file
    // per page, in page order.
    auto files = report.ExportToJPEG(dir.file("sym.jpg"), 2.0, 2.0);
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(zbar(files[0]), "https://example.invalid/票?id=42"); // encoded as UTF-8
    EXPECT_EQ(zbar(files[1]), "POS-42");
}

TEST(Symbols, DataABarcodeCannotHoldIsAnError)
{
    Report report;
    Page page;
    auto& band = rt::AddBand(page, BandType::ReportTitle, 30);
    auto bc = std::make_unique<BarCodeObject>();
    // EAN13 holds only digits, so preparing must fail with ReportError instead of drawing the
    // symbol.
    bc->BarType = "EAN13";
    bc->Memo = {"not digits"};
    band.Objects.push_back(std::move(bc));
    report.Template.Pages.push_back(std::move(page));
    EXPECT_THROW(report.PrepareReport(), ReportError);
}
