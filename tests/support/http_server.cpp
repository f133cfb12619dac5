/*
 * Runs a loopback HTTP server for tests. Each accepted socket collects bytes in its own buffer
 * until a head and its Content-Length body are complete. The request is then parsed into an
 * HttpRequest, appended to `requests`, and passed to the reply function. The answer is written
 * after a per-request timer delay, and the socket may be closed afterwards. The public fields are
 * read at each request, so a test may change them between requests.
 */
#include "support/http_server.h"

#include "support/test_support.h"

#include <QHostAddress>
#include <QPointer>
#include <QTcpSocket>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>

namespace poshost::test {

QByteArray HttpRequest::header(const QByteArray& name) const
{
    for (const auto& h : headers)
        if (h.first.compare(name, Qt::CaseInsensitive) == 0) return h.second;
    return {};
}

QByteArray HttpRequest::path() const
{
    const qsizetype q = target.indexOf('?');
    return q < 0 ? target : target.left(q);
}

QByteArray HttpRequest::query() const
{
    const qsizetype q = target.indexOf('?');
    return q < 0 ? QByteArray() : target.mid(q + 1);
}

QByteArray httpReply(const QByteArray& status, const QByteArray& body, const QByteArray& extraHeaders)
{
    // For status "200 OK" and body "hi" this gives the status line, then "Content-Length: 2", then
    // "Connection: close", then any extra header lines (each must end in CRLF), then a blank line,
    // then "hi".
    return "HTTP/1.1 " + status + "\r\nContent-Length: " + QByteArray::number(body.size()) +
           "\r\nConnection: close\r\n" + extraHeaders + "\r\n" + body;
}

RecordingServer::RecordingServer(QByteArray reply) : RecordingServer([reply](const HttpRequest&) { return reply; }) {}

RecordingServer::RecordingServer(Reply reply) : reply_(std::move(reply))
{
    // A failed listen is recorded as a non-fatal test failure, and listening() then reports false.
    port_ = freePort();
    listening_ = server_.listen(QHostAddress::LocalHost, quint16(port_));
    EXPECT_TRUE(listening_) << "no loopback port for the test server";
    QObject::connect(&server_, &QTcpServer::newConnection, &server_, [this] {
        while (QTcpSocket* s = server_.nextPendingConnection()) {
            // Each connection gets one buffer, shared by every call of its readyRead handler.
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
                    if (colon > 0)
                        r.headers.append({lines[i].left(colon).trimmed(), lines[i].mid(colon + 1).trimmed()});
                }
                // A missing Content-Length reads as 0. With the head ending at index 40 and a
                // length of 5, the request is whole once the buffer holds 40 + 4 + 5 = 49 bytes;
                // until then the handler returns and waits for more data.
                const qsizetype length = r.header("Content-Length").toLongLong();
                if (buffer->size() < end + 4 + length) return;
                r.body = buffer->mid(end + 4, length);
                r.raw = buffer->left(end + 4 + length);
                buffer->clear();
                requests.push_back(r);
                // An unset reply function counts as an empty answer: the request stays recorded
                // but gets no reply.
                const QByteArray answer = reply_ ? reply_(r) : QByteArray();
                if (answer.isEmpty()) return;
                QPointer<QTcpSocket> socket(s);
                // Taken at request time, so a later change to closeAfterReply does not affect a
                // reply that is already scheduled.
                const bool close = closeAfterReply;
                QTimer::singleShot(delayFor ? delayFor(r) : replyDelayMs, s, [socket, answer, close] {
                    if (!socket) return;
                    socket->write(answer);
                    socket->flush();
                    if (close) socket->disconnectFromHost();
                });
            });
            // Counts each disconnected signal of an accepted socket; the socket is then deleted
            // from the event loop.
            QObject::connect(s, &QTcpSocket::disconnected, s, [this, s] {
                ++closedConnections;
                s->deleteLater();
            });
        }
    });
}

RecordingServer::~RecordingServer() { server_.close(); }

QString RecordingServer::url(const QString& path) const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(port_) + path;
}

std::string RecordingServer::hostText() const { return url(QString()).toStdString(); }

} // namespace poshost::test
