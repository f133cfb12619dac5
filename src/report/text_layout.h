#pragma once
// Text measurement shared by preparation and drawing, so both break and place lines alike.
#include "report/model.h"

#include <QFont>

#include <string>
#include <vector>

namespace poshost::report {

// Horizontal inset of text inside its object, mm.
constexpr double kTextInsetMm = 0.5;

// A QFont for drawing at `dpi` pixels per inch on a device whose logical DPI is `deviceDpi`.
QFont MakeQFont(const TextFont& font, double dpi, double deviceDpi);
double LineHeightMm(const TextFont& font);
double TextWidthMm(const TextFont& font, const std::string& hostText);
// Breaks host text into the lines drawn in an object of widthMm (CR LF, CR or LF break always; with
// wrap, lines too wide break at the last blank, or between characters when there is none).
std::vector<std::string> BreakLines(const std::string& hostText, const TextFont& font, double widthMm, bool wrap);

} // namespace poshost::report
