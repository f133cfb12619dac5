#pragma once
// The designer's settings kept in the registry store per FileID, the template menu, and the one call
// that puts every print-service addition into the report designer.
#include "report/ui/designer_options.h"

#include <string>

namespace poshost::report {
class DesignerWindow;
}

namespace poshost::print {

// Root of every settings key of the report designer, below HKEY_CURRENT_USER.
std::string designerRegistryRoot(); // "Software\ZQ SoftWare\Report Machine"
// designerRegistryRoot + "\" + fileId + "\RMReport": the designer's options and recent files of one FileID.
std::string designerSettingsKey(const std::string& fileId);

// Sub-keys of the per-FileID key.
inline constexpr const char* kDesignerFormKey = "Form\\RMDesignerForm";
inline constexpr const char* kInspFormKey = "Form\\TRMInspForm";
inline constexpr const char* kInsFieldsFormKey = "Form\\TRMInsFieldsForm";
inline constexpr const char* kLastOpenFilesKey = "Last Open Files";

// The designer's options and recent-file list, one set per FileID of the designed report, in the
// registry store below HKEY_CURRENT_USER (values are texts: numbers in decimal, switches "0"/"1"; a
// missing value or one that is no whole number reads as its default). Every routine creates the key
// when it is missing, also when only reading. Registry errors are thrown to the designer.
class RegistryDesignerSettingsStore : public report::DesignerSettingsStore {
public:
    // registryPath: the store's file (default: the host's registry store).
    explicit RegistryDesignerSettingsStore(std::string registryPath = {});

    std::string LoadLanguage(const report::Report& report, const std::string& current) override;
    void LoadRecentFiles(const report::Report& report, bool& autoOpenLastFile,
                         std::vector<std::string>& files) override;
    void LoadOptions(const report::Report& report, report::DesignerOptions& options) override;
    void SaveOptions(const report::Report& report, const report::DesignerOptions& options,
                     const std::vector<std::string>& recentFiles) override;

private:
    std::string path_;
};

// Adds the top-level menu "模板市场" (group index 40, after every other menu) with its one item
// "选择模板", which opens the template market; hides the Help menu and its items.
void CreateTemplateMenu(report::DesignerWindow& form);

// Installs the report engine's windows (preview, designer, print dialog) and puts the additions into
// the report designer: the registry settings store, the template menu and the Save that uploads. Call
// once, before a report is shown or designed (main thread).
void InstallDesignerAdditions();

} // namespace poshost::print
