#pragma once
// The designer's work space: one page drawn to scale with its bands, objects and grid; the mouse and
// keyboard edit it through the designer document.
#include "report/ui/designer_document.h"

#include <QPointF>
#include <QRectF>
#include <QWidget>

class QPainter;

#include <optional>

namespace poshost::report {

class DesignerPageView : public QWidget {
    Q_OBJECT
public:
    DesignerPageView(DesignerDocument& doc, QWidget* parent = nullptr);

    double Zoom() const { return zoom_; }
    void SetZoom(double zoom);
    // The object kind inserted by the next click into a band (none: select and move).
    void SetInsertTool(std::optional<ObjectKind> kind);
    std::optional<ObjectKind> InsertTool() const { return tool_; }

    // Geometry in widget pixels, for the current page (tests click on these).
    QRectF BandRect(int band) const;
    QRectF ObjectRect(const SelectionItem& item) const;
    // Pixels per millimetre at the current zoom.
    double Scale() const;
    // Updates the size after the page changed.
    void UpdateGeometry();

    QSize sizeHint() const override;

signals:
    // Double click on an object, or an object just inserted with "edit after insert" on.
    void editObjectRequested(poshost::report::SelectionItem item);
    // The insert tool was used or dropped.
    void insertToolChanged();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    enum class Drag { None, Move, Resize, BandResize };
    QPointF pageOrigin() const;
    QRectF pageRect() const;
    double pageHeightMM() const;
    int bandAt(const QPointF& pos) const;
    std::optional<SelectionItem> objectAt(const QPointF& pos) const;
    bool isSelected(const SelectionItem& item) const;
    QRectF handleRect(const QRectF& objectRect) const;
    void drawView(QPainter& p, const ReportObject& view, const QRectF& r) const;

    DesignerDocument& doc_;
    double zoom_ = 1.0;
    std::optional<ObjectKind> tool_;
    Drag drag_ = Drag::None;
    QPointF dragStart_;
    QPointF dragDelta_; // mm
    int dragBand_ = -1;
    bool dragMoved_ = false;
};

} // namespace poshost::report
