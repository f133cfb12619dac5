#pragma once
// A small HTTP server on loopback for tests: reads each request whole (head and a Content-Length body),
// records it, and answers with the reply the test chooses.
#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QTcpServer>

#include <functional>
#include <string>
#include <vector>

namespace poshost::test {

struct HttpRequest {
    QByteArray raw; // the bytes as received: head and body
    QByteArray method;
    QByteArray target; // path and query as sent
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;

    // The first header of that name, in any letter case.
    QByteArray header(const QByteArray& name) const;
    QByteArray path() const;  // target up to "?"
    QByteArray query() const; // target after "?"
};

// A complete HTTP/1.1 reply with Content-Length that closes the connection.
QByteArray httpReply(const QByteArray& status, const QByteArray& body, const QByteArray& extraHeaders = {});

// Answers every request on 127.0.0.1 with `reply(request)` (raw bytes). An empty reply keeps the
// connection open without answering, as a slow server's would.
class RecordingServer {
public:
    using Reply = std::function<QByteArray(const HttpRequest&)>;

    explicit RecordingServer(Reply reply);
    // Answers every request with the same raw bytes.
    explicit RecordingServer(QByteArray reply);
    ~RecordingServer();
    RecordingServer(const RecordingServer&) = delete;
    RecordingServer& operator=(const RecordingServer&) = delete;

    void setReply(Reply reply) { reply_ = std::move(reply); }
    bool listening() const { return listening_; }
    int port() const { return port_; }
    // "http://127.0.0.1:<port>" + path
    QString url(const QString& path = QStringLiteral("/")) const;
    // "http://127.0.0.1:<port>"
    std::string hostText() const;

    std::vector<HttpRequest> requests;
    // Time between a request and its reply; `delayFor`, when set, chooses it per request.
    int replyDelayMs = 0;
    std::function<int(const HttpRequest&)> delayFor;
    // false: the connection stays open after the reply, as a stalled server's would.
    bool closeAfterReply = true;
    // Connections that the other side closed.
    int closedConnections = 0;

private:
    QTcpServer server_;
    Reply reply_;
    int port_ = 0;
    bool listening_ = false;
};

} // namespace poshost::test
