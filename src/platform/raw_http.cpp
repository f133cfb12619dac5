#include "platform/raw_http.h"

#include <QEventLoop>
#include <QSslSocket>
#include <QTimer>

namespace poshost::platform {

QByteArray RawHttpReply::header(const QByteArray& name) const
{
    QByteArray value;
    for (const auto& [n, v] : headers)
        if (n.compare(name, Qt::CaseInsensitive) == 0) value = v;
    return value;
}

RawHttpReply parseRawHttpReply(const QByteArray& data, bool closed)
{
    RawHttpReply reply;
    qsizetype start = 0;
    for (;;) {
        const qsizetype headEnd = data.indexOf("\r\n\r\n", start);
        if (headEnd < 0) return reply;
        const QList<QByteArray> lines = data.mid(start, headEnd - start).split('\n');
        const QList<QByteArray> statusLine = lines.value(0).trimmed().split(' ');
        if (!statusLine.value(0).startsWith("HTTP/")) {
            reply.state = RawReplyState::Malformed;
            return reply;
        }
        reply.status = statusLine.value(1).toInt();
        start = headEnd + 4;
        if (reply.status >= 100 && reply.status < 200) continue; // an interim answer: the real one follows
        reply.headRead = true;
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const qsizetype colon = lines[i].indexOf(':');
            if (colon <= 0) continue;
            reply.headers.append({lines[i].left(colon).trimmed(), lines[i].mid(colon + 1).trimmed()});
        }
        break;
    }

    bool chunked = false;
    qint64 length = -1;
    for (const auto& [name, value] : reply.headers) {
        if (name.compare("transfer-encoding", Qt::CaseInsensitive) == 0 && value.toLower().contains("chunked"))
            chunked = true;
        else if (name.compare("content-length", Qt::CaseInsensitive) == 0)
            length = value.toLongLong();
    }
    if (chunked) {
        qsizetype at = start;
        for (;;) {
            const qsizetype lineEnd = data.indexOf("\r\n", at);
            if (lineEnd < 0) return reply;
            bool ok = false;
            const qint64 size = data.mid(at, lineEnd - at).split(';').value(0).trimmed().toLongLong(&ok, 16);
            if (!ok || size < 0) {
                reply.state = RawReplyState::Malformed;
                return reply;
            }
            if (size == 0) {
                reply.state = RawReplyState::Complete;
                return reply;
            }
            // The chunk and the line end after it.
            if (size > data.size() - lineEnd - 4) return reply;
            reply.body += data.mid(lineEnd + 2, size);
            at = lineEnd + 2 + size + 2;
        }
    }
    if (length >= 0) {
        reply.body = data.mid(start, length);
        if (reply.body.size() == length) reply.state = RawReplyState::Complete;
        return reply;
    }
    reply.body = data.mid(start);
    if (closed) reply.state = RawReplyState::Complete;
    return reply;
}

RawHttpExchange exchangeRawHttp(const QString& host, quint16 port, bool secure, const QByteArray& request, int stallMs,
                                const QNetworkProxy& proxy)
{
    RawHttpExchange out;
    // A plain connection is a QSslSocket too, one that never starts encryption.
    QSslSocket socket;
    socket.setProxy(proxy);
    QEventLoop loop;
    QTimer stall;
    stall.setSingleShot(true);
    QByteArray received;
    bool closed = false;
    bool done = false;
    const auto finish = [&] {
        done = true;
        loop.quit();
    };
    const auto restart = [&] {
        if (stallMs > 0) stall.start(stallMs);
    };
    const auto readReply = [&] {
        received += socket.readAll();
        out.reply = parseRawHttpReply(received, closed);
        if (out.reply.state != RawReplyState::Partial || closed) finish();
    };
    const auto peerClosed = [&] {
        closed = true;
        readReply();
    };
    QObject::connect(&stall, &QTimer::timeout, &loop, [&] {
        out.stalled = true;
        finish();
    });
    QObject::connect(&socket, secure ? &QSslSocket::encrypted : &QSslSocket::connected, &loop, [&] {
        restart();
        socket.write(request);
    });
    QObject::connect(&socket, &QSslSocket::bytesWritten, &loop, restart);
    QObject::connect(&socket, &QSslSocket::readyRead, &loop, [&] {
        restart();
        readReply();
    });
    QObject::connect(&socket, &QSslSocket::disconnected, &loop, peerClosed);
    QObject::connect(&socket, &QSslSocket::errorOccurred, &loop, [&](QAbstractSocket::SocketError error) {
        if (error == QAbstractSocket::RemoteHostClosedError) {
            peerClosed();
            return;
        }
        if (out.error.isEmpty()) out.error = socket.errorString();
        received += socket.readAll();
        out.reply = parseRawHttpReply(received, false);
        finish();
    });
    if (secure)
        socket.connectToHostEncrypted(host, port);
    else
        socket.connectToHost(host, port);
    restart();
    if (!done) loop.exec();
    stall.stop();
    // What the exchange ended with stands: closing the socket here reads nothing more.
    QObject::disconnect(&socket, nullptr, &loop, nullptr);
    socket.abort();
    return out;
}

} // namespace poshost::platform
