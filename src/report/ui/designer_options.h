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

class TRMReport;
class TRMDesignerForm;

// Measuring units of the designer (option "Units").
enum TRMUnits : int { rmuPixels = 0, rmuInches = 1, rmuMillimeters = 2 };

// The designer's own options. Texts are host code page; colours are numbers 0x00BBGGRR.
struct TRMDesignerOptions {
    std::string Language;  // empty: the designer's current language
    bool LocalizedPropertyName = true;
    bool AutoOpenLastFile = false;
    bool GridShow = true;
    bool GridAlign = true;
    int GridSize = 4;  // screen pixels at 100 % zoom (96 per inch)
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
    bool operator==(const TRMDesignerOptions&) const = default;
};

// Language names the designer offers (host code page); the first is the default.
std::vector<std::string> RMDesignerLanguages();

// Recently opened templates (file-system names), most recent first, at most 9.
class TRMRecentFiles {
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
class TRMDesignerSettingsStore {
public:
    virtual ~TRMDesignerSettingsStore() = default;
    // The language to use; `current` is the default.
    virtual std::string LoadLanguage(const TRMReport& report, const std::string& current) = 0;
    // autoOpen and files arrive as false and empty.
    virtual void LoadRecentFiles(const TRMReport& report, bool& autoOpenLastFile,
                                 std::vector<std::string>& files) = 0;
    // options arrive with their defaults (and the language already chosen).
    virtual void LoadOptions(const TRMReport& report, TRMDesignerOptions& options) = 0;
    virtual void SaveOptions(const TRMReport& report, const TRMDesignerOptions& options,
                             const std::vector<std::string>& recentFiles) = 0;
};

// Keeps the options in memory for the life of the process, one set per FileID.
class TRMMemoryDesignerSettingsStore : public TRMDesignerSettingsStore {
public:
    std::string LoadLanguage(const TRMReport& report, const std::string& current) override;
    void LoadRecentFiles(const TRMReport& report, bool& autoOpenLastFile, std::vector<std::string>& files) override;
    void LoadOptions(const TRMReport& report, TRMDesignerOptions& options) override;
    void SaveOptions(const TRMReport& report, const TRMDesignerOptions& options,
                     const std::vector<std::string>& recentFiles) override;

private:
    struct Entry {
        TRMDesignerOptions options;
        std::vector<std::string> recent;
    };
    std::map<std::string, Entry> entries_;
};

// Open or save file dialog. Returns the chosen file-system name, or nothing when cancelled.
enum class TRMFileDialogKind { Open, Save };
using TRMFileDialogHandler = std::function<std::optional<std::string>(
    TRMFileDialogKind kind, const QString& caption, const std::string& startDir)>;

// Extension points of the designer (main thread only). Unset members keep the designer's own
// behaviour.
struct TRMDesignerHooks {
    // Null: a process-wide TRMMemoryDesignerSettingsStore.
    std::shared_ptr<TRMDesignerSettingsStore> SettingsStore;
    // Runs after the designer built its menu bar (add menus, hide the Help menu).
    std::function<void(TRMDesignerForm& form)> OnCreateMainMenu;
    // Replaces the Save routine (menu, Ctrl+S, the save question); returns whether it saved. The
    // replacement may call TRMDesignerForm::DefaultFileSave, SaveReportAs and the other routines.
    std::function<bool(TRMDesignerForm& form)> OnFileSave;
    // Replaces the file dialogs (tests answer them without showing anything).
    TRMFileDialogHandler FileDialog;
};
TRMDesignerHooks& RMDesignerHooks();

// The settings store in effect.
TRMDesignerSettingsStore& RMDesignerSettingsStore();

// Asks for a file name through the hook, or in a file dialog for ".rmf" templates.
std::optional<std::string> RMAskFileName(QWidget* parent, TRMFileDialogKind kind, const QString& caption,
                                         const std::string& startDir);

} // namespace poshost::report
