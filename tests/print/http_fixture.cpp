/*
 * Runs a loopback TCP server that records the bytes of each accepted connection in its own slot of
 * requests_, in arrival order. Once a connection's headers end with a blank line, the server
 * writes the one fixed raw reply. Unless keepOpen_ is set, it then closes the connection.
 * response() builds such reply bytes for callers to pass to the constructor.
 */
#include "http_fixture.h"

#include "support/test_support.h"

#include <QTcpSocket>

#include <gtest/gtest.h>

namespace poshost::print_test {

TinyServer::TinyServer(QByteArray reply, bool keepOpen) : reply_(std::move(reply)), keepOpen_(keepOpen)
{
    // A listen failure is only reported as a test failure, so a broken server still gets
    // constructed.
    port_ = poshost::test::freePort();
    EXPECT_TRUE(server_.listen(QHostAddress::LocalHost, quint16(port_)));
    QObject::connect(&server_, &QTcpServer::newConnection, [this] {
        while (QTcpSocket* s = server_.nextPendingConnection()) {
            // The slot index is captured rather than a reference, because a later emplace_back may
            // reallocate the vector and move earlier requests.
            const size_t index = requests_.size();
            requests_.emplace_back();
            QObject::connect(s, &QTcpSocket::readyRead, s, [this, s, index] {
                QByteArray& request = requests_[index];
                // complete is read before appending, so the reply goes out only on the readyRead
                // that first brings the blank line. Later bytes on the same socket are still
                // recorded but get no second reply.
                const bool complete = request.contains("\r\n\r\n");
                request += s->readAll();
                if (complete || !request.contains("\r\n\r\n"))
                    return;
                s->write(reply_);
                s->flush();
                if (!keepOpen_)
                    s->disconnectFromHost();
            });
            QObject::connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
        }
    });
}

QString TinyServer::url(const char* path) const
{
    return QStringLiteral("http://127.0.0.1:%1%2").arg(port_).arg(QLatin1String(path));
}

QByteArray response(const char* status, const QByteArray& body, const QByteArray& extraHeaders)
{
    // For status "200 OK" and body "hello", the reply carries Content-Length: 5. extraHeaders must
    // end each of its lines with CRLF, since only the blank line follows them.
    return QByteArray("HTTP/1.1 ") + status + "\r\nContent-Length: " + QByteArray::number(body.size()) +
           "\r\nConnection: close\r\n" + extraHeaders + "\r\n" + body;
}

} // namespace poshost::print_test
