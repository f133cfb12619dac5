#pragma once
// Drawing prepared pages with QPainter (screen, images, printers).
#include "report/prepared.h"

#include <QImage>
#include <QSizeF>

class QPainter;

namespace poshost::report {

// Draws the page with its top-left corner at the painter's origin, dpiX/dpiY pixels per inch.
void RenderPage(QPainter& painter, const PreparedPage& page, double dpiX, double dpiY);
// The pixel size of the page's image at the given resolution, at least 1 x 1; in doubles, since the page
// of a template can be larger than an image can be.
QSizeF PageImageSize(const PreparedPage& page, double dpiX, double dpiY);
// The page on a white image (Format_RGB32) at the given resolution.
QImage RenderPageImage(const PreparedPage& page, double dpiX, double dpiY);

} // namespace poshost::report
