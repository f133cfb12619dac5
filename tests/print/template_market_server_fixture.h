#pragma once
// A loopback HTTP server for the market, upload and picture tests: reads each request whole (headers
// and a Content-Length body), records it, and answers what the test's handler returns for it.
#include <QByteArray>
#include <QString>
#include <QTcpServer>

#include <functional>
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

} // namespace poshost::print_test
