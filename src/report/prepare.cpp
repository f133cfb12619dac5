/*
 * Turns a report's template into prepared pages: for each template page a Preparer sorts the bands
 * by type, parses every "[...]" expression once, then prints the title, the master rows with their
 * groups and details, and the summary, starting a new page when a band overflows. The Preparer is
 * also the expression context: it answers identifiers from page counters, global variables and
 * dataset fields, routes calls to the function libraries or the report's OnUserFunction, and
 * serves aggregates from accumulators keyed by their parse nodes. All pages go into one
 * PreparedReport, and the total-pages marker is replaced once they all exist.
 */
#include "report/prepare.h"

#include "platform/codepage.h"
#include "platform/log.h"
#include "report/expression.h"
#include "report/report.h"
#include "report/symbols.h"
#include "report/text_layout.h"
#include "report/text_util.h"

#include <QFile>

#include <algorithm>
#include <cmath>
#include <map>
#include <unordered_map>

namespace poshost::report {

// Put into text by TOTALPAGES while pages are still being made; PrepareTemplate replaces it with
// the final page count.
const char* const kTotalPagesMark = "\x1bTP\x1b";

HttpPictureLoader& httpPictureLoader();

namespace {

// Which row loop feeds an aggregate: master rows, detail rows, or master rows counted afresh on
// each page.
enum class Scope { Master, Detail, Page };

// Running state of one aggregate node; count also tells when min and max take the first value.
struct Accumulator {
    Scope scope = Scope::Master;
    double sum = 0, min = 0, max = 0;
    long count = 0;
    void reset()
    {
        sum = min = max = 0;
        count = 0;
    }
};

// One Preparer fills the pages of one template page; y_ is the next free position on the current
// page, and pendingBreak_ and contentOnPage_ decide when a new page starts.
class Preparer : public ExpressionContext {
public:
    Preparer(Report& report, const Page& page, PreparedReport& out) : report_(report), page_(page), out_(out) {}

    void run()
    {
        // Only the first band of each single type is used; group headers and footers keep their
        // design order, and every band's expressions are compiled whatever its type.
        for (const auto& b : page_.Bands) {
            switch (b.Type) {
            case BandType::ReportTitle:
                if (!title_) title_ = &b;
                break;
            case BandType::PageHeader:
                if (!pageHeader_) pageHeader_ = &b;
                break;
            case BandType::PageFooter:
                if (!pageFooter_) pageFooter_ = &b;
                break;
            case BandType::ReportSummary:
                if (!summary_) summary_ = &b;
                break;
            case BandType::MasterHeader:
                if (!masterHeader_) masterHeader_ = &b;
                break;
            case BandType::MasterData:
                if (!master_) master_ = &b;
                break;
            case BandType::MasterFooter:
                if (!masterFooter_) masterFooter_ = &b;
                break;
            case BandType::DetailHeader:
                if (!detailHeader_) detailHeader_ = &b;
                break;
            case BandType::DetailData:
                if (!detail_) detail_ = &b;
                break;
            case BandType::DetailFooter:
                if (!detailFooter_) detailFooter_ = &b;
                break;
            case BandType::GroupHeader: groupHeaders_.push_back(&b); break;
            case BandType::GroupFooter: groupFooters_.push_back(&b); break;
            }
            compileBand(b);
        }
        // Group footers close their groups innermost first: the n-th footer belongs to the n-th header
        // from the inside.
        std::reverse(groupFooters_.begin(), groupFooters_.end());

        // The title prints on the first page; the summary follows the last master row and precedes
        // the last page's footer.
        startPage();
        if (title_) printBand(*title_);
        if (master_) runMaster();
        if (summary_) printBand(*summary_);
        finishPage();
    }

    // ---- expression context ----

    Value GetIdentifier(const std::string& name, bool& found) override
    {
        found = true;
        // The number of the page being filled: pages already finished, including those of earlier
        // template pages, plus one.
        if (SameTextAscii(name, "PAGE#") || SameTextAscii(name, "PAGE"))
            return Value::number(static_cast<double>(out_.pages.size() + 1));
        if (SameTextAscii(name, "TOTALPAGES")) return Value::text(kTotalPagesMark);
        if (SameTextAscii(name, "LINE#")) return Value::number(static_cast<double>(line_));
        // Computed by the built-in library with no arguments.
        if (SameTextAscii(name, "DATE") || SameTextAscii(name, "TIME") || SameTextAscii(name, "NOW")) {
            FunctionCall call{name, {}, {}};
            return builtinFunctionLibrary()->DoFunction(call);
        }
        // Order of lookup: global variables, then "alias.field" of a named dataset, then the
        // current detail row, then the current master row.
        auto& vars = globalVariables();
        int vi = vars.IndexOf(name);
        if (vi >= 0) return vars.ValueAt(vi);
        if (auto dot = name.find('.'); dot != std::string::npos) {
            if (Dataset* ds = report_.FindDataset(name.substr(0, dot))) return ds->GetFieldValue(name.substr(dot + 1));
        }
        // The detail row comes first, so its field hides a master field of the same name; a null
        // field value counts as not found here.
        for (Dataset* ds : {detailDs_, masterDs_}) {
            if (!ds) continue;
            Value v = ds->GetFieldValue(name);
            if (!v.isNull()) return v;
        }
        found = false;
        return {};
    }

    // The first library in registration order that has the name computes it; otherwise
    // OnUserFunction may fill val, and with no handler the result is a null Value.
    Value CallFunction(const FunctionCall& call) override
    {
        for (const auto& lib : functionLibraries())
            if (lib->HasFunction(call.Name)) return lib->DoFunction(call);
        Value val;
        if (report_.OnUserFunction) report_.OnUserFunction(call, val);
        return val;
    }

    Value AggregateValue(const ExpressionNode& node) override
    {
        // An aggregate node compileBand never registered, such as one inside a checkbox or group
        // condition, yields 0.
        auto it = accs_.find(&node);
        if (it == accs_.end()) return Value::number(0);
        const Accumulator& a = it->second;
        // Any aggregate name other than COUNT, SUM, AVG and MIN gives the maximum; AVG of no rows
        // is 0.
        std::string n = UpperAscii(node.text);
        if (n == "COUNT") return Value::number(static_cast<double>(a.count));
        if (n == "SUM") return Value::number(a.sum);
        if (n == "AVG") return Value::number(a.count ? a.sum / a.count : 0);
        if (n == "MIN") return Value::number(a.min);
        return Value::number(a.max);
    }

private:
    // ---- compiled expressions ----

    const ExpressionNode& compiled(const Band& band, const std::string& source)
    {
        // Keyed by band and exact source text, so the same text in two bands gets two nodes and so
        // two accumulators; the map keeps each node at a fixed address, which identifies its
        // accumulator.
        auto key = std::make_pair(&band, source);
        auto it = exprs_.find(key);
        if (it == exprs_.end()) it = exprs_.emplace(key, ParseExpression(source)).first;
        return *it->second;
    }

    void compileBand(const Band& band)
    {
        // Detail bands count detail rows, page header and footer count per page, and every other
        // band, group footers included, counts master rows.
        Scope scope = Scope::Master;
        if (band.Type == BandType::DetailFooter || band.Type == BandType::DetailData ||
            band.Type == BandType::DetailHeader)
            scope = Scope::Detail;
        else if (band.Type == BandType::PageFooter || band.Type == BandType::PageHeader)
            scope = Scope::Page;
        for (const auto& v : band.Objects)
            for (const auto& line : v->Memo)
                for (const auto& part : SplitExpressions(line)) {
                    if (!part.isExpression) continue;
                    std::vector<const ExpressionNode*> aggs;
                    CollectAggregates(compiled(band, part.text), aggs);
                    for (const auto* a : aggs) {
                        Accumulator acc;
                        acc.scope = scope;
                        // compiled returns the cached node for a repeated text in the same band,
                        // so such repeats share one accumulator.
                        accs_[a] = acc;
                        // Group footers remember their nodes so that openGroups can reset them
                        // when a new group begins.
                        if (band.Type == BandType::GroupFooter) groupAccs_[&band].push_back(a);
                    }
                }
        // Parsed now so a malformed group condition throws before anything is printed.
        if (band.Type == BandType::GroupHeader && !band.GroupCondition.empty()) compiled(band, band.GroupCondition);
    }

    // Runs once per row before the data band prints, so the data band and later footers see totals
    // that include the current row.
    void accumulate(Scope scope)
    {
        for (auto& [node, acc] : accs_) {
            // Page-scope accumulators advance with master rows and are reset by startPage.
            bool match = acc.scope == scope || (scope == Scope::Master && acc.scope == Scope::Page);
            if (!match) continue;
            // COUNT counts rows; its argument, if any, is not evaluated.
            if (SameTextAscii(node->text, "COUNT")) {
                ++acc.count;
                continue;
            }
            if (node->children.empty()) throw ReportError(node->text + H("：缺少参数表达式"));
            Value v = EvaluateExpression(*node->children[0], *this);
            // A null argument is neither counted nor summed: values 2, null, 4 give sum 6, count 2
            // and AVG 3.
            if (v.isNull()) continue;
            double d = v.asNumber();
            // The first non-null value seeds min and max, so the initial 0 never wins.
            if (acc.count == 0) acc.min = acc.max = d;
            acc.min = std::min(acc.min, d);
            acc.max = std::max(acc.max, d);
            acc.sum += d;
            ++acc.count;
        }
    }

    void resetScope(Scope scope)
    {
        for (auto& [node, acc] : accs_)
            if (acc.scope == scope) acc.reset();
    }

    // ---- data ----

    Dataset* dataset(const Band& band)
    {
        if (band.DataSet.empty()) return nullptr;
        Dataset* ds = report_.FindDataset(band.DataSet);
        // A missing dataset is only logged; the band that names it then prints no rows.
        if (!ds) platform::logLine("report", "dataset '" + platform::hostToUtf8(band.DataSet) + "' not found");
        return ds;
    }

    std::vector<std::string> groupValues()
    {
        std::vector<std::string> vals;
        // One text per group header; a header with no condition always yields "", so it never
        // starts a new group by itself.
        for (const Band* g : groupHeaders_)
            vals.push_back(g->GroupCondition.empty()
                               ? std::string()
                               : EvaluateExpression(compiled(*g, g->GroupCondition), *this).asText());
        return vals;
    }

    void closeGroups(size_t from)
    {
        // Footers of groups from..end, innermost first (footer i closes header count-1-i).
        size_t n = groupHeaders_.size();
        // Levels from the innermost down to from, footer index n-1-level: with 3 headers, 2
        // footers and from 1, levels 2 and 1 print groupFooters_[0] then [1], and level 0 has no
        // footer.
        for (size_t level = n; level-- > from;) {
            size_t fi = n - 1 - level;
            if (fi < groupFooters_.size()) printBand(*groupFooters_[fi]);
        }
    }

    void openGroups(size_t from)
    {
        size_t n = groupHeaders_.size();
        // Outer to inner; each level's footer accumulators are reset before its header prints, so
        // the footer totals only its own group.
        for (size_t level = from; level < n; ++level) {
            size_t fi = n - 1 - level;
            if (fi < groupFooters_.size())
                for (const auto* a : groupAccs_[groupFooters_[fi]]) accs_[a].reset();
            printBand(*groupHeaders_[level]);
        }
    }

    void runMaster()
    {
        masterDs_ = dataset(*master_);
        resetScope(Scope::Master);
        // Without a dataset the band prints once with LINE# 1, and no master header or groups are
        // used.
        if (master_->DataSet.empty()) {
            // A data band without a dataset prints once.
            line_ = 1;
            accumulate(Scope::Master);
            printBand(*master_);
            runDetail();
            if (masterFooter_) printBand(*masterFooter_);
            return;
        }
        // A missing or empty dataset prints nothing of the master part, not even its header or
        // footer.
        if (!masterDs_) return;
        masterDs_->First();
        if (masterDs_->Eof()) return;
        if (masterHeader_) printBand(*masterHeader_);
        std::vector<std::string> current = groupValues();
        openGroups(0);
        line_ = 0;
        // Rows beyond ten million throw instead of filling pages without end.
        const long kMaxRows = 10000000;
        while (!masterDs_->Eof()) {
            if (++line_ > kMaxRows) throw ReportError(H("数据集的行数过多"));
            accumulate(Scope::Master);
            printBand(*master_);
            runDetail();
            masterDs_->Next();
            bool end = masterDs_->Eof();
            // At the end every group closes (changed 0); otherwise the first level whose value
            // differs closes with all levels inside it. With groups region then city, a new city
            // alone gives changed 1, so only the city footer and header print.
            std::vector<std::string> next = end ? std::vector<std::string>() : groupValues();
            size_t changed = groupHeaders_.size();
            if (end)
                changed = 0;
            else
                for (size_t i = 0; i < next.size(); ++i)
                    if (next[i] != current[i]) {
                        changed = i;
                        break;
                    }
            if (changed < groupHeaders_.size()) {
                // Footers see the last row of their group.
                masterDs_->Prior();
                closeGroups(changed);
                masterDs_->Next();
                // After the last row the groups are closed but not reopened.
                if (!end) {
                    current = next;
                    openGroups(changed);
                }
            }
        }
        if (masterFooter_) printBand(*masterFooter_);
    }

    // Runs after each master row and walks the whole detail dataset from First each time; the
    // master's LINE# is saved and restored around it.
    void runDetail()
    {
        if (!detail_) return;
        detailDs_ = dataset(*detail_);
        if (!detailDs_) return;
        resetScope(Scope::Detail);
        long saveLine = line_;
        detailDs_->First();
        if (!detailDs_->Eof()) {
            if (detailHeader_) printBand(*detailHeader_);
            line_ = 0;
            while (!detailDs_->Eof()) {
                ++line_;
                accumulate(Scope::Detail);
                printBand(*detail_);
                detailDs_->Next();
            }
            if (detailFooter_) printBand(*detailFooter_);
        }
        // Cleared so fields after the detail loop resolve only against the master row.
        detailDs_ = nullptr;
        line_ = saveLine;
    }

    // ---- pages ----

    double bottomLimit() const
    {
        // Continuous paper never breaks.
        if (page_.IsContinuous()) return 1e12;
        // Room for the page footer is kept free above the bottom margin.
        return page_.Height() - page_.MarginBottom - (pageFooter_ ? pageFooter_->Height : 0);
    }

    void startPage()
    {
        cur_ = PreparedPage{};
        cur_.width = page_.Width();
        cur_.height = page_.IsContinuous() ? 0 : page_.Height();
        cur_.orientation = page_.Orientation;
        y_ = page_.MarginTop;
        contentOnPage_ = false;
        resetScope(Scope::Page);
        // Not breakable: the page header neither starts a page nor counts as content, so the next
        // band may still move to a new page.
        if (pageHeader_) printBand(*pageHeader_, false);
    }

    void finishPage()
    {
        if (pageFooter_) {
            // The footer sits at the bottom of a fixed page, or right after the content on
            // continuous paper.
            double footerTop = page_.IsContinuous() ? y_ : page_.Height() - page_.MarginBottom - pageFooter_->Height;
            y_ = footerTop;
            printBand(*pageFooter_, false);
        }
        // A continuous page is as tall as its content plus the bottom margin, at least 10 mm.
        if (page_.IsContinuous()) cur_.height = std::max(10.0, y_ + page_.MarginBottom);
        out_.pages.push_back(std::move(cur_));
    }

    void newPage()
    {
        finishPage();
        startPage();
    }

    // Lays out a band; the items are placed at the current position (or on a new page when it does not
    // fit and the page already holds data).
    void printBand(const Band& band, bool breakable = true)
    {
        // NewPageAfter only takes effect before the next breakable band, so such a band printed
        // last adds no empty page.
        if (breakable && pendingBreak_) {
            pendingBreak_ = false;
            newPage();
        }
        std::vector<PreparedItem> items;
        double height = band.Height;
        // Objects are placed first because stretched memos can raise the band's height before the
        // fit is checked.
        for (const auto& v : band.Objects) placeView(band, *v, items, height);
        // A break needs content already on the page, so a band taller than the page is placed on a
        // fresh page instead of breaking again; 1e-6 absorbs rounding.
        if (breakable && contentOnPage_ && y_ + height > bottomLimit() + 1e-6) newPage();
        for (auto& it : items) {
            // Item positions are band-relative; the left margin and the current position make them
            // page positions.
            it.x += page_.MarginLeft;
            it.y += y_;
            cur_.items.push_back(std::move(it));
        }
        y_ += height;
        if (breakable) contentOnPage_ = true;
        if (breakable && band.NewPageAfter) pendingBreak_ = true;
    }

    std::string expand(const Band& band, const std::string& line)
    {
        std::string out;
        // Plain parts are copied, bracketed parts are evaluated and appended as text.
        for (const auto& part : SplitExpressions(line)) {
            if (!part.isExpression)
                out += part.text;
            else
                out += EvaluateExpression(compiled(band, part.text), *this).asText();
        }
        return out;
    }

    std::string expandAll(const Band& band, const ReportObject& v)
    {
        std::string text;
        for (size_t i = 0; i < v.Memo.size(); ++i) {
            if (i) text += "\r\n";
            text += expand(band, v.Memo[i]);
        }
        return text;
    }

    void placeView(const Band& band, const ReportObject& v, std::vector<PreparedItem>& items, double& bandHeight)
    {
        PreparedItem it;
        it.x = v.Left;
        it.y = v.Top;
        it.w = v.Width;
        it.h = v.Height;
        it.frameLines = v.FrameLines;
        it.frameWidth = v.FrameWidth;
        it.frameColor = v.FrameColor;
        it.fillColor = v.FillColor;
        switch (v.Kind) {
        case ObjectKind::Memo: {
            const auto& m = static_cast<const MemoObject&>(v);
            it.kind = PreparedItem::Kind::Text;
            it.font = m.Font;
            it.hAlign = m.HAlign;
            it.vAlign = m.VAlign;
            it.lines = BreakLines(expandAll(band, v), m.Font, v.Width, m.WordWrap);
            // A stretched memo grows to its line count times the line height and never shrinks
            // below its designed height.
            if (m.Stretched) it.h = std::max(v.Height, it.lines.size() * LineHeightMm(m.Font));
            break;
        }
        case ObjectKind::Picture: {
            const auto& p = static_cast<const PictureObject&>(v);
            it.kind = PreparedItem::Kind::Picture;
            it.keepAspect = p.KeepAspect;
            it.picture = storedPicture(p);
            // The expanded first memo line is a host code page path; when it is empty or the file
            // is missing the picture stays empty instead of the stored one.
            if (!v.Memo.empty() && p.PictureSource == PictureSourceKind::rmpsFileName) {
                std::string name = expand(band, v.Memo[0]);
                it.picture = QImage();
                QString path = platform::fromHost(name);
                if (!name.empty() && QFile::exists(path)) it.picture.load(path);
            } else if (!v.Memo.empty() && p.PictureSource == PictureSourceKind::rmpsHttp) {
                loadHttpPicture(expand(band, v.Memo[0]), it.picture);
            }
            break;
        }
        case ObjectKind::Line: {
            const auto& l = static_cast<const LineObject&>(v);
            it.kind = PreparedItem::Kind::Line;
            it.lineWidth = l.LineWidth;
            it.lineColor = l.LineColor;
            break;
        }
        case ObjectKind::BarCode: {
            const auto& b = static_cast<const BarCodeObject&>(v);
            it.kind = PreparedItem::Kind::Modules;
            std::string data = v.Memo.empty() ? std::string() : expand(band, v.Memo[0]);
            MakeBarCode(b.BarType, data, b.ShowText, it);
            break;
        }
        case ObjectKind::QRCode: {
            const auto& q = static_cast<const QRCodeObject&>(v);
            it.kind = PreparedItem::Kind::Modules;
            std::string text = platform::hostToUtf8(expandAll(band, v));
            // Empty text makes no QR modules.
            if (!text.empty()) MakeQRCode(text, q.ErrorLevel, it);
            break;
        }
        case ObjectKind::CheckBox: {
            it.kind = PreparedItem::Kind::Check;
            // The whole first memo line, not a bracketed part, is the condition; an empty line
            // leaves the box unchecked.
            it.checked = !v.Memo.empty() && !v.Memo[0].empty() &&
                         EvaluateExpression(compiled(band, v.Memo[0]), *this).asBoolean();
            break;
        }
        }
        // An invisible object is still evaluated but is neither placed nor allowed to grow the
        // band.
        if (!v.Visible) return;
        // The band's height grows to cover the object's bottom edge.
        bandHeight = std::max(bandHeight, it.y + it.h);
        items.push_back(std::move(it));
    }

    QImage storedPicture(const PictureObject& p)
    {
        // A stored picture is decoded once per object for the whole template page and then reused.
        auto found = pictures_.find(&p);
        if (found != pictures_.end()) return found->second;
        QImage img;
        if (!p.Picture.empty())
            img.loadFromData(reinterpret_cast<const uchar*>(p.Picture.data()), static_cast<int>(p.Picture.size()));
        pictures_[&p] = img;
        return img;
    }

    static void loadHttpPicture(const std::string& expanded, QImage& picture)
    {
        // The address, and the POST data after a line break.
        std::vector<std::string> lines;
        size_t i = 0;
        // CR LF, a lone CR or a lone LF each end a line.
        while (i < expanded.size()) {
            size_t e = expanded.find_first_of("\r\n", i);
            if (e == std::string::npos) {
                lines.push_back(expanded.substr(i));
                break;
            }
            lines.push_back(expanded.substr(i, e - i));
            i = e + ((expanded[e] == '\r' && e + 1 < expanded.size() && expanded[e + 1] == '\n') ? 2 : 1);
        }
        picture = QImage();
        auto& loader = httpPictureLoader();
        // With no loader set, the picture stays empty.
        if (!loader) return;
        // Fewer than two lines: the whole text is the address with no POST data; otherwise the
        // first line is the address and the second the POST data, and later lines are ignored.
        if (lines.size() < 2)
            loader(expanded, std::string(), picture);
        else
            loader(lines[0], lines[1], picture);
    }

    Report& report_;
    const Page& page_;
    PreparedReport& out_;

    const Band *title_ = nullptr, *pageHeader_ = nullptr, *pageFooter_ = nullptr, *summary_ = nullptr;
    const Band *masterHeader_ = nullptr, *master_ = nullptr, *masterFooter_ = nullptr;
    const Band *detailHeader_ = nullptr, *detail_ = nullptr, *detailFooter_ = nullptr;
    std::vector<const Band*> groupHeaders_, groupFooters_;

    // exprs_ owns the parsed nodes; accs_ and groupAccs_ refer to them by address, so the nodes
    // must live as long as the Preparer.
    std::map<std::pair<const Band*, std::string>, std::unique_ptr<ExpressionNode>> exprs_;
    std::unordered_map<const ExpressionNode*, Accumulator> accs_;
    std::map<const Band*, std::vector<const ExpressionNode*>> groupAccs_;
    std::map<const PictureObject*, QImage> pictures_;

    Dataset* masterDs_ = nullptr;
    Dataset* detailDs_ = nullptr;
    // LINE#: the number of the current master row, or of the current detail row while the detail
    // loop runs.
    long line_ = 0;

    PreparedPage cur_;
    // Next free vertical position on the current page, in millimetres from the paper's top.
    double y_ = 0;
    bool contentOnPage_ = false;
    bool pendingBreak_ = false;
};

void replaceAll(std::string& s, const std::string& from, const std::string& to)
{
    size_t pos = 0;
    while ((pos = s.find(from, pos)) != std::string::npos) {
        s.replace(pos, from.size(), to);
        // Searching on after the inserted text keeps a replacement that contains the marker from
        // being replaced again.
        pos += to.size();
    }
}

} // namespace

PreparedReport PrepareTemplate(Report& report)
{
    PreparedReport out;
    // Every template page gets its own Preparer, but all append to the same report, so page
    // numbers run on across them.
    for (const auto& page : report.Template.Pages) {
        Preparer p(report, page, out);
        p.run();
    }
    // The total page count is known only now.
    std::string total = std::to_string(out.pages.size());
    // Only the text lines of items are searched for the marker.
    for (auto& page : out.pages)
        for (auto& item : page.items)
            for (auto& line : item.lines)
                if (line.find(kTotalPagesMark) != std::string::npos) replaceAll(line, kTotalPagesMark, total);
    return out;
}

} // namespace poshost::report
