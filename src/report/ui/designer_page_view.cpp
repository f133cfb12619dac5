/*
 * Draws the current page of the DesignerDocument, converting millimetres to widget pixels. The
 * page sits kPageOffset from the corner, bands stack inside its margins, and objects are placed
 * relative to their band. A mouse press chooses one mode: insert, resize through a handle, move,
 * band-height drag, or plain selection. Moves collect a millimetre delta that paint shows as a
 * live preview, and release hands the delta to the document and resizes the widget. Arrow keys
 * move or resize the selection by a grid step. All geometry is recomputed from the document on
 * each call; only zoom, tool and drag state are kept here.
 */
#include "report/ui/designer_page_view.h"

#include "platform/codepage.h"
#include "report/report.h"

#include <QImage>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace poshost::report {

namespace {
constexpr double kPageOffset = 20; // pixels around the page
constexpr double kHandle = 6;      // size of a resize handle, pixels
constexpr double kEdge = 3;        // band bottom edge catch distance, pixels

QColor qcolor(const RgbaColor& c) { return QColor(c.r, c.g, c.b, c.a); }
// 0x00BBGGRR holds red in the low byte, so 0x0000FF is red and 16777215 is white.
QColor fromWinColor(int c) { return QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF); }
} // namespace

DesignerPageView::DesignerPageView(DesignerDocument& doc, QWidget* parent) : QWidget(parent), doc_(doc)
{
    setObjectName(QStringLiteral("PageView"));
    setFocusPolicy(Qt::StrongFocus);
    setMouseTracking(true);
    UpdateGeometry();
}

// At zoom 1 this is about 3.78 px per mm, so a 210 mm page is about 794 px wide.
double DesignerPageView::Scale() const { return zoom_ * 96.0 / 25.4; }

void DesignerPageView::SetZoom(double zoom)
{
    // Out-of-range zooms are clamped to 0.25 … 4 rather than rejected.
    zoom_ = std::clamp(zoom, 0.25, 4.0);
    UpdateGeometry();
}

void DesignerPageView::SetInsertTool(std::optional<ObjectKind> kind)
{
    tool_ = kind;
    setCursor(kind ? Qt::CrossCursor : Qt::ArrowCursor);
    emit insertToolChanged();
}

double DesignerPageView::pageHeightMM() const
{
    // The const_cast lets const geometry queries call CurrentPage on the referenced document.
    auto* page = const_cast<DesignerDocument&>(doc_).CurrentPage();
    // Without a page, a 100 mm tall placeholder page is drawn.
    if (!page) return 100;
    double bottom = 0;
    for (const auto& b : page->Bands) bottom = std::max(bottom, b.Top + b.Height);
    // Room for margins, the lowest band bottom and 20 mm spare: margins of 10 and 10 with bands
    // ending at 250 need 290.
    const double needed = page->MarginTop + bottom + page->MarginBottom + 20;
    // A fixed page is never shorter than its paper height (297 beats 290), and a continuous page
    // is never shorter than 100 mm.
    return std::max(page->IsContinuous() ? 100.0 : page->Height(), needed);
}

QPointF DesignerPageView::pageOrigin() const { return {kPageOffset, kPageOffset}; }

QRectF DesignerPageView::pageRect() const
{
    auto* page = const_cast<DesignerDocument&>(doc_).CurrentPage();
    const double w = page ? page->Width() : 210;
    return QRectF(pageOrigin(), QSizeF(w * Scale(), pageHeightMM() * Scale()));
}

QSize DesignerPageView::sizeHint() const
{
    const QRectF r = pageRect();
    // Adding kPageOffset again on the right and bottom leaves the same gap on every side of the
    // page.
    return QSize(int(r.right() + kPageOffset), int(r.bottom() + kPageOffset));
}

void DesignerPageView::UpdateGeometry()
{
    // The minimum size stops layouts from squeezing the view below the whole page.
    setMinimumSize(sizeHint());
    resize(sizeHint());
    update();
}

QRectF DesignerPageView::BandRect(int band) const
{
    auto& doc = const_cast<DesignerDocument&>(doc_);
    auto* page = doc.CurrentPage();
    auto* b = doc.BandAt(band);
    if (!page || !b) return {};
    const double s = Scale();
    const QPointF o = pageOrigin();
    // A band spans the printable width, clamped at 0 when margins overlap, and starts at its Top
    // below the top margin.
    return QRectF(o.x() + page->MarginLeft * s, o.y() + (page->MarginTop + b->Top) * s,
                  std::max(0.0, page->Width() - page->MarginLeft - page->MarginRight) * s, b->Height * s);
}

QRectF DesignerPageView::ObjectRect(const SelectionItem& item) const
{
    auto* v = const_cast<DesignerDocument&>(doc_).ObjectAt(item);
    if (!v) return {};
    const QRectF band = BandRect(item.Band);
    const double s = Scale();
    // Object coordinates are millimetres from the top-left of their band.
    return QRectF(band.left() + v->Left * s, band.top() + v->Top * s, v->Width * s, v->Height * s);
}

QRectF DesignerPageView::handleRect(const QRectF& r) const
{
    // The handle is centred on the object's bottom-right corner.
    return QRectF(r.right() - kHandle / 2, r.bottom() - kHandle / 2, kHandle, kHandle);
}

int DesignerPageView::bandAt(const QPointF& pos) const
{
    auto* page = const_cast<DesignerDocument&>(doc_).CurrentPage();
    if (!page) return -1;
    // Bands are searched last-first so a later band wins on overlap, and each rect is extended
    // kEdge below so its bottom-edge grab zone counts as the band.
    for (int i = static_cast<int>(page->Bands.size()) - 1; i >= 0; --i)
        if (BandRect(i).adjusted(0, 0, 0, kEdge).contains(pos)) return i;
    return -1;
}

std::optional<SelectionItem> DesignerPageView::objectAt(const QPointF& pos) const
{
    auto* page = const_cast<DesignerDocument&>(doc_).CurrentPage();
    if (!page) return std::nullopt;
    // Objects are searched from last to first, matching paint order, so the topmost drawn object
    // is the one hit.
    for (int b = static_cast<int>(page->Bands.size()) - 1; b >= 0; --b)
        for (int o = static_cast<int>(page->Bands[size_t(b)].Objects.size()) - 1; o >= 0; --o) {
            // Lines are thin: catch them a few pixels around.
            if (ObjectRect({b, o}).normalized().adjusted(-2, -2, 2, 2).contains(pos)) return SelectionItem{b, o};
        }
    return std::nullopt;
}

bool DesignerPageView::isSelected(const SelectionItem& item) const
{
    const auto& sel = doc_.Selection();
    return std::find(sel.begin(), sel.end(), item) != sel.end();
}

void DesignerPageView::drawView(QPainter& p, const ReportObject& view, const QRectF& r) const
{
    const double s = Scale();
    if (!view.FillColor.isTransparent()) p.fillRect(r, qcolor(view.FillColor));
    switch (view.Kind) {
    case ObjectKind::Memo: {
        const auto& m = static_cast<const MemoObject&>(view);
        QFont f(platform::fromHost(m.Font.Name));
        // Points become pixels at 96/72 and then zoom: 9 pt at zoom 1 gives 12 px, with a minimum
        // of 1 px.
        f.setPixelSize(std::max(1, int(std::lround(m.Font.Size * 96.0 / 72.0 * zoom_))));
        f.setBold(m.Font.Bold);
        f.setItalic(m.Font.Italic);
        f.setUnderline(m.Font.Underline);
        p.setFont(f);
        p.setPen(qcolor(m.Font.Color));
        QStringList lines;
        for (const auto& l : m.Memo) lines << platform::fromHost(l);
        // Any alignment other than Left or Center maps to right (or bottom, below).
        int flags = m.HAlign == HorizontalAlign::Left     ? Qt::AlignLeft
                    : m.HAlign == HorizontalAlign::Center ? Qt::AlignHCenter
                                                          : Qt::AlignRight;
        flags |= m.VAlign == VerticalAlign::Top      ? Qt::AlignTop
                 : m.VAlign == VerticalAlign::Center ? Qt::AlignVCenter
                                                     : Qt::AlignBottom;
        if (m.WordWrap) flags |= Qt::TextWordWrap;
        // The clip is saved and restored so the frame drawn after the switch is not cut off at r.
        p.save();
        p.setClipRect(r);
        p.drawText(r.adjusted(1, 0, -1, 0), flags, lines.join(QLatin1Char('\n')));
        p.restore();
        break;
    }
    case ObjectKind::Picture: {
        const auto& pic = static_cast<const PictureObject&>(view);
        QImage img;
        if (!pic.Picture.empty())
            img.loadFromData(reinterpret_cast<const uchar*>(pic.Picture.data()), int(pic.Picture.size()));
        if (!img.isNull()) {
            QRectF target = r;
            // The image is fitted and centred: a 200×100 image in a 100×100 rect becomes 100×50,
            // starting 25 px down.
            if (pic.KeepAspect) {
                QSizeF sz = QSizeF(img.size()).scaled(r.size(), Qt::KeepAspectRatio);
                target = QRectF(r.center() - QPointF(sz.width() / 2, sz.height() / 2), sz);
            }
            p.drawImage(target, img);
        } else {
            // Missing or undecodable pictures show a dotted cross with the kind's caption.
            p.setPen(QPen(Qt::gray, 1, Qt::DotLine));
            p.drawLine(r.topLeft(), r.bottomRight());
            p.drawLine(r.topRight(), r.bottomLeft());
            p.drawText(r, Qt::AlignCenter, objectKindCaption(view.Kind));
        }
        break;
    }
    case ObjectKind::Line: {
        const auto& l = static_cast<const LineObject&>(view);
        // LineWidth is in millimetres, scaled here and kept at least 1 px.
        p.setPen(QPen(qcolor(l.LineColor), std::max(1.0, l.LineWidth * s)));
        p.drawLine(r.topLeft(), r.bottomRight());
        return; // a line has no frame
    }
    case ObjectKind::BarCode:
    case ObjectKind::QRCode: {
        // This hatched placeholder is not a real code: diagonal cross hatching for QR, vertical
        // strokes for barcodes, and the first memo line as its caption.
        p.fillRect(
            r, QBrush(QColor(0, 0, 0, 60), view.Kind == ObjectKind::QRCode ? Qt::DiagCrossPattern : Qt::VerPattern));
        p.setPen(Qt::black);
        QString caption = objectKindCaption(view.Kind);
        if (!view.Memo.empty()) caption += QLatin1Char('\n') + platform::fromHost(view.Memo.front());
        p.drawText(r, Qt::AlignCenter | Qt::TextWordWrap, caption);
        break;
    }
    case ObjectKind::CheckBox:
        p.setPen(Qt::black);
        p.drawLine(r.topLeft(), r.bottomRight());
        p.drawLine(r.topRight(), r.bottomLeft());
        break;
    }
    // FrameLines is a bitmask, so each side is drawn on its own; with no frame a dotted grey
    // outline keeps the object visible while designing.
    if (view.FrameLines != rmftNone) {
        p.setPen(QPen(qcolor(view.FrameColor), std::max(1.0, view.FrameWidth * s)));
        if (view.FrameLines & rmftLeft) p.drawLine(r.topLeft(), r.bottomLeft());
        if (view.FrameLines & rmftTop) p.drawLine(r.topLeft(), r.topRight());
        if (view.FrameLines & rmftRight) p.drawLine(r.topRight(), r.bottomRight());
        if (view.FrameLines & rmftBottom) p.drawLine(r.bottomLeft(), r.bottomRight());
    } else {
        p.setPen(QPen(QColor(180, 180, 180), 1, Qt::DotLine));
        p.setBrush(Qt::NoBrush);
        p.drawRect(r);
    }
}

void DesignerPageView::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    const auto& opt = doc_.Options();
    // The workspace colour is darkened so the white page stands out even when that colour is
    // white.
    p.fillRect(rect(), fromWinColor(opt.WorkSpaceColor).darker(110));
    auto* page = doc_.CurrentPage();
    const QRectF pr = pageRect();
    p.fillRect(pr, Qt::white);
    p.setPen(Qt::black);
    p.drawRect(pr);
    // Without a page only the placeholder outline is drawn.
    if (!page) return;
    const double s = Scale();
    // Margins.
    p.setPen(QPen(QColor(160, 160, 160), 1, Qt::DashLine));
    p.drawRect(QRectF(pr.left() + page->MarginLeft * s, pr.top() + page->MarginTop * s,
                      (page->Width() - page->MarginLeft - page->MarginRight) * s,
                      pr.height() - (page->MarginTop + page->MarginBottom) * s));

    for (int b = 0; b < static_cast<int>(page->Bands.size()); ++b) {
        const Band& band = page->Bands[size_t(b)];
        QRectF br = BandRect(b);
        // While a band's height is dragged, its preview height follows the millimetre delta and
        // never goes below 0.
        if (drag_ == Drag::BandResize && dragBand_ == b) br.setHeight(std::max(0.0, br.height() + dragDelta_.y() * s));
        p.fillRect(br, QColor(250, 250, 245));
        if (opt.GridShow) {
            const double step = opt.GridStepMM() * s;
            // A grid finer than 3 px is skipped: a 4 px grid at zoom 0.5 is about 2 px.
            if (step >= 3) {
                p.setPen(QColor(190, 190, 190));
                for (double y = br.top(); y <= br.bottom(); y += step)
                    for (double x = br.left(); x <= br.right(); x += step) p.drawPoint(QPointF(x, y));
            }
        }
        // A band counts as selected through the item {band, -1}.
        p.setPen(QPen(isSelected({b, -1}) ? QColor(0, 90, 220) : QColor(150, 150, 150), isSelected({b, -1}) ? 2 : 1));
        p.setBrush(Qt::NoBrush);
        p.drawRect(br);
        if (opt.BandTitles) {
            QFont f = font();
            f.setPixelSize(10);
            p.setFont(f);
            p.setPen(QColor(120, 120, 120));
            p.drawText(br.adjusted(2, 0, -2, 0), Qt::AlignLeft | Qt::AlignBottom,
                       bandTypeCaption(band.Type) + QStringLiteral(": ") + QString::fromStdString(band.Name));
        }
        for (int o = 0; o < static_cast<int>(band.Objects.size()); ++o) {
            const ReportObject& v = *band.Objects[size_t(o)];
            QRectF r = ObjectRect({b, o});
            const bool sel = isSelected({b, o});
            // Moves and resizes are drawn as previews on selected objects only; the document
            // changes on release.
            if (sel && drag_ == Drag::Move) r.translate(dragDelta_.x() * s, dragDelta_.y() * s);
            if (sel && drag_ == Drag::Resize)
                r.setSize(QSizeF(std::max(0.0, r.width() + dragDelta_.x() * s),
                                 std::max(0.0, r.height() + dragDelta_.y() * s)));
            p.save();
            drawView(p, v, r);
            p.restore();
            if (sel) {
                p.setPen(QPen(QColor(0, 90, 220), 1));
                p.setBrush(Qt::NoBrush);
                p.drawRect(r);
                p.fillRect(handleRect(r), QColor(0, 90, 220));
            }
        }
    }
}

void DesignerPageView::mousePressEvent(QMouseEvent* event)
{
    // Taking focus lets the arrow keys reach this view after a click.
    setFocus();
    if (event->button() != Qt::LeftButton) return;
    const QPointF pos = event->position();
    // Every press restarts the drag state, so a release from an earlier gesture cannot commit
    // twice.
    dragStart_ = pos;
    dragDelta_ = {};
    dragMoved_ = false;
    drag_ = Drag::None;
    const double s = Scale();

    // In insert mode the tool is dropped before inserting, so it is used once; a click outside
    // every band keeps the tool armed.
    if (tool_) {
        const int band = bandAt(pos);
        if (band >= 0) {
            const QRectF br = BandRect(band);
            const ObjectKind kind = *tool_;
            SetInsertTool(std::nullopt);
            // The click position is turned into millimetres relative to the band's top-left.
            const int index = doc_.InsertObject(kind, band, (pos.x() - br.left()) / s, (pos.y() - br.top()) / s);
            // A negative index means nothing was inserted, so no edit is requested.
            if (index >= 0 && doc_.Options().EditAfterInsert) emit editObjectRequested({band, index});
        }
        return;
    }
    // A handle of a selected object resizes it.
    for (const auto& it : doc_.Selection())
        if (!it.IsBand() && handleRect(ObjectRect(it)).adjusted(-1, -1, 1, 1).contains(pos)) {
            // Handles are tested, with a 1 px tolerance, before objects are hit-tested, so a
            // handle over another object still resizes the whole selection.
            drag_ = Drag::Resize;
            return;
        }
    if (auto item = objectAt(pos)) {
        // Shift or Ctrl toggles the clicked object instead of replacing the selection.
        const bool toggle = event->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier);
        auto sel = doc_.Selection();
        // Band items are dropped so a selection never mixes bands with objects.
        sel.erase(std::remove_if(sel.begin(), sel.end(), [](const SelectionItem& i) { return i.IsBand(); }), sel.end());
        if (toggle) {
            auto found = std::find(sel.begin(), sel.end(), *item);
            if (found != sel.end())
                sel.erase(found);
            else
                sel.push_back(*item);
            doc_.Select(sel);
            return;
        }
        // Clicking an object that is already selected keeps the multi-selection, so all of its
        // objects move together.
        if (!isSelected(*item)) doc_.Select({*item});
        drag_ = Drag::Move;
        return;
    }
    const int band = bandAt(pos);
    if (band >= 0) {
        doc_.Select({{band, -1}});
        // An empty band area selects the band, and a press within kEdge of its bottom also starts
        // a height drag.
        if (std::abs(pos.y() - BandRect(band).bottom()) <= kEdge) {
            drag_ = Drag::BandResize;
            dragBand_ = band;
        }
        return;
    }
    // A click outside every band clears the selection.
    doc_.Select({});
}

void DesignerPageView::mouseMoveEvent(QMouseEvent* event)
{
    const QPointF pos = event->position();
    if (drag_ == Drag::None) {
        const int band = bandAt(pos);
        // Hovering over a band edge, but not over an object, shows the vertical-resize cursor; the
        // insert tool's cursor is left alone.
        const bool onEdge = band >= 0 && std::abs(pos.y() - BandRect(band).bottom()) <= kEdge && !objectAt(pos);
        if (!tool_) setCursor(onEdge ? Qt::SizeVerCursor : Qt::ArrowCursor);
        return;
    }
    const QPointF d = pos - dragStart_;
    // Until the combined x and y movement first reaches 2 px, the press stays a click and not a
    // drag.
    if (!dragMoved_ && std::abs(d.x()) + std::abs(d.y()) < 2) return;
    dragMoved_ = true;
    // The delta is kept in millimetres so the preview and commit agree with the document's units.
    dragDelta_ = QPointF(d.x() / Scale(), d.y() / Scale());
    update();
}

void DesignerPageView::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) return;
    // Drag state is cleared before committing, so the next paint shows the real positions without
    // a preview.
    const Drag drag = drag_;
    drag_ = Drag::None;
    const QPointF delta = dragDelta_;
    dragDelta_ = {};
    // A press without movement commits nothing and only repaints.
    if (!dragMoved_) {
        update();
        return;
    }
    switch (drag) {
    case Drag::Move: doc_.MoveSelection(delta.x(), delta.y()); break;
    case Drag::Resize: doc_.ResizeSelection(delta.x(), delta.y()); break;
    case Drag::BandResize:
        // The new height is the old height plus the delta: 30 mm dragged 10 px down at zoom 1
        // becomes about 32.65 mm.
        if (auto* b = doc_.BandAt(dragBand_)) doc_.SetBandHeight(dragBand_, b->Height + delta.y());
        break;
    case Drag::None: break;
    }
    // The commit may change the page height, so the widget size is recomputed.
    UpdateGeometry();
}

void DesignerPageView::mouseDoubleClickEvent(QMouseEvent* event)
{
    // A double click narrows the selection to that object before asking to edit it.
    if (auto item = objectAt(event->position())) {
        doc_.Select({*item});
        emit editObjectRequested(*item);
    }
}

void DesignerPageView::keyPressEvent(QKeyEvent* event)
{
    const auto& opt = doc_.Options();
    // One grid step with grid align, otherwise one screen pixel.
    const double step = opt.GridAlign ? opt.GridStepMM() : 25.4 / 96.0;
    double dx = 0, dy = 0;
    switch (event->key()) {
    case Qt::Key_Left: dx = -step; break;
    case Qt::Key_Right: dx = step; break;
    case Qt::Key_Up: dy = -step; break;
    case Qt::Key_Down: dy = step; break;
    case Qt::Key_Escape:
        // Escape first cancels an armed insert tool; otherwise the key goes to QWidget.
        if (tool_) {
            SetInsertTool(std::nullopt);
            return;
        }
        QWidget::keyPressEvent(event);
        return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // When the document reports a selected object, only the first non-band item of the
        // selection is edited.
        if (doc_.SelectedObject()) {
            for (const auto& it : doc_.Selection())
                if (!it.IsBand()) {
                    emit editObjectRequested(it);
                    break;
                }
            return;
        }
        QWidget::keyPressEvent(event);
        return;
    default: QWidget::keyPressEvent(event); return;
    }
    // Shift with an arrow key resizes the selection; a plain arrow key moves it.
    if (event->modifiers() & Qt::ShiftModifier)
        doc_.ResizeSelection(dx, dy);
    else
        doc_.MoveSelection(dx, dy);
}

} // namespace poshost::report
