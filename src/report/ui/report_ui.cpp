#include "report/ui/report_ui.h"

#include "report/report.h"
#include "report/ui/designer_form.h"
#include "report/ui/preview.h"

#include <QDialog>
#include <QPrintDialog>

namespace poshost::report {

void InstallReportUi()
{
    RMSetPreviewHook([](Report& report, QWidget* parent) {
        PreviewWindow preview(
            report, [&report] { report.PrepareReport(); }, parent);
        preview.exec();
        if (preview.error()) std::rethrow_exception(preview.error());
    });
    RMSetDesignerHook([](Report& report) { RMDesignReport(report); });
    RMSetPrintDialogHook([](QPrinter& printer) {
        QPrintDialog dialog(&printer);
        return dialog.exec() == QDialog::Accepted;
    });
}

} // namespace poshost::report
