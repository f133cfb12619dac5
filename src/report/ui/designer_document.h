#pragma once
// What the designer does to a report, without any window: the current page, the selection, the
// editing commands with undo and redo (snapshots of the template), the clipboard, and the file
// routines (new, open, save as) with the current file name, the modified state and the recent files.
#include "report/model.h"
#include "report/ui/designer_options.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace poshost::report {

class Report;

// One selected thing on the current page: an object of a band, or the band itself (Object == -1).
struct SelectionItem {
    int Band = -1;
    int Object = -1;
    bool operator==(const SelectionItem&) const = default;
    bool IsBand() const { return Object < 0; }
};

// Copied objects or bands, kept for the life of the process (paste into another template works).
struct DesignerClipboard {
    std::vector<std::shared_ptr<ReportObject>> Objects;
    std::vector<Band> Bands;
    bool Empty() const { return Objects.empty() && Bands.empty(); }
};

class DesignerDocument {
public:
    // The text of the file name of a template that was never saved.
    static const std::string kUntitled; // "Untitled"

    DesignerDocument(Report& report, DesignerOptions& options);

    Report& report() { return report_; }
    ReportTemplate& Template();
    const DesignerOptions& Options() const { return options_; }

    // ---- pages ----
    int PageIndex() const { return page_; }
    void SetPageIndex(int index);
    Page* CurrentPage(); // null when the template has no pages
    void AddPage();
    void DeleteCurrentPage();

    // ---- selection ----
    const std::vector<SelectionItem>& Selection() const { return selection_; }
    void Select(const std::vector<SelectionItem>& items);
    void ClearSelection() { selection_.clear(); }
    void SelectAll(); // every object of the current page
    ReportObject* ObjectAt(const SelectionItem& item);
    Band* BandAt(int band);
    // The first selected object, or null.
    ReportObject* SelectedObject();
    // The selected band, or the band of the first selected object; -1 when nothing is selected.
    int SelectedBand() const;

    // ---- editing (each is one undo step; all mark the report modified) ----
    // Adds a band of that type below the others on the current page and selects it.
    int InsertBand(BandType type);
    // Adds an object of that kind to a band at the given position (mm, relative to the band; snapped
    // to the grid when grid align is on) and selects it. Returns its index, or -1 without such band.
    int InsertObject(ObjectKind kind, int band, double left, double top);
    // Moves the selected objects (mm); with grid align their new positions are snapped to the grid.
    // Positions never go below 0.
    void MoveSelection(double dx, double dy);
    // Changes the size of the selected objects (mm), snapped like moves; sizes stay at least 0.
    void ResizeSelection(double dw, double dh);
    // Places one object exactly (snapped with grid align); sizes below 0 become 0.
    void SetObjectRect(const SelectionItem& item, double left, double top, double width, double height);
    void SetBandHeight(int band, double height);
    void SetMemo(const SelectionItem& item, const std::vector<std::string>& lines);
    // Deletes the selected objects and bands; false when nothing was selected.
    bool DeleteSelection();
    // Copies the selection to the designer's clipboard; false when nothing was selected.
    bool CopySelection();
    bool CutSelection();
    // Pastes objects into the selected band (or the first band) and bands at the end of the page;
    // pasted things get fresh names and become the selection. False when nothing could be pasted.
    bool Paste();
    static DesignerClipboard& Clipboard();

    // Runs a change of the template as one undo step: a snapshot first, then the change.
    void Change(const std::function<void(ReportTemplate&)>& change);

    // ---- undo / redo ----
    bool CanUndo() const { return !undo_.empty(); }
    bool CanRedo() const { return !redo_.empty(); }
    bool Undo();
    bool Redo();
    void ClearUndo();

    // ---- file state ----
    const std::string& FileName() const { return fileName_; }
    bool IsUntitled() const;
    bool Modified() const { return modified_; }
    void SetModified(bool modified);
    // Called whenever the template, the selection, the file name or the modified state changed.
    std::function<void()> OnChanged;

    RecentFileList& RecentFiles() { return recent_; }

    // A template with one empty page, "Untitled", not modified, no undo.
    void New();
    // Loads a template file (throws ReportError and changes nothing on failure); it becomes the current
    // file, first in the recent files; not modified, no undo.
    void Open(const std::string& path);
    // Writes the template to path (throws on failure); path becomes the current file name and the
    // first recent file; not modified.
    void SaveAs(const std::string& path);
    // Takes the report as it is (a template loaded already) under the given file name.
    void Attach(const std::string& fileName);

    // A name not used by any object or band of the template: prefix + the lowest free number >= 1.
    std::string UniqueName(const std::string& prefix) const;

private:
    struct Snapshot {
        ReportTemplate tpl;
        int page = 0;
    };
    void pushUndo();
    // A template newly made, opened or attached: no selection, no history, unmodified.
    void startedAfresh();
    // One undo step that applies `adjust` to every selected object; nothing when none is left.
    void adjustSelection(const std::function<void(ReportObject&)>& adjust);
    bool stepHistory(std::vector<Snapshot>& from, std::vector<Snapshot>& to);
    void changed();
    void layoutBands();
    void clampPage();
    double snap(double mm) const;

    Report& report_;
    DesignerOptions& options_;
    int page_ = 0;
    std::vector<SelectionItem> selection_;
    std::vector<Snapshot> undo_, redo_;
    std::string fileName_ = kUntitled;
    bool modified_ = false;
    RecentFileList recent_;
};

// Names used for new bands and objects and shown in the designer.
std::string bandTypeName(BandType type);     // e.g. "MasterData"
QString bandTypeCaption(BandType type);      // e.g. "主项数据"
std::string objectKindName(ObjectKind kind); // e.g. "Memo"
QString objectKindCaption(ObjectKind kind);  // e.g. "文本"
std::unique_ptr<ReportObject> createReportObject(ObjectKind kind);

} // namespace poshost::report
