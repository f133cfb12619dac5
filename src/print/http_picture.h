#pragma once
// Pictures of report picture objects loaded over HTTP (source rmpsHttp), and the small blocking HTTP
// client that the print service's own calls share: it waits in a local event loop, so the window stays
// live meanwhile, follows no redirect, uses no proxy and ends a transfer that stalls.
#include <QByteArray>
#include <QImage>
#include <QNetworkRequest>
#include <QString>

#include <functional>
#include <string>
#include <utility>
#include <vector>

class QNetworkAccessManager;

namespace poshost::print {

struct HttpResult {
    bool ok = false; // a reply with a status of 200..299 arrived completely
    int status = 0;  // 0 when no reply arrived
    QByteArray body;
    QString error; // why it failed (for a log line)
};

// Sends one request (GET when `method` is "GET", else that method with `body`; `request` as
// platform::vendorRequest builds it) and waits for the whole reply. No bytes for `stallMs` ends the
// transfer as failed. `progress` (may be empty) gets the bytes received so far and the expected total
// (-1 when unknown). Only http and https addresses are sent.
HttpResult BlockingHttpRequest(QNetworkAccessManager& manager, const QByteArray& method, QNetworkRequest request,
                               const QByteArray& body, int stallMs,
                               const std::function<void(qint64 received, qint64 total)>& progress = {});

// Like BlockingHttpRequest, for an address whose request target (path and query) must reach the server
// byte for byte as built, which QUrl does not keep ("%7E" goes out as "~"). `address` is
// "scheme://authority" followed by the target; `headers` are sent as given, with Host, Content-Length
// and "Connection: close" added. With `maxReplyBytes` above 0, a reply that needs more bytes than that
// (head included) fails once they have come.
HttpResult BlockingRawHttpRequest(const QByteArray& method, const QByteArray& address,
                                  const std::vector<std::pair<QByteArray, QByteArray>>& headers, const QByteArray& body,
                                  int stallMs, qint64 maxReplyBytes = 0);

// The text's extension: from its last "." to the end, at most 999 characters, with a..z in upper case;
// a text without "." gives its first 999 characters in upper case.
std::string UpperUrlExt(const std::string& text);

// Replaces `picture` by the picture at `address` (host code page): with `data` not empty a POST of the
// form field "data", otherwise a GET. The kind of image follows the address's extension alone (".JPG",
// ".JPEG": JPEG; ".BMP": bitmap); any other extension, a failed request or a body that does not decode
// leaves the picture empty. Only plain http addresses are fetched. Never throws.
void LoadPictureFromHttp(const std::string& address, const std::string& data, QImage& picture);

// No bytes for this long leaves the picture empty (the request is given up).
inline constexpr int kHttpPictureStallMs = 30 * 1000;
void SetHttpPictureStallMs(int ms);

// Makes the report engine load rmpsHttp pictures with LoadPictureFromHttp.
void InstallHttpPictureLoader();

} // namespace poshost::print
