#pragma once
// The report object: a template, the datasets it can walk, the functions it can call, and the
// operations on it (load, save, prepare, preview, design, export). Printing is in report/ui/printing.h.
#include "report/dataset.h"
#include "report/functions.h"
#include "report/model.h"
#include "report/prepared.h"
#include "report/variables.h"

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

class QWidget;

namespace poshost::report {

// An error of the engine (load, prepare, export); what() is the message for the user (host code page).
class ReportError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Receives calls of functions no global library knows. The handler leaves val unchanged for names it
// does not serve; val arrives null. Exceptions it throws end the preparation with that error.
using UserFunctionHandler = std::function<void(const FunctionCall& call, Value& val)>;

// Loads a picture from HTTP for picture objects whose source is rmpsHttp: address and POST data (empty
// data: GET) as host texts; the loader replaces picture (it arrives null). Set by the print service.
using HttpPictureLoader = std::function<void(const std::string& address, const std::string& data, QImage& picture)>;
void setHttpPictureLoader(HttpPictureLoader loader);

// The engine's windows live in the report ui (report/ui, InstallReportUi), which sets them here; the
// engine itself needs no widgets. A hook left unset makes its operation throw std::logic_error.
// The modal preview of a report: prepares the pages once it is shown, throws the preparation's error.
using PreviewHook = std::function<void(class Report& report, QWidget* parent)>;
void setPreviewHook(PreviewHook hook);
// Opens the designer for a report (modal).
using DesignerHook = std::function<void(class Report& report)>;
void setDesignerHook(DesignerHook hook);

class Report {
public:
    Report();
    ~Report();
    Report(const Report&) = delete;
    Report& operator=(const Report&) = delete;

    // Set by the print service, read by the designer additions.
    std::string FileID;
    std::string UserKey;
    std::string ReportDir;

    // Ask in a print dialog before printing (PrintReport, report/ui/printing.h).
    bool ShowPrintDialog = true;
    // Name of the template file last loaded or saved (empty for a new template).
    std::string FileName;

    ReportTemplate Template;
    PreparedReport Prepared; // the prepared pages

    UserFunctionHandler OnUserFunction;
    // Descriptions of the functions served by OnUserFunction, for the designer's expression builder, in
    // the order they were added. Evaluation never reads them.
    std::vector<FunctionDescription> UserFunctionLibrary;
    // Appends a description; no check for duplicates or for the form of the texts.
    void AddUserFunctionDesc(const std::string& name, const std::string& category, const std::string& description,
                             const std::string& paramLetters);

    // Datasets the template may name by alias (not owned; they must outlive the report's use).
    void AddDataset(Dataset* dataset);
    Dataset* FindDataset(const std::string& alias) const;
    const std::vector<Dataset*>& Datasets() const { return datasets_; }

    // File names in this class are file-system names (UTF-8, as platform::pagePath gives them).
    // Template files (".rmf", see docs/template-format.md).
    // LoadFromFile throws ReportError with a clear message for a missing or damaged file and leaves the
    // report's template unchanged then. SaveToFile writes atomically.
    void LoadFromFile(const std::string& fileName);
    void SaveToFile(const std::string& fileName);

    // Builds Prepared from the template and the data. Returns false when the template has no pages.
    // Throws ReportError (or the error of a user function) when an expression fails.
    bool PrepareReport();

    // Opens the modal preview through the preview hook; its pages are prepared once the window is
    // shown. Errors of the preparation close the preview and are thrown from here.
    void ShowReport(QWidget* parent = nullptr);
    // Opens the designer (modal) through the designer hook.
    void DesignReport();

    // Prepared-report files (zlib-compressed pages, see docs/template-format.md), written atomically.
    void SavePreparedReport(const std::string& fileName);
    void LoadPreparedReport(const std::string& fileName);

    // JPEG export of the prepared pages: one picture per page, in the folder of baseName, named after
    // baseName without its extension + the 1-based page number in 4 digits + ".jpg". Scale 1.0 is
    // 96 pixels per inch. Returns the files written.
    std::vector<std::string> ExportToJPEG(const std::string& baseName, double scaleX = 1.0, double scaleY = 1.0);

private:
    static void writeFile(const std::string& fileName, const std::string& bytes);
    std::vector<Dataset*> datasets_;
};

} // namespace poshost::report
