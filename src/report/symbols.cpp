/*
 * Turns text into grids of dark and light modules for printing. MakeQRCode encodes bytes with
 * libqrencode, and MakeBarCode encodes one-dimensional barcodes with zint. Both write a row-major
 * grid of 0/1 cells into the PreparedItem, with a blank quiet zone added around the symbol.
 * Encoding failures throw ReportError, and the library objects are freed by unique_ptr guards.
 */
#include "report/symbols.h"

#include "platform/codepage.h"
#include "platform/host_text.h"
#include "platform/log.h"
#include "report/report.h"
#include "report/text_util.h"

#include <qrencode.h>
#include <zint.h>

#include <memory>

namespace poshost::report {

void MakeQRCode(const std::string& bytes, char level, PreparedItem& item)
{
    // Any level letter other than L, Q or H selects level M.
    QRecLevel lv = level == 'L'   ? QR_ECLEVEL_L
                   : level == 'Q' ? QR_ECLEVEL_Q
                   : level == 'H' ? QR_ECLEVEL_H
                                  : QR_ECLEVEL_M;
    // Version 0 lets libqrencode pick the smallest symbol that holds the data.
    QRcode* code =
        QRcode_encodeData(static_cast<int>(bytes.size()), reinterpret_cast<const unsigned char*>(bytes.data()), 0, lv);
    if (!code) throw ReportError(H("二维码：文本无法编码"));
    std::unique_ptr<QRcode, void (*)(QRcode*)> guard(code, QRcode_free);
    // A quiet zone of four modules around the symbol.
    const int quiet = 4;
    // For example, a 21-module symbol becomes 29 × 29 = 841 cells, with the symbol placed at
    // offset 4 in both directions.
    int n = code->width + 2 * quiet;
    item.moduleCols = item.moduleRows = n;
    item.modules.assign(static_cast<size_t>(n) * n, 0);
    // Only bit 0 of each libqrencode byte marks a dark module, so the other bits are ignored.
    for (int y = 0; y < code->width; ++y)
        for (int x = 0; x < code->width; ++x)
            if (code->data[y * code->width + x] & 1) item.modules[(y + quiet) * n + x + quiet] = 1;
}

void MakeBarCode(const std::string& barType, const std::string& data, bool showText, PreparedItem& item)
{
    static const std::pair<const char*, int> types[] = {
        {"Code128", BARCODE_CODE128}, {"Code39", BARCODE_CODE39},   {"EAN13", BARCODE_EANX},
        {"EAN8", BARCODE_EANX},       {"UPCA", BARCODE_UPCA},       {"ITF14", BARCODE_ITF14},
        {"Code93", BARCODE_CODE93},   {"Codabar", BARCODE_CODABAR},
    };
    // Matching ignores ASCII case. EAN13 and EAN8 share the BARCODE_EANX symbology.
    int symbology = 0;
    for (const auto& [name, id] : types)
        if (SameTextAscii(barType, name)) symbology = id;
    if (!symbology) throw ReportError(H("条形码：未知的类型「") + platform::quoteSafeText(barType) + H("」"));
    // Empty data yields a 0 × 0 grid without calling zint, and item.lines is left as it was.
    if (data.empty()) {
        item.moduleCols = item.moduleRows = 0;
        item.modules.clear();
        return;
    }
    zint_symbol* sym = ZBarcode_Create();
    if (!sym) throw ReportError(H("条形码：内存不足"));
    std::unique_ptr<zint_symbol, void (*)(zint_symbol*)> guard(sym, ZBarcode_Delete);
    sym->symbology = symbology;
    // DATA_MODE hands zint the raw bytes without character-set conversion.
    sym->input_mode = DATA_MODE;
    int rc = ZBarcode_Encode(sym, reinterpret_cast<const unsigned char*>(data.data()), static_cast<int>(data.size()));
    // Codes below ZINT_ERROR are only warnings, and the symbol is still used.
    if (rc >= ZINT_ERROR) {
        // The encoder's own words go to the log; the message for the page stays Chinese.
        platform::logLine("barcode", sym->errtxt);
        throw ReportError(H("条形码：数据无法编码"));
    }
    // A quiet zone of ten modules on each side.
    const int quiet = 10;
    int cols = sym->width + 2 * quiet;
    // A symbol that reports no rows still gets one row. For example, a width of 50 gives 70
    // columns.
    int rows = sym->rows > 0 ? sym->rows : 1;
    item.moduleCols = cols;
    item.moduleRows = rows;
    item.modules.assign(static_cast<size_t>(cols) * rows, 0);
    // Each encoded_data row is a bit array: module c is bit c & 7 of byte c >> 3, so module 10 is
    // bit 2 of byte 1.
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < sym->width; ++c)
            if ((sym->encoded_data[r][c >> 3] >> (c & 7)) & 1) item.modules[r * cols + c + quiet] = 1;
    item.lines.clear();
    if (showText) item.lines.push_back(reinterpret_cast<const char*>(sym->text));
}

} // namespace poshost::report
