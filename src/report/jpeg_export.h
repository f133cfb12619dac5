#pragma once
// JPEG encoding through libjpeg: 24-bit colour, progressive, quality as given.
#include <QImage>

#include <string>

namespace poshost::report {

// The largest side libjpeg encodes, and the most memory a page's picture may take (32 bits a pixel).
inline constexpr double kJPEGMaxDimension = 65500;
inline constexpr double kMaxPageImageBytes = 1024.0 * 1024 * 1024;
// Throws ReportError when a picture of width x height pixels cannot be made and encoded.
void CheckJPEGImageSize(double width, double height);

// Encodes the image; throws ReportError on failure.
std::string EncodeJPEG(const QImage& image, int quality = 100, bool progressive = true);
// The name of one exported page: the folder and name of baseName without its extension, the page
// number in at least 4 digits and ".jpg".
std::string JPEGPageFileName(const std::string& baseName, int pageNumber);

} // namespace poshost::report
