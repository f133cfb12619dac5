#include "report/ui/report_ui.h"

#include "report/report.h"
#include "report/ui/designer_form.h"
#include "report/ui/preview.h"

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
}

} // namespace poshost::report
