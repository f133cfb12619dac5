#include "report/ui/designer_document.h"

#include "report/report.h"
#include "report/text_util.h"

#include <algorithm>
#include <cmath>
#include <set>

namespace poshost::report {

const std::string TRMDesignerDocument::kUntitled = "Untitled";

namespace {
constexpr size_t kUndoLimit = 100;
constexpr double kBandGap = 4;  // mm between bands in the page view
} // namespace

std::string RMBandTypeName(TRMBandType type)
{
    switch (type) {
    case TRMBandType::ReportTitle: return "ReportTitle";
    case TRMBandType::PageHeader: return "PageHeader";
    case TRMBandType::MasterHeader: return "MasterHeader";
    case TRMBandType::GroupHeader: return "GroupHeader";
    case TRMBandType::MasterData: return "MasterData";
    case TRMBandType::DetailHeader: return "DetailHeader";
    case TRMBandType::DetailData: return "DetailData";
    case TRMBandType::DetailFooter: return "DetailFooter";
    case TRMBandType::GroupFooter: return "GroupFooter";
    case TRMBandType::MasterFooter: return "MasterFooter";
    case TRMBandType::ReportSummary: return "ReportSummary";
    case TRMBandType::PageFooter: return "PageFooter";
    }
    return "Band";
}

QString RMBandTypeCaption(TRMBandType type)
{
    switch (type) {
    case TRMBandType::ReportTitle: return QStringLiteral("报表标题");
    case TRMBandType::PageHeader: return QStringLiteral("页头");
    case TRMBandType::MasterHeader: return QStringLiteral("主项头");
    case TRMBandType::GroupHeader: return QStringLiteral("分组头");
    case TRMBandType::MasterData: return QStringLiteral("主项数据");
    case TRMBandType::DetailHeader: return QStringLiteral("明细头");
    case TRMBandType::DetailData: return QStringLiteral("明细数据");
    case TRMBandType::DetailFooter: return QStringLiteral("明细脚");
    case TRMBandType::GroupFooter: return QStringLiteral("分组脚");
    case TRMBandType::MasterFooter: return QStringLiteral("主项脚");
    case TRMBandType::ReportSummary: return QStringLiteral("报表合计");
    case TRMBandType::PageFooter: return QStringLiteral("页脚");
    }
    return {};
}

std::string RMViewKindName(TRMViewKind kind)
{
    switch (kind) {
    case TRMViewKind::Memo: return "Memo";
    case TRMViewKind::Picture: return "Picture";
    case TRMViewKind::Line: return "Line";
    case TRMViewKind::BarCode: return "BarCode";
    case TRMViewKind::QRCode: return "QRCode";
    case TRMViewKind::CheckBox: return "CheckBox";
    }
    return "View";
}

QString RMViewKindCaption(TRMViewKind kind)
{
    switch (kind) {
    case TRMViewKind::Memo: return QStringLiteral("文本");
    case TRMViewKind::Picture: return QStringLiteral("图片");
    case TRMViewKind::Line: return QStringLiteral("线条");
    case TRMViewKind::BarCode: return QStringLiteral("条形码");
    case TRMViewKind::QRCode: return QStringLiteral("二维码");
    case TRMViewKind::CheckBox: return QStringLiteral("复选框");
    }
    return {};
}

std::unique_ptr<TRMView> RMCreateView(TRMViewKind kind)
{
    switch (kind) {
    case TRMViewKind::Memo: return std::make_unique<TRMMemoView>();
    case TRMViewKind::Picture: return std::make_unique<TRMPictureView>();
    case TRMViewKind::Line: return std::make_unique<TRMLineView>();
    case TRMViewKind::BarCode: return std::make_unique<TRMBarCodeView>();
    case TRMViewKind::QRCode: return std::make_unique<TRMQRCodeView>();
    case TRMViewKind::CheckBox: return std::make_unique<TRMCheckBoxView>();
    }
    return std::make_unique<TRMMemoView>();
}

TRMDesignerDocument::TRMDesignerDocument(TRMReport& report, TRMDesignerOptions& options)
    : report_(report), options_(options)
{
}

TRMTemplate& TRMDesignerDocument::Template() { return report_.Template; }

void TRMDesignerDocument::changed()
{
    if (OnChanged) OnChanged();
}

void TRMDesignerDocument::clampPage()
{
    const int n = static_cast<int>(Template().Pages.size());
    if (page_ >= n) page_ = n - 1;
    if (page_ < 0) page_ = 0;
}

void TRMDesignerDocument::SetPageIndex(int index)
{
    if (index == page_) return;
    page_ = index;
    clampPage();
    selection_.clear();
    changed();
}

TRMPage* TRMDesignerDocument::CurrentPage()
{
    auto& pages = Template().Pages;
    if (page_ < 0 || page_ >= static_cast<int>(pages.size())) return nullptr;
    return &pages[size_t(page_)];
}

void TRMDesignerDocument::AddPage()
{
    pushUndo();
    TRMPage page;
    page.Name = UniqueName("Page");
    Template().Pages.push_back(std::move(page));
    page_ = static_cast<int>(Template().Pages.size()) - 1;
    selection_.clear();
    changed();
}

void TRMDesignerDocument::DeleteCurrentPage()
{
    if (!CurrentPage() || Template().Pages.size() <= 1) return;
    pushUndo();
    Template().Pages.erase(Template().Pages.begin() + page_);
    clampPage();
    selection_.clear();
    changed();
}

void TRMDesignerDocument::Select(const std::vector<TRMSelItem>& items)
{
    selection_.clear();
    for (const auto& it : items) {
        bool valid = it.IsBand() ? BandAt(it.Band) != nullptr : ObjectAt(it) != nullptr;
        if (valid && std::find(selection_.begin(), selection_.end(), it) == selection_.end())
            selection_.push_back(it);
    }
    changed();
}

void TRMDesignerDocument::SelectAll()
{
    std::vector<TRMSelItem> all;
    if (auto* p = CurrentPage())
        for (size_t b = 0; b < p->Bands.size(); ++b)
            for (size_t o = 0; o < p->Bands[b].Objects.size(); ++o) all.push_back({int(b), int(o)});
    Select(all);
}

TRMBand* TRMDesignerDocument::BandAt(int band)
{
    auto* p = CurrentPage();
    if (!p || band < 0 || band >= static_cast<int>(p->Bands.size())) return nullptr;
    return &p->Bands[size_t(band)];
}

TRMView* TRMDesignerDocument::ObjectAt(const TRMSelItem& item)
{
    auto* b = BandAt(item.Band);
    if (!b || item.Object < 0 || item.Object >= static_cast<int>(b->Objects.size())) return nullptr;
    return b->Objects[size_t(item.Object)].get();
}

TRMView* TRMDesignerDocument::SelectedObject()
{
    for (const auto& it : selection_)
        if (!it.IsBand()) return ObjectAt(it);
    return nullptr;
}

int TRMDesignerDocument::SelectedBand() const
{
    return selection_.empty() ? -1 : selection_.front().Band;
}

double TRMDesignerDocument::snap(double mm) const
{
    if (!options_.GridAlign) return mm;
    const double step = options_.GridStepMM();
    return std::round(mm / step) * step;
}

void TRMDesignerDocument::pushUndo()
{
    undo_.push_back({Template(), page_});
    if (undo_.size() > kUndoLimit) undo_.erase(undo_.begin());
    redo_.clear();
    modified_ = true;
}

void TRMDesignerDocument::Change(const std::function<void(TRMTemplate&)>& change)
{
    pushUndo();
    change(Template());
    changed();
}

int TRMDesignerDocument::InsertBand(TRMBandType type)
{
    auto* p = CurrentPage();
    if (!p) return -1;
    pushUndo();
    TRMBand band;
    band.Type = type;
    band.Name = UniqueName(RMBandTypeName(type));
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

int TRMDesignerDocument::InsertObject(TRMViewKind kind, int band, double left, double top)
{
    auto* b = BandAt(band);
    if (!b) return -1;
    pushUndo();
    auto view = RMCreateView(kind);
    view->Name = UniqueName(RMViewKindName(kind));
    view->Left = std::max(0.0, snap(left));
    view->Top = std::max(0.0, snap(top));
    b->Objects.push_back(std::move(view));
    const int index = static_cast<int>(b->Objects.size()) - 1;
    selection_ = {{band, index}};
    changed();
    return index;
}

void TRMDesignerDocument::MoveSelection(double dx, double dy)
{
    bool any = false;
    for (const auto& it : selection_) any = any || ObjectAt(it);
    if (!any) return;
    pushUndo();
    for (const auto& it : selection_)
        if (auto* v = ObjectAt(it)) {
            v->Left = std::max(0.0, snap(v->Left + dx));
            v->Top = std::max(0.0, snap(v->Top + dy));
        }
    changed();
}

void TRMDesignerDocument::ResizeSelection(double dw, double dh)
{
    bool any = false;
    for (const auto& it : selection_) any = any || ObjectAt(it);
    if (!any) return;
    pushUndo();
    for (const auto& it : selection_)
        if (auto* v = ObjectAt(it)) {
            v->Width = std::max(0.0, snap(v->Width + dw));
            v->Height = std::max(0.0, snap(v->Height + dh));
        }
    changed();
}

void TRMDesignerDocument::SetObjectRect(const TRMSelItem& item, double left, double top, double width, double height)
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

void TRMDesignerDocument::SetBandHeight(int band, double height)
{
    if (!BandAt(band)) return;
    pushUndo();
    auto* p = CurrentPage();
    TRMBand& b = p->Bands[size_t(band)];
    const double newHeight = std::max(0.0, snap(height));
    const double delta = newHeight - b.Height;
    // Bands below this one move with its bottom edge so that they never overlap.
    for (auto& other : p->Bands)
        if (&other != &b && other.Top >= b.Top + b.Height) other.Top = std::max(0.0, other.Top + delta);
    b.Height = newHeight;
    changed();
}

void TRMDesignerDocument::SetMemo(const TRMSelItem& item, const std::vector<std::string>& lines)
{
    if (!ObjectAt(item)) return;
    pushUndo();
    ObjectAt(item)->Memo = lines;
    changed();
}

bool TRMDesignerDocument::DeleteSelection()
{
    auto* p = CurrentPage();
    if (!p || selection_.empty()) return false;
    pushUndo();
    std::set<int> bands;
    std::set<std::pair<int, int>, std::greater<>> objects;
    for (const auto& it : selection_) {
        if (it.IsBand()) bands.insert(it.Band);
        else objects.insert({it.Band, it.Object});
    }
    // Objects from the back so that the indexes of the others stay valid, then whole bands.
    for (const auto& [band, obj] : objects)
        if (!bands.count(band) && ObjectAt({band, obj}))
            p->Bands[size_t(band)].Objects.erase(p->Bands[size_t(band)].Objects.begin() + obj);
    for (auto it = bands.rbegin(); it != bands.rend(); ++it)
        if (BandAt(*it)) p->Bands.erase(p->Bands.begin() + *it);
    selection_.clear();
    changed();
    return true;
}

TRMDesignerClipboard& TRMDesignerDocument::Clipboard()
{
    static TRMDesignerClipboard clipboard;
    return clipboard;
}

bool TRMDesignerDocument::CopySelection()
{
    TRMDesignerClipboard copy;
    for (const auto& it : selection_) {
        if (it.IsBand()) {
            if (auto* b = BandAt(it.Band)) copy.Bands.push_back(*b);
        } else if (auto* v = ObjectAt(it)) {
            copy.Objects.push_back(std::shared_ptr<TRMView>(v->Clone()));
        }
    }
    if (copy.Empty()) return false;
    Clipboard() = std::move(copy);
    return true;
}

bool TRMDesignerDocument::CutSelection()
{
    if (!CopySelection()) return false;
    return DeleteSelection();
}

bool TRMDesignerDocument::Paste()
{
    auto* p = CurrentPage();
    const auto& clip = Clipboard();
    if (!p || clip.Empty()) return false;
    int target = SelectedBand();
    if (!BandAt(target)) target = p->Bands.empty() ? -1 : 0;
    if (target < 0 && clip.Bands.empty()) return false;
    pushUndo();
    std::vector<TRMSelItem> pasted;
    if (target >= 0) {
        for (const auto& v : clip.Objects) {
            auto view = v->Clone();
            view->Name = UniqueName(RMViewKindName(view->Kind));
            p->Bands[size_t(target)].Objects.push_back(std::move(view));
            pasted.push_back({target, static_cast<int>(p->Bands[size_t(target)].Objects.size()) - 1});
        }
    }
    for (const auto& band : clip.Bands) {
        TRMBand copy = band;
        copy.Name = UniqueName(RMBandTypeName(copy.Type));
        double bottom = 0;
        for (const auto& b : p->Bands) bottom = std::max(bottom, b.Top + b.Height + kBandGap);
        copy.Top = bottom;
        for (auto& v : copy.Objects) v->Name.clear();
        p->Bands.push_back(std::move(copy));
        for (auto& v : p->Bands.back().Objects) v->Name = UniqueName(RMViewKindName(v->Kind));
        pasted.push_back({static_cast<int>(p->Bands.size()) - 1, -1});
    }
    selection_ = pasted;
    changed();
    return true;
}

// Moves one snapshot from `from` to the template, keeping the present state in `to`.
bool TRMDesignerDocument::stepHistory(std::vector<Snapshot>& from, std::vector<Snapshot>& to)
{
    if (from.empty()) return false;
    to.push_back({Template(), page_});
    Template() = std::move(from.back().tpl);
    page_ = from.back().page;
    from.pop_back();
    clampPage();
    selection_.clear();
    modified_ = true;
    changed();
    return true;
}

bool TRMDesignerDocument::Undo() { return stepHistory(undo_, redo_); }

bool TRMDesignerDocument::Redo() { return stepHistory(redo_, undo_); }

void TRMDesignerDocument::ClearUndo()
{
    undo_.clear();
    redo_.clear();
    changed();
}

bool TRMDesignerDocument::IsUntitled() const { return SameTextAscii(fileName_, kUntitled); }

void TRMDesignerDocument::SetModified(bool modified)
{
    modified_ = modified;
    changed();
}

void TRMDesignerDocument::New()
{
    TRMTemplate tpl;
    TRMPage page;
    page.Name = "Page1";
    tpl.Pages.push_back(std::move(page));
    Template() = std::move(tpl);
    report_.FileName.clear();
    fileName_ = kUntitled;
    page_ = 0;
    selection_.clear();
    undo_.clear();
    redo_.clear();
    modified_ = false;
    changed();
}

void TRMDesignerDocument::Open(const std::string& path)
{
    report_.LoadFromFile(path);
    layoutBands();
    report_.FileName = path;
    fileName_ = path;
    recent_.Add(path);
    page_ = 0;
    clampPage();
    selection_.clear();
    undo_.clear();
    redo_.clear();
    modified_ = false;
    changed();
}

void TRMDesignerDocument::SaveAs(const std::string& path)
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
void TRMDesignerDocument::layoutBands()
{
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

void TRMDesignerDocument::Attach(const std::string& fileName)
{
    layoutBands();
    fileName_ = fileName.empty() ? kUntitled : fileName;
    page_ = 0;
    clampPage();
    selection_.clear();
    undo_.clear();
    redo_.clear();
    modified_ = false;
    changed();
}

std::string TRMDesignerDocument::UniqueName(const std::string& prefix) const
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
