#pragma once
// The designer's options, its recent-file list, the store that loads and saves them, and the hooks
// through which the print service extends the designer (menu bar, Save, file dialogs).
#include <QString>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QWidget;

namespace poshost::report {

class Report;
class DesignerWindow;

// Measuring units of the designer (option "Units").
enum DesignerUnits : int { rmuPixels = 0, rmuInches = 1, rmuMillimeters = 2 };

// The designer's own options. Texts are host code page; colours are numbers 0x00BBGGRR.
struct DesignerOptions {
    std::string Language; // empty: the designer's current language
    bool LocalizedPropertyName = true;
    bool AutoOpenLastFile = false;
    bool GridShow = true;
    bool GridAlign = true;
    int GridSize = 4; // screen pixels at 100 % zoom (96 per inch)
    int Units = rmuMillimeters;
    bool EditAfterInsert = false;
    bool BandTitles = true;
    bool ShowDropDownField = true;
    bool UseTableName = true;
    int WorkSpaceColor = 16777215;
    int InspFormColor = 16777215;
    int InspSplitPos = 75;   // inspector: width of the name column
    int InspSplitPos1 = 0;   // inspector: height above the description strip (0: the window's own)
    int FieldsSplitPos = 75; // field list: height of the dataset part

    // The grid step in millimetres (a GridSize below 1 counts as 4).
    double GridStepMM() const;
    bool operator==(const DesignerOptions&) const = default;
};

// Language names the designer offers (host code page); the first is the default.
std::vector<std::string> designerLanguages();

// Recently opened templates (file-system names), most recent first, at most 9.
class RecentFileList {
public:
    static constexpr size_t kMax = 9;
    // Puts the path first, dropping an equal entry further down and the ninth-plus entries.
    void Add(const std::string& path);
    void Remove(const std::string& path);
    void Clear() { files_.clear(); }
    const std::vector<std::string>& Files() const { return files_; }

private:
    std::vector<std::string> files_;
};

// Where the designer keeps its options between runs. Each call gets the designed report, whose
// FileID may choose the place. The designer calls, in this order: LoadLanguage when its window is
// made; LoadRecentFiles and LoadOptions when it is shown; SaveOptions when it closes.
class DesignerSettingsStore {
public:
    virtual ~DesignerSettingsStore() = default;
    // The language to use; `current` is the default.
    virtual std::string LoadLanguage(const Report& report, const std::string& current) = 0;
    // autoOpen and files arrive as false and empty.
    virtual void LoadRecentFiles(const Report& report, bool& autoOpenLastFile, std::vector<std::string>& files) = 0;
    // options arrive with their defaults (and the language already chosen).
    virtual void LoadOptions(const Report& report, DesignerOptions& options) = 0;
    virtual void SaveOptions(const Report& report, const DesignerOptions& options,
                             const std::vector<std::string>& recentFiles) = 0;
};

// Keeps the options in memory for the life of the process, one set per FileID.
class MemoryDesignerSettingsStore : public DesignerSettingsStore {
public:
    std::string LoadLanguage(const Report& report, const std::string& current) override;
    void LoadRecentFiles(const Report& report, bool& autoOpenLastFile, std::vector<std::string>& files) override;
    void LoadOptions(const Report& report, DesignerOptions& options) override;
    void SaveOptions(const Report& report, const DesignerOptions& options,
                     const std::vector<std::string>& recentFiles) override;

private:
    struct Entry {
        DesignerOptions options;
        std::vector<std::string> recent;
    };
    std::map<std::string, Entry> entries_;
};

// Open or save file dialog. Returns the chosen file-system name, or nothing when cancelled.
enum class FileDialogKind { Open, Save };
using FileDialogHandler =
    std::function<std::optional<std::string>(FileDialogKind kind, const QString& caption, const std::string& startDir)>;

// Extension points of the designer (main thread only). Unset members keep the designer's own
// behaviour.
struct DesignerExtensions {
    // Null: a process-wide MemoryDesignerSettingsStore.
    std::shared_ptr<DesignerSettingsStore> SettingsStore;
    // Runs after the designer built its menu bar (add menus, hide the Help menu).
    std::function<void(DesignerWindow& form)> OnCreateMainMenu;
    // Replaces the Save routine (menu, Ctrl+S, the save question); returns whether it saved. The
    // replacement may call DesignerWindow::DefaultFileSave, SaveReportAs and the other routines.
    std::function<bool(DesignerWindow& form)> OnFileSave;
    // Replaces the file dialogs (tests answer them without showing anything).
    FileDialogHandler FileDialog;
};
DesignerExtensions& designerExtensions();

// The settings store in effect.
DesignerSettingsStore& designerSettingsStore();

// Asks for a file name through the hook, or in a file dialog for ".rmf" templates.
std::optional<std::string> askFileName(QWidget* parent, FileDialogKind kind, const QString& caption,
                                       const std::string& startDir);

} // namespace poshost::report
