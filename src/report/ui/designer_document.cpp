/*
 * Edits the template of a Report in place for the designer. Each editing command first calls
 * pushUndo, which stores a full copy of the template and the page index, then changes the template
 * and calls changed() to fire OnChanged. The selection holds band and object indexes into the
 * current page, so every use checks them again through BandAt and ObjectAt, and any change of page
 * or history clears it. New, Open and Attach end in startedAfresh, which drops the history and the
 * modified flag. One clipboard is shared by all documents.
 */
#include "report/ui/designer_document.h"

#include "report/report.h"
#include "report/text_util.h"

#include <algorithm>
#include <cmath>
#include <set>

namespace poshost::report {

// IsUntitled compares against this text ignoring ASCII case.
const std::string DesignerDocument::kUntitled = "Untitled";

namespace {
// Once more snapshots than this are held, the oldest is dropped, so undo reaches back at most this
// many steps.
constexpr size_t kUndoLimit = 100;
constexpr double kBandGap = 4; // mm between bands in the page view
} // namespace

// Unnamed enum values fall back to "Band", so UniqueName still gets a prefix.
std::string bandTypeName(BandType type)
{
    switch (type) {
    case BandType::ReportTitle: return "ReportTitle";
    case BandType::PageHeader: return "PageHeader";
    case BandType::MasterHeader: return "MasterHeader";
    case BandType::GroupHeader: return "GroupHeader";
    case BandType::MasterData: return "MasterData";
    case BandType::DetailHeader: return "DetailHeader";
    case BandType::DetailData: return "DetailData";
    case BandType::DetailFooter: return "DetailFooter";
    case BandType::GroupFooter: return "GroupFooter";
    case BandType::MasterFooter: return "MasterFooter";
    case BandType::ReportSummary: return "ReportSummary";
    case BandType::PageFooter: return "PageFooter";
    }
    return "Band";
}

QString bandTypeCaption(BandType type)
{
    switch (type) {
    case BandType::ReportTitle: return QStringLiteral("报表标题");
    case BandType::PageHeader: return QStringLiteral("页头");
    case BandType::MasterHeader: return QStringLiteral("主项头");
    case BandType::GroupHeader: return QStringLiteral("分组头");
    case BandType::MasterData: return QStringLiteral("主项数据");
    case BandType::DetailHeader: return QStringLiteral("明细头");
    case BandType::DetailData: return QStringLiteral("明细数据");
    case BandType::DetailFooter: return QStringLiteral("明细脚");
    case BandType::GroupFooter: return QStringLiteral("分组脚");
    case BandType::MasterFooter: return QStringLiteral("主项脚");
    case BandType::ReportSummary: return QStringLiteral("报表合计");
    case BandType::PageFooter: return QStringLiteral("页脚");
    }
    return {};
}

std::string objectKindName(ObjectKind kind)
{
    switch (kind) {
    case ObjectKind::Memo: return "Memo";
    case ObjectKind::Picture: return "Picture";
    case ObjectKind::Line: return "Line";
    case ObjectKind::BarCode: return "BarCode";
    case ObjectKind::QRCode: return "QRCode";
    case ObjectKind::CheckBox: return "CheckBox";
    }
    return "View";
}

QString objectKindCaption(ObjectKind kind)
{
    switch (kind) {
    case ObjectKind::Memo: return QStringLiteral("文本");
    case ObjectKind::Picture: return QStringLiteral("图片");
    case ObjectKind::Line: return QStringLiteral("线条");
    case ObjectKind::BarCode: return QStringLiteral("条形码");
    case ObjectKind::QRCode: return QStringLiteral("二维码");
    case ObjectKind::CheckBox: return QStringLiteral("复选框");
    }
    return {};
}

// Any kind outside the switch gets a memo object, so the caller never receives null.
std::unique_ptr<ReportObject> createReportObject(ObjectKind kind)
{
    switch (kind) {
    case ObjectKind::Memo: return std::make_unique<MemoObject>();
    case ObjectKind::Picture: return std::make_unique<PictureObject>();
    case ObjectKind::Line: return std::make_unique<LineObject>();
    case ObjectKind::BarCode: return std::make_unique<BarCodeObject>();
    case ObjectKind::QRCode: return std::make_unique<QRCodeObject>();
    case ObjectKind::CheckBox: return std::make_unique<CheckBoxObject>();
    }
    return std::make_unique<MemoObject>();
}

DesignerDocument::DesignerDocument(Report& report, DesignerOptions& options) : report_(report), options_(options) {}

ReportTemplate& DesignerDocument::Template() { return report_.Template; }

void DesignerDocument::changed()
{
    if (OnChanged) OnChanged();
}

// With no pages, page_ ends at 0, yet CurrentPage() still returns null.
void DesignerDocument::clampPage()
{
    const int n = static_cast<int>(Template().Pages.size());
    if (page_ >= n) page_ = n - 1;
    if (page_ < 0) page_ = 0;
}

// Not an undo step. The selection is cleared because its indexes belong to the page that was shown
// before.
void DesignerDocument::SetPageIndex(int index)
{
    if (index == page_) return;
    page_ = index;
    clampPage();
    selection_.clear();
    changed();
}

Page* DesignerDocument::CurrentPage()
{
    auto& pages = Template().Pages;
    if (page_ < 0 || page_ >= static_cast<int>(pages.size())) return nullptr;
    return &pages[size_t(page_)];
}

// The name takes the lowest free number, such as "Page2" when "Page1" exists, and the new page
// becomes current.
void DesignerDocument::AddPage()
{
    pushUndo();
    Page page;
    page.Name = UniqueName("Page");
    Template().Pages.push_back(std::move(page));
    page_ = static_cast<int>(Template().Pages.size()) - 1;
    selection_.clear();
    changed();
}

// At least one page is always kept. After the last page is erased, clampPage moves to the new last
// page.
void DesignerDocument::DeleteCurrentPage()
{
    if (!CurrentPage() || Template().Pages.size() <= 1) return;
    pushUndo();
    Template().Pages.erase(Template().Pages.begin() + page_);
    clampPage();
    selection_.clear();
    changed();
}

// Items that no longer point at a band or object are dropped, and so are duplicates; the order of
// the rest is kept. The notification fires even when nothing is left.
void DesignerDocument::Select(const std::vector<SelectionItem>& items)
{
    selection_.clear();
    for (const auto& it : items) {
        bool valid = it.IsBand() ? BandAt(it.Band) != nullptr : ObjectAt(it) != nullptr;
        if (valid && std::find(selection_.begin(), selection_.end(), it) == selection_.end()) selection_.push_back(it);
    }
    changed();
}

// Collects objects only, never bands, and the indexes are checked again in Select.
void DesignerDocument::SelectAll()
{
    std::vector<SelectionItem> all;
    if (auto* p = CurrentPage())
        for (size_t b = 0; b < p->Bands.size(); ++b)
            for (size_t o = 0; o < p->Bands[b].Objects.size(); ++o) all.push_back({int(b), int(o)});
    Select(all);
}

Band* DesignerDocument::BandAt(int band)
{
    auto* p = CurrentPage();
    if (!p || band < 0 || band >= static_cast<int>(p->Bands.size())) return nullptr;
    return &p->Bands[size_t(band)];
}

ReportObject* DesignerDocument::ObjectAt(const SelectionItem& item)
{
    auto* b = BandAt(item.Band);
    if (!b || item.Object < 0 || item.Object >= static_cast<int>(b->Objects.size())) return nullptr;
    return b->Objects[size_t(item.Object)].get();
}

// Skips band items and returns the first object item in selection order.
ReportObject* DesignerDocument::SelectedObject()
{
    for (const auto& it : selection_)
        if (!it.IsBand()) return ObjectAt(it);
    return nullptr;
}

// Reads the band of the first item only, whether that item is a band or an object.
int DesignerDocument::SelectedBand() const { return selection_.empty() ? -1 : selection_.front().Band; }

// Rounds to the nearest grid step. For example, with a step of 2.5 mm, 6.1 becomes round(2.44) ×
// 2.5 = 5.0.
double DesignerDocument::snap(double mm) const
{
    if (!options_.GridAlign) return mm;
    const double step = options_.GridStepMM();
    return std::round(mm / step) * step;
}

// Marks the report modified before the change runs, even when the change turns out to do nothing.
// A new edit makes the redo steps invalid, so they are cleared.
void DesignerDocument::pushUndo()
{
    undo_.push_back({Template(), page_});
    if (undo_.size() > kUndoLimit) undo_.erase(undo_.begin());
    redo_.clear();
    modified_ = true;
}

// The snapshot is taken before `change` runs, so Undo restores the template as it was just before
// the call.
void DesignerDocument::Change(const std::function<void(ReportTemplate&)>& change)
{
    pushUndo();
    change(Template());
    changed();
}

// New bands are 10 mm high and start below the lowest bottom plus the gap. For example, bands at 0
// to 20 and at 24 to 39 give a Top of 39 + 4 = 43. On an empty page the Top is 0.
int DesignerDocument::InsertBand(BandType type)
{
    auto* p = CurrentPage();
    if (!p) return -1;
    pushUndo();
    Band band;
    band.Type = type;
    band.Name = UniqueName(bandTypeName(type));
    band.Height = 10;
    double bottom = 0;
    for (const auto& b : p->Bands) bottom = std::max(bottom, b.Top + b.Height + kBandGap);
    band.Top = bottom;
    p->Bands.push_back(std::move(band));
    const int index = static_cast<int>(p->Bands.size()) - 1;
    selection_ = {{index, -1}};
    changed();
    return index;
}

int DesignerDocument::InsertObject(ObjectKind kind, int band, double left, double top)
{
    auto* b = BandAt(band);
    if (!b) return -1;
    pushUndo();
    auto view = createReportObject(kind);
    view->Name = UniqueName(objectKindName(kind));
    // The position is snapped first and then clamped, so a negative request lands at 0.
    view->Left = std::max(0.0, snap(left));
    view->Top = std::max(0.0, snap(top));
    b->Objects.push_back(std::move(view));
    const int index = static_cast<int>(b->Objects.size()) - 1;
    selection_ = {{band, index}};
    changed();
    return index;
}

// Looks for a valid object first, so a selection of bands only neither adds an undo step nor marks
// the report modified.
void DesignerDocument::adjustSelection(const std::function<void(ReportObject&)>& adjust)
{
    bool any = false;
    for (const auto& it : selection_) any = any || ObjectAt(it);
    if (!any) return;
    pushUndo();
    for (const auto& it : selection_)
        if (auto* v = ObjectAt(it)) adjust(*v);
    changed();
}

void DesignerDocument::MoveSelection(double dx, double dy)
{
    adjustSelection([&](ReportObject& v) {
        v.Left = std::max(0.0, snap(v.Left + dx));
        v.Top = std::max(0.0, snap(v.Top + dy));
    });
}

// Each new size is snapped and then clamped at 0, so shrinking below zero leaves a size of 0.
void DesignerDocument::ResizeSelection(double dw, double dh)
{
    adjustSelection([&](ReportObject& v) {
        v.Width = std::max(0.0, snap(v.Width + dw));
        v.Height = std::max(0.0, snap(v.Height + dh));
    });
}

// Returns without a snapshot when the item is stale.
void DesignerDocument::SetObjectRect(const SelectionItem& item, double left, double top, double width, double height)
{
    if (!ObjectAt(item)) return;
    pushUndo();
    auto* v = ObjectAt(item);
    v->Left = std::max(0.0, snap(left));
    v->Top = std::max(0.0, snap(top));
    v->Width = std::max(0.0, snap(width));
    v->Height = std::max(0.0, snap(height));
    changed();
}

// Bands whose Top is at or below the old bottom move by the height change. For example, a band
// from 0 to 20 with the next at 24, set to 30, gives a delta of 10 and moves the next band to 34.
// The test reads the old height, so b.Height must change only after the loop.
void DesignerDocument::SetBandHeight(int band, double height)
{
    if (!BandAt(band)) return;
    pushUndo();
    auto* p = CurrentPage();
    Band& b = p->Bands[size_t(band)];
    const double newHeight = std::max(0.0, snap(height));
    const double delta = newHeight - b.Height;
    // Bands below this one move with its bottom edge so that they never overlap.
    for (auto& other : p->Bands)
        if (&other != &b && other.Top >= b.Top + b.Height) other.Top = std::max(0.0, other.Top + delta);
    b.Height = newHeight;
    changed();
}

// Replaces all lines of the object.
void DesignerDocument::SetMemo(const SelectionItem& item, const std::vector<std::string>& lines)
{
    if (!ObjectAt(item)) return;
    pushUndo();
    ObjectAt(item)->Memo = lines;
    changed();
}

// Takes the snapshot before checking that any item is still valid, so a stale selection still
// returns true.
bool DesignerDocument::DeleteSelection()
{
    auto* p = CurrentPage();
    if (!p || selection_.empty()) return false;
    pushUndo();
    std::set<int> bands;
    // Sorted in descending (band, object) order, so {1,2} is erased before {1,0} and the remaining
    // indexes stay correct.
    std::set<std::pair<int, int>, std::greater<>> objects;
    for (const auto& it : selection_) {
        if (it.IsBand())
            bands.insert(it.Band);
        else
            objects.insert({it.Band, it.Object});
    }
    // Objects from the back so that the indexes of the others stay valid, then whole bands.
    for (const auto& [band, obj] : objects)
        if (!bands.count(band) && ObjectAt({band, obj}))
            p->Bands[size_t(band)].Objects.erase(p->Bands[size_t(band)].Objects.begin() + obj);
    // Bands are erased from the highest index down, for the same reason.
    for (auto it = bands.rbegin(); it != bands.rend(); ++it)
        if (BandAt(*it)) p->Bands.erase(p->Bands.begin() + *it);
    selection_.clear();
    changed();
    return true;
}

// A function-local static, so every document and template shares one clipboard.
DesignerClipboard& DesignerDocument::Clipboard()
{
    static DesignerClipboard clipboard;
    return clipboard;
}

// Builds the copy apart from the clipboard, so a selection with no valid items returns false and
// leaves the old clipboard as it was.
bool DesignerDocument::CopySelection()
{
    DesignerClipboard copy;
    for (const auto& it : selection_) {
        if (it.IsBand()) {
            if (auto* b = BandAt(it.Band)) copy.Bands.push_back(*b);
        } else if (auto* v = ObjectAt(it)) {
            copy.Objects.push_back(std::shared_ptr<ReportObject>(v->Clone()));
        }
    }
    if (copy.Empty()) return false;
    Clipboard() = std::move(copy);
    return true;
}

// Deletes only when the copy succeeded, so the clipboard always holds what was cut.
bool DesignerDocument::CutSelection()
{
    if (!CopySelection()) return false;
    return DeleteSelection();
}

// Objects go into the selected band, or else into band 0. On a page without bands they are
// skipped, but any copied bands are still pasted.
bool DesignerDocument::Paste()
{
    auto* p = CurrentPage();
    const auto& clip = Clipboard();
    if (!p || clip.Empty()) return false;
    int target = SelectedBand();
    if (!BandAt(target)) target = p->Bands.empty() ? -1 : 0;
    if (target < 0 && clip.Bands.empty()) return false;
    pushUndo();
    std::vector<SelectionItem> pasted;
    if (target >= 0) {
        for (const auto& v : clip.Objects) {
            auto view = v->Clone();
            view->Name = UniqueName(objectKindName(view->Kind));
            p->Bands[size_t(target)].Objects.push_back(std::move(view));
            pasted.push_back({target, static_cast<int>(p->Bands[size_t(target)].Objects.size()) - 1});
        }
    }
    for (const auto& band : clip.Bands) {
        Band copy = band;
        copy.Name = UniqueName(bandTypeName(copy.Type));
        double bottom = 0;
        for (const auto& b : p->Bands) bottom = std::max(bottom, b.Top + b.Height + kBandGap);
        copy.Top = bottom;
        // The copied names are cleared before the band joins the page. Otherwise UniqueName would
        // see them as taken while renaming the objects one by one; each new name then counts for
        // the objects after it.
        for (auto& v : copy.Objects) v->Name.clear();
        p->Bands.push_back(std::move(copy));
        for (auto& v : p->Bands.back().Objects) v->Name = UniqueName(objectKindName(v->Kind));
        pasted.push_back({static_cast<int>(p->Bands.size()) - 1, -1});
    }
    selection_ = pasted;
    changed();
    return true;
}

// Moves one snapshot from `from` to the template, keeping the present state in `to`.
bool DesignerDocument::stepHistory(std::vector<Snapshot>& from, std::vector<Snapshot>& to)
{
    if (from.empty()) return false;
    to.push_back({Template(), page_});
    Template() = std::move(from.back().tpl);
    page_ = from.back().page;
    from.pop_back();
    clampPage();
    selection_.clear();
    // The template now differs from what was saved or loaded, so it counts as modified in both
    // directions.
    modified_ = true;
    changed();
    return true;
}

bool DesignerDocument::Undo() { return stepHistory(undo_, redo_); }

bool DesignerDocument::Redo() { return stepHistory(redo_, undo_); }

// Leaves the modified flag as it is.
void DesignerDocument::ClearUndo()
{
    undo_.clear();
    redo_.clear();
    changed();
}

bool DesignerDocument::IsUntitled() const { return SameTextAscii(fileName_, kUntitled); }

void DesignerDocument::SetModified(bool modified)
{
    modified_ = modified;
    changed();
}

void DesignerDocument::startedAfresh()
{
    selection_.clear();
    undo_.clear();
    redo_.clear();
    modified_ = false;
    changed();
}

// The report's own FileName is cleared, while the document's name becomes kUntitled.
void DesignerDocument::New()
{
    ReportTemplate tpl;
    Page page;
    page.Name = "Page1";
    tpl.Pages.push_back(std::move(page));
    Template() = std::move(tpl);
    report_.FileName.clear();
    fileName_ = kUntitled;
    page_ = 0;
    startedAfresh();
}

// The file is loaded first, so if loading throws, none of the document's state below has changed
// yet.
void DesignerDocument::Open(const std::string& path)
{
    report_.LoadFromFile(path);
    layoutBands();
    report_.FileName = path;
    fileName_ = path;
    recent_.Add(path);
    page_ = 0;
    clampPage();
    startedAfresh();
}

// Writes first, so a failed save leaves the file name, the recent files and the modified flag
// unchanged.
void DesignerDocument::SaveAs(const std::string& path)
{
    report_.SaveToFile(path);
    report_.FileName = path;
    fileName_ = path;
    recent_.Add(path);
    modified_ = false;
    changed();
}

// Templates made elsewhere may leave the bands' view positions at 0; each band is put below the one
// before it so that none hides another in the work space.
void DesignerDocument::layoutBands()
{
    // The first band keeps its Top. A later band is moved only when it starts above the previous
    // bottom; for example, a band at 0 that follows one from 0 to 20 moves to 24.
    for (auto& page : Template().Pages) {
        double bottom = 0;
        bool first = true;
        for (auto& band : page.Bands) {
            if (!first && band.Top < bottom) band.Top = bottom + kBandGap;
            bottom = band.Top + band.Height;
            first = false;
        }
    }
}

// Does not touch the report's FileName or the recent files; an empty name means kUntitled.
void DesignerDocument::Attach(const std::string& fileName)
{
    layoutBands();
    fileName_ = fileName.empty() ? kUntitled : fileName;
    page_ = 0;
    clampPage();
    startedAfresh();
}

// Collects every page, band and object name in upper case, so names that differ only in case
// clash. For example, with "Memo1" and "memo2" taken, "Memo" gives "Memo3". The set is finite, so
// the loop always ends.
std::string DesignerDocument::UniqueName(const std::string& prefix) const
{
    std::set<std::string> used;
    for (const auto& p : report_.Template.Pages) {
        used.insert(UpperAscii(p.Name));
        for (const auto& b : p.Bands) {
            used.insert(UpperAscii(b.Name));
            for (const auto& v : b.Objects) used.insert(UpperAscii(v->Name));
        }
    }
    for (int n = 1;; ++n) {
        std::string name = prefix + std::to_string(n);
        if (!used.count(UpperAscii(name))) return name;
    }
}

} // namespace poshost::report
