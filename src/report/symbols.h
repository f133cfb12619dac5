#pragma once
// Barcode and QR code symbols as module grids (libzint, libqrencode).
#include "report/prepared.h"

#include <string>

namespace poshost::report {

// Fills item.moduleCols/moduleRows/modules with a QR code of the bytes; throws ReportError on failure.
void MakeQRCode(const std::string& bytes, char level, PreparedItem& item);
// Fills the grid with a one-dimensional barcode (zint) and item.lines with its human-readable text
// when showText; throws ReportError for an unknown type or data the symbology cannot hold.
void MakeBarCode(const std::string& barType, const std::string& data, bool showText, PreparedItem& item);

} // namespace poshost::report
