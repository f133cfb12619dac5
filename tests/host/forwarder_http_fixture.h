#pragma once
// Loopback HTTP helpers for the forwarder, download and token-check tests: a small server that records
// every request and answers with a reply the test chooses, and a raw client that sends exact bytes.
#include "support/test_support.h"

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QString>
#include <QTcpServer>
#include <QPointer>
#include <QTcpSocket>
#include <QTimer>

#include <functional>
#include <memory>
#include <vector>

namespace poshost::test {

struct HttpRequest {
    QByteArray method;
    QByteArray target; // path and query as sent
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;

    QByteArray header(const QByteArray& name) const
    {
        for (const auto& h : headers)
            if (h.first.compare(name, Qt::CaseInsensitive) == 0) return h.second;
        return {};
    }
};

// A complete HTTP/1.1 reply with Content-Length that closes the connection.
inline QByteArray httpReply(const QByteArray& status, const QByteArray& body, const QByteArray& extraHeaders = {})
{
    return "HTTP/1.1 " + status + "\r\nContent-Length: " + QByteArray::number(body.size()) +
           "\r\nConnection: close\r\n" + extraHeaders + "\r\n" + body;
}

// Answers every request on 127.0.0.1 with `reply(request)` (raw bytes). An empty reply keeps the
// connection open without answering, as a slow server's would.
class RecordingServer {
public:
    using Reply = std::function<QByteArray(const HttpRequest&)>;

    explicit RecordingServer(Reply reply) : reply_(std::move(reply))
    {
        port_ = freePort();
        listening_ = server_.listen(QHostAddress::LocalHost, quint16(port_));
        QObject::connect(&server_, &QTcpServer::newConnection, &server_, [this] {
            while (QTcpSocket* s = server_.nextPendingConnection()) {
                auto buffer = std::make_shared<QByteArray>();
                QObject::connect(s, &QTcpSocket::readyRead, s, [this, s, buffer] {
                    *buffer += s->readAll();
                    const qsizetype end = buffer->indexOf("\r\n\r\n");
                    if (end < 0) return;
                    HttpRequest r;
                    const QList<QByteArray> lines = buffer->left(end).split('\n');
                    const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
                    r.method = first.value(0);
                    r.target = first.value(1);
                    for (qsizetype i = 1; i < lines.size(); ++i) {
                        const qsizetype colon = lines[i].indexOf(':');
                        if (colon > 0) r.headers.append({lines[i].left(colon).trimmed(), lines[i].mid(colon + 1).trimmed()});
                    }
                    const qsizetype length = r.header("Content-Length").toLongLong();
                    if (buffer->size() < end + 4 + length) return;
                    r.body = buffer->mid(end + 4, length);
                    buffer->clear();
                    requests.push_back(r);
                    const QByteArray answer = reply_(r);
                    if (answer.isEmpty()) return;
                    QPointer<QTcpSocket> socket(s);
                    QTimer::singleShot(delayFor ? delayFor(r) : replyDelayMs, s, [socket, answer] {
                        if (!socket) return;
                        socket->write(answer);
                        socket->flush();
                        socket->disconnectFromHost();
                    });
                });
                QObject::connect(s, &QTcpSocket::disconnected, s, [this, s] {
                    ++closedConnections;
                    s->deleteLater();
                });
            }
        });
    }

    bool listening() const { return listening_; }
    int port() const { return port_; }
    QString url(const QString& path = QStringLiteral("/")) const
    {
        return QStringLiteral("http://127.0.0.1:%1%2").arg(port_).arg(path);
    }

    std::vector<HttpRequest> requests;
    // Time between a request and its reply; `delayFor`, when set, chooses it per request.
    int replyDelayMs = 0;
    std::function<int(const HttpRequest&)> delayFor;
    // Connections that the other side closed.
    int closedConnections = 0;

private:
    QTcpServer server_;
    Reply reply_;
    int port_ = 0;
    bool listening_ = false;
};

struct HttpAnswer {
    bool complete = false;
    int status = 0;
    QByteArray contentType;
    qsizetype contentLength = -1; // -1: no Content-Length header
    QByteArray body;
};

// Sends `raw` to 127.0.0.1:port and reads one reply after the other from that connection (status line,
// headers, Content-Length body), running the event loop meanwhile. `heads` has one entry per reply
// awaited: true where it answers a HEAD request, whose reply has no body whatever its Content-Length.
inline std::vector<HttpAnswer> rawHttpAnswers(int port, const QByteArray& raw, const std::vector<bool>& heads,
                                              int timeoutMs = 15000)
{
    std::vector<HttpAnswer> answers;
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, quint16(port));
    waitUntil([&] {
        return socket.state() != QAbstractSocket::HostLookupState && socket.state() != QAbstractSocket::ConnectingState;
    }, timeoutMs);
    if (socket.state() != QAbstractSocket::ConnectedState) return std::vector<HttpAnswer>(heads.size());
    socket.write(raw);
    QByteArray buffer;
    waitUntil([&] {
        buffer += socket.readAll();
        while (answers.size() < heads.size()) {
            const qsizetype end = buffer.indexOf("\r\n\r\n");
            if (end < 0) break;
            HttpAnswer answer;
            for (const QByteArray& line : buffer.left(end).split('\n')) {
                const qsizetype colon = line.indexOf(':');
                if (colon < 0) continue;
                const QByteArray name = line.left(colon).trimmed().toLower();
                if (name == "content-length") answer.contentLength = line.mid(colon + 1).trimmed().toLongLong();
                if (name == "content-type") answer.contentType = line.mid(colon + 1).trimmed();
            }
            const qsizetype length = heads[answers.size()] ? 0 : answer.contentLength;
            if (length < 0 || buffer.size() < end + 4 + length) break;
            answer.status = buffer.mid(9, 3).toInt();
            answer.body = buffer.mid(end + 4, length);
            answer.complete = true;
            answers.push_back(answer);
            buffer.remove(0, end + 4 + length);
        }
        return answers.size() == heads.size() ||
               (socket.state() != QAbstractSocket::ConnectedState && !socket.bytesAvailable());
    }, timeoutMs);
    answers.resize(heads.size());
    return answers;
}

// Sends `raw` to 127.0.0.1:port and reads one reply.
inline HttpAnswer rawHttp(int port, const QByteArray& raw, int timeoutMs = 15000)
{
    return rawHttpAnswers(port, raw, {false}, timeoutMs)[0];
}

// A GET of `target` ("/path?query") in the form a caller on the network sends it.
inline HttpAnswer httpGet(int port, const QByteArray& target)
{
    return rawHttp(port, "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
}

// A form POST of `body` to "/".
inline HttpAnswer httpPostForm(int port, const QByteArray& body,
                               const QByteArray& contentType = "application/x-www-form-urlencoded")
{
    return rawHttp(port, "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\nContent-Type: " + contentType +
                             "\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body);
}

} // namespace poshost::test
