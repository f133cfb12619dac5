/*
 * Prints a report's prepared pages through Qt's printer support. PrintReport takes the default
 * printer and optionally lets the print dialog change it. It then prepares the report and hands
 * the printer to PrintPreparedReport, which paints each prepared page with RenderPage inside one
 * QPainter session and sets the printer's paper size and orientation before each page.
 */
#include "report/ui/printing.h"

#include "platform/codepage.h"
#include "report/render.h"
#include "report/report.h"

#include <QDialog>
#include <QPainter>
#include <QPrintDialog>
#include <QPrinter>
#include <QPrinterInfo>

namespace poshost::report {

bool PrintReport(Report& report)
{
    QPrinterInfo info = QPrinterInfo::defaultPrinter();
    if (info.isNull()) throw ReportError(H("没有可用的打印机"));
    QPrinter printer(info);
    if (report.ShowPrintDialog) {
        QPrintDialog dialog(&printer);
        if (dialog.exec() != QDialog::Accepted) return false;
    }
    report.PrepareReport();
    PrintPreparedReport(report, printer);
    return true;
}

void PrintPreparedReport(const Report& report, QPrinter& printer)
{
    const PreparedReport& prepared = report.Prepared;
    // An empty prepared report returns before the painter starts, so no job is opened on the
    // printer.
    if (prepared.pages.empty()) return;
    // For landscape pages the stored width and height are swapped into the paper size. For
    // example, width 210 and height 297 become a 297 x 210 mm size, together with landscape
    // orientation. Margins are zero so nothing is inset.
    auto setPage = [&](const PreparedPage& page) {
        QPageSize size(QSizeF(page.orientation == PageOrientation::Landscape ? page.height : page.width,
                              page.orientation == PageOrientation::Landscape ? page.width : page.height),
                       QPageSize::Millimeter);
        printer.setPageSize(size);
        printer.setPageOrientation(page.orientation == PageOrientation::Landscape ? QPageLayout::Landscape
                                                                                  : QPageLayout::Portrait);
        printer.setPageMargins(QMarginsF(0, 0, 0, 0), QPageLayout::Millimeter);
    };
    // Full-page mode puts the painter's origin at the paper corner rather than at the printable
    // area, which matches the zero margins set per page.
    printer.setFullPage(true);
    // The first page's layout has to be in place before painter.begin starts the job; later pages
    // set theirs just before newPage.
    setPage(prepared.pages.front());
    QPainter painter;
    if (!painter.begin(&printer)) throw ReportError(H("无法开始打印"));
    for (size_t i = 0; i < prepared.pages.size(); ++i) {
        const auto& page = prepared.pages[i];
        if (i > 0) {
            setPage(page);
            if (!printer.newPage()) {
                // The painter is ended before throwing so the print job is closed on the failure
                // path too.
                painter.end();
                throw ReportError(H("打印失败"));
            }
        }
        // Both resolutions passed are the printer's own, so page units map to device pixels at the
        // same scale horizontally and vertically.
        RenderPage(painter, page, printer.resolution(), printer.resolution());
    }
    if (!painter.end()) throw ReportError(H("打印失败"));
}

} // namespace poshost::report
