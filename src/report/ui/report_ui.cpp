/*
 * Connects the report engine to its Qt windows. It installs hooks that open a modal preview window
 * and the designer, and loads Qt's Chinese catalogue once.
 */
#include "report/ui/report_ui.h"

#include "report/report.h"
#include "report/ui/designer_form.h"
#include "report/ui/preview.h"

#include "platform/log.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

namespace poshost::report {

void LoadQtChineseTranslations()
{
    // The flag is set only once an application object exists, so a call made before
    // QCoreApplication is created leaves the load for a later call.
    static bool done = false;
    if (done || !QCoreApplication::instance()) return;
    done = true;
    const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    // Parenting to the application keeps the translator alive as long as the app; when loading
    // fails it is deleted at once instead.
    auto* translator = new QTranslator(QCoreApplication::instance());
    if (translator->load(QStringLiteral("qtbase_zh_CN"), folder)) {
        QCoreApplication::installTranslator(translator);
    } else {
        delete translator;
        platform::logLine("report designer", "Qt's Chinese translations (qtbase_zh_CN.qm) not found in " +
                                                 folder.toStdString() + ": standard buttons and dialogs stay English");
    }
}

void InstallReportUi()
{
    LoadQtChineseTranslations();
    setPreviewHook([](Report& report, QWidget* parent) {
        // The prepare callback captures the report by reference, and both the report and the
        // window live through this call.
        PreviewWindow preview(
            report, [&report] { report.PrepareReport(); }, parent);
        preview.exec();
        // The window keeps an error thrown by prepare; it is rethrown here after the modal loop
        // ends, so the hook's caller receives it.
        if (preview.error()) std::rethrow_exception(preview.error());
    });
    setDesignerHook([](Report& report) { designReport(report); });
}

} // namespace poshost::report
