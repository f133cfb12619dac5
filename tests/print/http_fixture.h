#pragma once
// A small HTTP server on loopback for the download tests: every request gets the same raw reply.
#include <QByteArray>
#include <QString>
#include <QTcpServer>

#include <vector>

namespace poshost::print_test {

class TinyServer {
public:
    // Answers every request with `reply` (raw bytes) and closes the connection after it, unless
    // `keepOpen` (then the connection stays open, as a stalled server's would).
    explicit TinyServer(QByteArray reply, bool keepOpen = false);
    QString url(const char* path = "/t.rmf") const;
    // The raw requests received so far.
    const std::vector<QByteArray>& requests() const { return requests_; }

private:
    QTcpServer server_;
    QByteArray reply_;
    bool keepOpen_;
    std::vector<QByteArray> requests_;
    int port_ = 0;
};

// A complete HTTP/1.1 reply with Content-Length.
QByteArray response(const char* status, const QByteArray& body, const QByteArray& extraHeaders = {});

} // namespace poshost::print_test
