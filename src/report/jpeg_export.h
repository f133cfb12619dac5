#pragma once
// JPEG encoding through libjpeg: 24-bit colour, progressive, quality as given.
#include <QImage>

#include <string>

namespace poshost::report {

// Encodes the image; throws TRMError on failure.
std::string EncodeJPEG(const QImage& image, int quality = 100, bool progressive = true);
// The name of one exported page: the folder and name of baseName without its extension, the page
// number in at least 4 digits and ".jpg".
std::string JPEGPageFileName(const std::string& baseName, int pageNumber);

} // namespace poshost::report
