#pragma once
// The report designer window: menu bar, toolbars, page tabs, the work space, the object inspector
// and the field list, run modally on one report. The print service extends it through
// designerExtensions() (menu bar, Save, settings store, file dialogs) and the public routines below.
#include "report/ui/designer_document.h"
#include "report/ui/designer_options.h"

#include <QDialog>

#include <memory>
#include <string>

class QAction;
class QLabel;
class QListWidget;
class QMenu;
class QMenuBar;
class QSplitter;
class QTabBar;
class QVBoxLayout;
class QTableWidget;
class QScrollArea;

namespace poshost::report {

class DesignerPageView;
class Report;

class DesignerWindow : public QDialog {
    Q_OBJECT
public:
    // Group indexes of the top-level menus; menus are ordered by them (equal ones by creation).
    static constexpr int kFileGroup = 1;
    static constexpr int kEditGroup = 2;
    static constexpr int kFindGroup = 20;
    static constexpr int kToolsGroup = 21;
    static constexpr int kHelpGroup = 40;

    explicit DesignerWindow(Report& report, QWidget* parent = nullptr);
    ~DesignerWindow() override;

    Report& report() { return report_; }
    DesignerDocument& Document() { return *doc_; }
    DesignerOptions& Options() { return options_; }
    // Applies changed options to the windows (grid, colours, inspector names, ...).
    void ApplyOptions();
    DesignerPageView* PageView() { return pageView_; }

    // ---- menu bar ----
    QMenuBar* MenuBar() { return menuBar_; }
    // Adds a top-level menu after every menu whose group index is not higher.
    QMenu* AddTopLevelMenu(const QString& caption, int groupIndex, const QString& objectName);
    static int GroupIndex(const QMenu* menu);
    QMenu* FileMenu() { return fileMenu_; }
    QMenu* EditMenu() { return editMenu_; }
    QMenu* FindMenu() { return findMenu_; }
    QMenu* ToolsMenu() { return toolsMenu_; }
    QMenu* HelpMenu() { return helpMenu_; }

    // ---- file routines ----
    // The designer's current file name (file-system name), "Untitled" for a template never saved.
    std::string CurrentFileName() const { return doc_->FileName(); }
    bool Modified() const { return doc_->Modified(); }
    // Save (menu, Ctrl+S, the save question): the hook's routine when set, else DefaultFileSave.
    // On success the undo and redo lists are cleared.
    bool FileSave();
    // Saves under the current name, or asks for one when the template is untitled.
    bool DefaultFileSave();
    // Asks for a name and saves there.
    bool FileSaveAs();
    // Saves the report to path, makes it the current file name, first in the recent files, and clears
    // the modified state. Shows the error and returns false when the file cannot be written.
    bool SaveReportAs(const std::string& path);
    // Opens a template without asking about unsaved changes; shows the error and returns false
    // when it cannot be loaded.
    bool OpenFile(const std::string& path);
    // Menu routines: ask whether to save changes first.
    void FileNew();
    void FileOpen();
    void FilePreview();
    // Asks whether to save the changes (when modified); false: the caller stops.
    bool CheckSaveChanges();
    void RefreshRecentMenu();

    // ---- editing helpers ----
    // Puts "[alias.field]" (or "[field]" without the table name, or for variables) into the selected
    // memo, or into a new memo of the selected band. Texts are host code page.
    void InsertField(const std::string& alias, const std::string& field);
    // Opens the memo editor of an object.
    void EditObject(const SelectionItem& item);
    // Finds the next object whose text holds `text` (from the start, or after the selection) and
    // selects it; false when there is none.
    bool FindText(const QString& text, bool fromStart);
    // The expression builder; an accepted expression goes into the selected memo as "[expression]".
    void ShowExpressionBuilder();
    void ShowOptions();

    // Writes the options and recent files to the settings store (done when the designer closes).
    void SaveDesignerSettings();

public slots:
    void reject() override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    bool AppendToSelectedMemo(const std::string& text);
    void buildMenus();
    void buildToolBars(QVBoxLayout* layout);
    void buildTools();
    void refresh();
    void scheduleInspector();
    void refreshInspector();
    void refreshTabs();
    void refreshDatasets();
    void refreshFields();
    void loadOnShow();
    QAction* action(QMenu* menu, const QString& caption, const QString& objectName, const QKeySequence& key,
                    std::function<void()> run);

    Report& report_;
    DesignerOptions options_;
    std::unique_ptr<DesignerDocument> doc_;
    bool shown_ = false;
    bool inspectorQueued_ = false;
    bool updatingInspector_ = false;
    QString lastFind_;

    QMenuBar* menuBar_ = nullptr;
    QMenu* fileMenu_ = nullptr;
    QMenu* editMenu_ = nullptr;
    QMenu* findMenu_ = nullptr;
    QMenu* toolsMenu_ = nullptr;
    QMenu* helpMenu_ = nullptr;
    QMenu* recentAnchor_ = nullptr;
    QAction* recentSeparator_ = nullptr;
    std::vector<QAction*> recentActions_;
    QAction* undoAction_ = nullptr;
    QAction* redoAction_ = nullptr;

    DesignerPageView* pageView_ = nullptr;
    QScrollArea* workspace_ = nullptr;
    QTabBar* tabs_ = nullptr;
    QTableWidget* inspector_ = nullptr;
    QListWidget* datasets_ = nullptr;
    QListWidget* fields_ = nullptr;
    QSplitter* mainSplit_ = nullptr;
    QSplitter* toolSplit_ = nullptr;
    QSplitter* fieldsSplit_ = nullptr;
    QLabel* status_ = nullptr;
};

// Opens the designer on a report and returns when it is closed.
void designReport(Report& report);

} // namespace poshost::report
