/*
 * Draws prepared pages with QPainter, turning millimetres into device pixels at dpi / 25.4 per
 * axis. RenderPage walks the items in order, so later items paint over earlier ones. It dispatches
 * on kind to drawFrame, drawModules or inline code for text, pictures, lines and checks.
 * RenderPageImage sizes a white image with PageImageSize, records its resolution and paints the
 * page into it through RenderPage.
 */
#include "report/render.h"

#include "platform/codepage.h"
#include "report/text_layout.h"

#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace poshost::report {

namespace {

QColor qcolor(const RgbaColor& c) { return QColor(c.r, c.g, c.b, c.a); }

void drawFrame(QPainter& p, const PreparedItem& it, const QRectF& r, double sx)
{
    // The fill goes under the frame lines and, since callers draw contents afterwards, under the
    // contents too.
    if (!it.fillColor.isTransparent()) p.fillRect(r, qcolor(it.fillColor));
    if (!it.frameLines) return;
    QPen pen(qcolor(it.frameColor));
    // The width is in pixels and at least one: 0.2 mm at 96 dpi is about 0.76 px and becomes 1.
    pen.setWidthF(std::max(1.0, it.frameWidth * sx));
    p.setPen(pen);
    // Each rmft bit draws one side, so any combination of sides is possible.
    if (it.frameLines & rmftLeft) p.drawLine(r.topLeft(), r.bottomLeft());
    if (it.frameLines & rmftTop) p.drawLine(r.topLeft(), r.topRight());
    if (it.frameLines & rmftRight) p.drawLine(r.topRight(), r.bottomRight());
    if (it.frameLines & rmftBottom) p.drawLine(r.bottomLeft(), r.bottomRight());
}

void drawModules(QPainter& p, const PreparedItem& it, const QRectF& r, double dpiY)
{
    // An empty grid draws nothing, not even its caption.
    if (it.moduleCols <= 0 || it.moduleRows <= 0) return;
    QRectF area = r;
    bool oneD = it.moduleRows == 1;
    double textH = 0;
    // A one-row grid with a caption gives up one 8-point line of height at the bottom; the bar
    // area keeps at least 1 px.
    if (oneD && !it.lines.empty()) {
        TextFont f;
        f.Size = 8;
        textH = LineHeightMm(f) * dpiY / 25.4;
        area.setHeight(std::max(1.0, r.height() - textH));
    }
    double mw = area.width() / it.moduleCols;
    double mh = area.height() / it.moduleRows;
    // Two-dimensional grids use the smaller module size on both axes and centre the square-module
    // symbol in the item; one-row grids stretch modules to fill the area.
    if (!oneD) {
        // Square modules, centred.
        double m = std::min(mw, mh);
        area = QRectF(r.center().x() - m * it.moduleCols / 2, r.center().y() - m * it.moduleRows / 2, m * it.moduleCols,
                      m * it.moduleRows);
        mw = mh = m;
    }
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::black);
    // Indexing assumes modules holds moduleRows x moduleCols bytes, row-major.
    for (int y = 0; y < it.moduleRows; ++y) {
        int x = 0;
        while (x < it.moduleCols) {
            if (!it.modules[static_cast<size_t>(y) * it.moduleCols + x]) {
                ++x;
                continue;
            }
            // Consecutive dark modules in a row become one rectangle: modules 1,1,1,0,1 give one
            // rectangle three modules wide and one a single module wide.
            int run = x;
            while (run < it.moduleCols && it.modules[static_cast<size_t>(y) * it.moduleCols + run]) ++run;
            p.drawRect(QRectF(area.left() + x * mw, area.top() + y * mh, (run - x) * mw, mh));
            x = run;
        }
    }
    p.setBrush(Qt::NoBrush);
    if (oneD && !it.lines.empty()) {
        TextFont f;
        f.Size = 8;
        // The caption is decoded from UTF-8 here, while text items go through platform::fromHost.
        p.setFont(MakeQFont(f, dpiY, p.device()->logicalDpiY()));
        p.setPen(Qt::black);
        p.drawText(QRectF(r.left(), area.bottom(), r.width(), textH), Qt::AlignHCenter | Qt::AlignTop,
                   QString::fromUtf8(it.lines[0].c_str()));
    }
}

} // namespace

void RenderPage(QPainter& p, const PreparedPage& page, double dpiX, double dpiY)
{
    const double sx = dpiX / 25.4, sy = dpiY / 25.4;
    // Saved and restored so the hints, pens, brushes and fonts set below do not stay on the
    // caller's painter.
    p.save();
    p.setRenderHint(QPainter::Antialiasing, false);
    p.setRenderHint(QPainter::TextAntialiasing, true);
    p.setRenderHint(QPainter::SmoothPixmapTransform, true);
    for (const auto& it : page.items) {
        QRectF r(it.x * sx, it.y * sy, it.w * sx, it.h * sy);
        switch (it.kind) {
        case PreparedItem::Kind::Text: {
            drawFrame(p, it, r, sx);
            if (it.lines.empty()) break;
            p.setFont(MakeQFont(it.font, dpiY, p.device()->logicalDpiY()));
            p.setPen(qcolor(it.font.Color));
            double lh = LineHeightMm(it.font) * sy;
            // Vertical alignment places the whole block of lines; three 20 px lines in a 100 px
            // box with Center start 20 px below its top.
            double total = lh * it.lines.size();
            double top = r.top();
            if (it.vAlign == VerticalAlign::Center) top = r.top() + (r.height() - total) / 2;
            if (it.vAlign == VerticalAlign::Bottom) top = r.bottom() - total;
            // Each line gets its own rectangle one line high, and AlignVCenter centres the text
            // within it.
            int flags = Qt::AlignVCenter | Qt::TextDontClip |
                        (it.hAlign == HorizontalAlign::Left     ? Qt::AlignLeft
                         : it.hAlign == HorizontalAlign::Center ? Qt::AlignHCenter
                                                                : Qt::AlignRight);
            double inset = kTextInsetMm * sx;
            p.save();
            // The clip is the item's rectangle grown by one pixel on each side, so text that does
            // not fit is cut at the item's edge even though TextDontClip is set.
            p.setClipRect(r.adjusted(-1, -1, 1, 1));
            for (size_t i = 0; i < it.lines.size(); ++i) {
                QRectF lr(r.left() + inset, top + i * lh, r.width() - 2 * inset, lh);
                p.drawText(lr, flags, platform::fromHost(it.lines[i]));
            }
            p.restore();
            break;
        }
        case PreparedItem::Kind::Picture: {
            drawFrame(p, it, r, sx);
            if (it.picture.isNull()) break;
            QRectF target = r;
            // Scales to fit while keeping proportions, centred: a 200 x 100 image in a 100 x 100
            // px box is drawn 100 x 50, starting 25 px below the top.
            if (it.keepAspect) {
                QSizeF s = QSizeF(it.picture.size()).scaled(r.size(), Qt::KeepAspectRatio);
                target = QRectF(r.center().x() - s.width() / 2, r.center().y() - s.height() / 2, s.width(), s.height());
            }
            p.drawImage(target, it.picture);
            break;
        }
        // Lines get no fill or frame; w and h are the offsets to the end point.
        case PreparedItem::Kind::Line: {
            QPen pen(qcolor(it.lineColor));
            pen.setWidthF(std::max(1.0, it.lineWidth * sx));
            p.setPen(pen);
            p.drawLine(QPointF(it.x * sx, it.y * sy), QPointF((it.x + it.w) * sx, (it.y + it.h) * sy));
            break;
        }
        case PreparedItem::Kind::Modules:
            drawFrame(p, it, r, sx);
            drawModules(p, it, r, dpiY);
            break;
        case PreparedItem::Kind::Check: {
            drawFrame(p, it, r, sx);
            if (it.checked) {
                QPen pen(Qt::black);
                pen.setWidthF(std::max(1.0, 0.3 * sx));
                p.setPen(pen);
                // The tick spans the middle 60% of the box: from the middle of its left edge down
                // to the bottom centre, then up to the top right.
                QRectF m = r.adjusted(r.width() * 0.2, r.height() * 0.2, -r.width() * 0.2, -r.height() * 0.2);
                p.drawLine(QPointF(m.left(), m.center().y()), QPointF(m.center().x(), m.bottom()));
                p.drawLine(QPointF(m.center().x(), m.bottom()), QPointF(m.right(), m.top()));
            }
            break;
        }
        }
    }
    p.restore();
}

QSizeF PageImageSize(const PreparedPage& page, double dpiX, double dpiY)
{
    // Rounded to whole pixels and at least one; A4 at 96 dpi is 210 / 25.4 * 96 ≈ 793.7 → 794 wide
    // and 297 / 25.4 * 96 ≈ 1122.5 → 1123 high.
    return {std::max(1.0, std::round(page.width / 25.4 * dpiX)), std::max(1.0, std::round(page.height / 25.4 * dpiY))};
}

QImage RenderPageImage(const PreparedPage& page, double dpiX, double dpiY)
{
    const QSizeF size = PageImageSize(page, dpiX, dpiY);
    const int w = static_cast<int>(size.width());
    const int h = static_cast<int>(size.height());
    QImage img(w, h, QImage::Format_RGB32);
    // Stores the resolution in the image: 96 dpi gives 96 / 0.0254 ≈ 3779.5 → 3780 dots per metre.
    img.setDotsPerMeterX(static_cast<int>(std::lround(dpiX / 0.0254)));
    img.setDotsPerMeterY(static_cast<int>(std::lround(dpiY / 0.0254)));
    // A new QImage's pixels are undefined, so it is filled before painting.
    img.fill(Qt::white);
    QPainter p(&img);
    RenderPage(p, page, dpiX, dpiY);
    // Painting is ended before the image is returned.
    p.end();
    return img;
}

} // namespace poshost::report
