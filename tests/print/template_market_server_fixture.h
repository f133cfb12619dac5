#pragma once
// A loopback HTTP server for the market, upload and picture tests: reads each request whole (headers
// and a Content-Length body), records it, and answers what the test's handler returns for it.
#include <QByteArray>
#include <QString>
#include <QTcpServer>

#include <functional>
#include <string>
#include <map>
#include <vector>

namespace poshost::print_test {

struct HttpRequest {
    QByteArray method;
    QByteArray target;  // path and query as sent
    std::map<QByteArray, QByteArray> headers;  // names in lower case
    QByteArray body;
    QByteArray header(const QByteArray& lowerName) const;
    QByteArray path() const;   // target up to "?"
    QByteArray query() const;  // target after "?"
};

class RouteServer {
public:
    // The raw reply for a request; an empty reply leaves the connection open without an answer.
    using Handler = std::function<QByteArray(const HttpRequest&)>;
    explicit RouteServer(Handler handler);
    ~RouteServer();
    int port() const { return port_; }
    // "http://127.0.0.1:<port>" + path
    QString url(const QString& path = QString()) const;
    std::string hostText() const { return url().toStdString(); }
    const std::vector<HttpRequest>& requests() const { return requests_; }
    void setHandler(Handler handler) { handler_ = std::move(handler); }

private:
    QTcpServer server_;
    Handler handler_;
    std::vector<HttpRequest> requests_;
    int port_ = 0;
};

// A complete reply with Content-Length and "Connection: close".
QByteArray httpReply(const char* status, const QByteArray& body, const QByteArray& contentType = "text/html",
                     const QByteArray& extraHeaders = {});

// The vendor's side for the market and upload tests: the market page at "/moban.asp" (the fixture
// page, or `marketPage` when set), template files at "/t/<name>" from `files` (404 for others), and
// the upload service answering `uploadReply`. Writes "pos.ini" in the app folder with their hosts and
// the signing text.
struct VendorSite {
    explicit VendorSite(const std::string& appFolder);
    QByteArray marketPage;
    std::map<QByteArray, QByteArray> files;  // "/t/a.rmf" -> bytes
    QByteArray uploadReply = "OK";
    const char* uploadStatus = "200 OK";
    RouteServer market;
    RouteServer templates;
    RouteServer upload;
    static const char* signingText();  // UTF-8; stored in the host code page
};

// A market page (with the market's text) whose script follows `link` once it has loaded, as a click on
// one of its template links would.
QByteArray marketPageFollowing(const std::string& link);

// A template file's bytes: one page, one page-header band holding memos named `memoNames`.
QByteArray templateBytes(const std::vector<std::string>& memoNames, const std::string& text = "old");

} // namespace poshost::print_test
