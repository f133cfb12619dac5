#pragma once
// Prepared pages: what preparing a report produces and what the preview, the printer, the JPEG export
// and the prepared-report file consume. Positions are millimetres from the page's top-left corner.
#include "report/model.h"

#include <QImage>

#include <string>
#include <vector>

namespace poshost::report {

struct PreparedItem {
    enum class Kind : uint8_t { Text, Picture, Line, Modules, Check };
    Kind kind = Kind::Text;
    double x = 0, y = 0, w = 0, h = 0;
    uint8_t frameLines = rmftNone;
    double frameWidth = 0.2;
    RgbaColor frameColor;
    RgbaColor fillColor = RgbaColor::transparent();

    // Text: the lines as they are drawn (already broken to the width), font and alignment.
    std::vector<std::string> lines;
    TextFont font;
    HorizontalAlign hAlign = HorizontalAlign::Left;
    VerticalAlign vAlign = VerticalAlign::Top;

    // Picture (null image: nothing drawn).
    QImage picture;
    bool keepAspect = true;

    // Line: from (x, y) to (x + w, y + h).
    double lineWidth = 0.2;
    RgbaColor lineColor;

    // Modules (barcodes and QR codes): a grid of moduleCols x moduleRows dark/light cells, drawn to
    // fill the item; for a one-row grid the row fills the height above the text (lines[0], if any).
    int moduleCols = 0;
    int moduleRows = 0;
    std::vector<uint8_t> modules; // row-major, 1 = dark

    // Check: marked or not.
    bool checked = false;
};

struct PreparedPage {
    double width = 210;  // mm
    double height = 297; // mm
    PageOrientation orientation = PageOrientation::Portrait;
    std::vector<PreparedItem> items;
};

struct PreparedReport {
    std::vector<PreparedPage> pages;
    void Clear() { pages.clear(); }
};

} // namespace poshost::report
