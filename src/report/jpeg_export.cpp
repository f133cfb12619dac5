/*
 * Encodes a QImage as JPEG through libjpeg into a byte string, checks a picture's size before one
 * is made, and names the files of exported pages. libjpeg reports a fatal error through onError,
 * which jumps back to the setjmp in EncodeJPEG; there the compressor and its output buffer are
 * released, the encoder's message is logged and a ReportError is thrown. ErrorManager carries the
 * jump point, the formatted message and the memory destination between the two.
 */
#include "report/jpeg_export.h"

#include "platform/codepage.h"
#include "platform/log.h"
#include "report/report.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <jpeglib.h>

namespace poshost::report {

namespace {

// pub is the first member, so the jpeg_error_mgr pointer libjpeg hands to onError can be cast back
// to the whole struct.
struct ErrorManager {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
    // Kept here rather than in locals so that they survive the jump back to setjmp.
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
};

// Takes the place of libjpeg's default error_exit: formats the message into the struct and jumps
// to EncodeJPEG's setjmp instead of returning.
void onError(j_common_ptr cinfo)
{
    auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, err->message);
    std::longjmp(err->jump, 1);
}

} // namespace

void CheckJPEGImageSize(double width, double height)
{
    if (width > kJPEGMaxDimension || height > kJPEGMaxDimension)
        throw ReportError(H("JPEG图片的宽度或高度超过65500像素"));
    // Four bytes a pixel: 20000 x 20000 pixels is 1.6e9 bytes, over the 1 GiB limit, so it throws.
    if (width * height * 4 > kMaxPageImageBytes)
        throw ReportError(H("JPEG图片（") + std::to_string(static_cast<long long>(width)) + H("×") +
                          std::to_string(static_cast<long long>(height)) + H("像素）占用内存过多"));
}

std::string EncodeJPEG(const QImage& source, int quality, bool progressive)
{
    // The scanline loop reads every pixel as a 32-bit QRgb, so any other format is converted
    // first.
    QImage image = source.format() == QImage::Format_RGB32 || source.format() == QImage::Format_ARGB32
                       ? source
                       : source.convertToFormat(QImage::Format_RGB32);
    if (image.isNull()) throw ReportError(H("JPEG图片为空"));
    jpeg_compress_struct cinfo;
    ErrorManager err;
    cinfo.err = jpeg_std_error(&err.pub);
    err.pub.error_exit = onError;
    // One RGB row of three bytes a pixel, made before setjmp and reused for each scanline.
    std::vector<unsigned char> row(static_cast<size_t>(image.width()) * 3);
    if (setjmp(err.jump)) {
        jpeg_destroy_compress(&cinfo);
        std::free(err.buffer);
        // The encoder's own words go to the log; the message for the page stays Chinese.
        platform::logLine("JPEG export", err.message);
        throw ReportError(H("JPEG编码失败"));
    }
    jpeg_create_compress(&cinfo);
    // libjpeg allocates and grows err.buffer itself; it is released with std::free on both the
    // success and the error path.
    jpeg_mem_dest(&cinfo, &err.buffer, &err.size);
    cinfo.image_width = static_cast<JDIMENSION>(image.width());
    cinfo.image_height = static_cast<JDIMENSION>(image.height());
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, quality, TRUE);
    if (progressive) jpeg_simple_progression(&cinfo);
    cinfo.density_unit = 1;
    // Dots per metre to dots per inch (density_unit 1), rounded: 3780 gives 96; 96 when the image
    // carries no resolution.
    cinfo.X_density = static_cast<UINT16>(image.dotsPerMeterX() > 0 ? image.dotsPerMeterX() * 0.0254 + 0.5 : 96);
    cinfo.Y_density = static_cast<UINT16>(image.dotsPerMeterY() > 0 ? image.dotsPerMeterY() * 0.0254 + 0.5 : 96);
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        const QRgb* line = reinterpret_cast<const QRgb*>(image.constScanLine(static_cast<int>(cinfo.next_scanline)));
        for (int x = 0; x < image.width(); ++x) {
            row[x * 3] = static_cast<unsigned char>(qRed(line[x]));
            row[x * 3 + 1] = static_cast<unsigned char>(qGreen(line[x]));
            row[x * 3 + 2] = static_cast<unsigned char>(qBlue(line[x]));
        }
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&cinfo, rows, 1);
    }
    jpeg_finish_compress(&cinfo);
    std::string out(reinterpret_cast<const char*>(err.buffer), err.size);
    jpeg_destroy_compress(&cinfo);
    std::free(err.buffer);
    return out;
}

std::string JPEGPageFileName(const std::string& baseName, int pageNumber)
{
    std::string base = baseName;
    size_t slash = base.find_last_of('/');
    size_t dot = base.rfind('.');
    // An extension is cut only when the dot follows the last slash and is not the name's first
    // character, so "dir/.rc" and "a.b/c" stay whole.
    if (dot != std::string::npos && (slash == std::string::npos ? dot > 0 : dot > slash + 1)) base.resize(dot);
    char num[32];
    // %.4d pads to at least four digits: page 7 of "out/rep.jpg" gives "out/rep0007.jpg", page
    // 12345 gives "out/rep12345.jpg".
    std::snprintf(num, sizeof num, "%.4d", pageNumber);
    return base + num + ".jpg";
}

} // namespace poshost::report
