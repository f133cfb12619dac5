/*
 * Reads HTTP/1.1 replies as their bytes arrive, and drives one raw request/reply exchange over a
 * socket. The reader keeps the bytes it has not yet used in buffer_: pos_ marks how far they are
 * taken, and scanFrom_ marks where a delimiter search picks up again. One append can pass through
 * several phases: the head, then a chunked, fixed-length or read-to-close body. exchangeRawHttp
 * connects socket signals to a local event loop, feeds what arrives to a reader under a byte cap
 * and a stall timer, and hands back the reply once any handler ends the loop.
 */
#include "platform/raw_http.h"

#include <QEventLoop>
#include <QSslSocket>
#include <QTimer>

#include <algorithm>

namespace poshost::platform {

QByteArray RawHttpReply::header(const QByteArray& name) const
{
    QByteArray value;
    for (const auto& [n, v] : headers)
        if (n.compare(name, Qt::CaseInsensitive) == 0) value = v;
    return value;
}

void RawHttpReplyReader::append(QByteArrayView bytes)
{
    if (phase_ == Phase::Done) return;
    // Bytes already taken leave the buffer: at once when all are taken, else once they are the larger part.
    if (pos_ == buffer_.size()) {
        buffer_.clear();
        pos_ = scanFrom_ = 0;
    } else if (pos_ >= 64 * 1024 && pos_ > buffer_.size() / 2) {
        buffer_.remove(0, pos_);
        scanFrom_ = std::max<qsizetype>(0, scanFrom_ - pos_);
        pos_ = 0;
    }
    buffer_.append(bytes);
    if (phase_ == Phase::Head) readHead();
    if (phase_ == Phase::Chunks) readChunks();
    if (phase_ == Phase::FixedBody) {
        // The body is capped at the bytes still owed; anything beyond Content-Length is left
        // unread in the buffer.
        const qint64 take = std::min<qint64>(remaining_, buffer_.size() - pos_);
        reply_.body.append(buffer_.constData() + pos_, qsizetype(take));
        pos_ += qsizetype(take);
        remaining_ -= take;
        if (remaining_ == 0) {
            reply_.state = RawReplyState::Complete;
            phase_ = Phase::Done;
        }
    }
    if (phase_ == Phase::ToClose) {
        reply_.body.append(buffer_.constData() + pos_, buffer_.size() - pos_);
        pos_ = buffer_.size();
    }
}

void RawHttpReplyReader::close()
{
    // Only a read-to-close body is completed by the end of the connection; a head, chunked body or
    // fixed body cut short stays Partial.
    if (phase_ != Phase::ToClose) return;
    reply_.state = RawReplyState::Complete;
    phase_ = Phase::Done;
}

void RawHttpReplyReader::readHead()
{
    for (;;) {
        const qsizetype headEnd = buffer_.indexOf("\r\n\r\n", std::max(scanFrom_, pos_));
        if (headEnd < 0) {
            // The end may begin in the last three bytes.
            scanFrom_ = std::max(pos_, buffer_.size() - 3);
            return;
        }
        // Each line keeps its trailing '\r'; trimmed() strips it from the status line and from
        // each header name and value.
        const QList<QByteArray> lines = buffer_.mid(pos_, headEnd - pos_).split('\n');
        const QList<QByteArray> statusLine = lines.value(0).trimmed().split(' ');
        if (!statusLine.value(0).startsWith("HTTP/")) {
            reply_.state = RawReplyState::Malformed;
            phase_ = Phase::Done;
            return;
        }
        // A status that is not a number parses as 0.
        reply_.status = statusLine.value(1).toInt();
        pos_ = scanFrom_ = headEnd + 4;
        // A 1xx head is consumed whole, and the loop looks for the next head in the same buffer.
        if (reply_.status >= 100 && reply_.status < 200) continue; // an interim answer: the real one follows
        reply_.headRead = true;
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const qsizetype colon = lines[i].indexOf(':');
            // Lines with no colon, or that start with one, are not headers and are skipped.
            if (colon <= 0) continue;
            reply_.headers.append({lines[i].left(colon).trimmed(), lines[i].mid(colon + 1).trimmed()});
        }
        break;
    }

    bool chunked = false;
    qint64 length = -1;
    for (const auto& [name, value] : reply_.headers) {
        if (name.compare("transfer-encoding", Qt::CaseInsensitive) == 0 && value.toLower().contains("chunked"))
            chunked = true;
        else if (name.compare("content-length", Qt::CaseInsensitive) == 0)
            length = value.toLongLong();
    }
    // Chunked framing wins over Content-Length. With neither, the body runs until the connection
    // closes.
    if (chunked) {
        phase_ = Phase::Chunks;
    } else if (length >= 0) {
        phase_ = Phase::FixedBody;
        remaining_ = length;
    } else {
        phase_ = Phase::ToClose;
    }
}

void RawHttpReplyReader::readChunks()
{
    for (;;) {
        if (!inChunk_) {
            const qsizetype lineEnd = buffer_.indexOf("\r\n", std::max(scanFrom_, pos_));
            if (lineEnd < 0) {
                // A "\r\n" may begin in the last byte, so the search resumes there.
                scanFrom_ = std::max(pos_, buffer_.size() - 1);
                return;
            }
            bool ok = false;
            // Chunk extensions after ';' are dropped and the size is read as hex, so "1a;x=y"
            // gives 26.
            const qint64 size = buffer_.mid(pos_, lineEnd - pos_).split(';').value(0).trimmed().toLongLong(&ok, 16);
            if (!ok || size < 0) {
                reply_.state = RawReplyState::Malformed;
                phase_ = Phase::Done;
                return;
            }
            // A zero-size chunk ends the body; any trailers after it are not read.
            if (size == 0) {
                reply_.state = RawReplyState::Complete;
                phase_ = Phase::Done;
                return;
            }
            pos_ = lineEnd + 2;
            remaining_ = size;
            inChunk_ = true;
        }
        // The chunk joins the body once it and the line end after it are there.
        if (remaining_ > buffer_.size() - pos_ - 2) return;
        reply_.body.append(buffer_.constData() + pos_, qsizetype(remaining_));
        pos_ += qsizetype(remaining_) + 2;
        scanFrom_ = pos_;
        inChunk_ = false;
    }
}

RawHttpReply parseRawHttpReply(const QByteArray& data, bool closed)
{
    RawHttpReplyReader reader;
    reader.append(data);
    if (closed) reader.close();
    return reader.take();
}

RawHttpExchange exchangeRawHttp(const QString& host, quint16 port, bool secure, const QByteArray& request, int stallMs,
                                const QNetworkProxy& proxy, qint64 maxReplyBytes)
{
    RawHttpExchange out;
    // A plain connection is a QSslSocket too, one that never starts encryption.
    QSslSocket socket;
    socket.setProxy(proxy);
    QEventLoop loop;
    QTimer stall;
    stall.setSingleShot(true);
    // The reader keeps the reply to itself until the end: a copy shared meanwhile would be copied whole
    // at the next arrival.
    RawHttpReplyReader reader;
    qint64 received = 0;
    bool done = false;
    const auto finish = [&] {
        done = true;
        loop.quit();
    };
    const auto restart = [&] {
        if (stallMs > 0) stall.start(stallMs);
    };
    // Takes what has arrived, no more than the cap allows; true when the reply has ended.
    const auto takeArrived = [&] {
        if (out.tooLarge) return true;
        QByteArray bytes = socket.readAll();
        // Cap example: with a cap of 100, 90 bytes received and 30 arriving, only 10 are fed. The
        // reply is tooLarge only if it is still Partial after those 10.
        if (maxReplyBytes > 0 && received + bytes.size() > maxReplyBytes) {
            bytes.truncate(qsizetype(maxReplyBytes - received));
            reader.append(bytes);
            received = maxReplyBytes;
            if (reader.reply().state == RawReplyState::Partial) {
                out.tooLarge = true;
                return true;
            }
        } else {
            received += bytes.size();
            reader.append(bytes);
        }
        return reader.reply().state != RawReplyState::Partial;
    };
    const auto peerClosed = [&] {
        const bool ended = takeArrived();
        // close() completes only a read-to-close body; any other unfinished reply stays Partial.
        if (!ended) reader.close();
        finish();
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
        if (takeArrived()) finish();
    });
    QObject::connect(&socket, &QSslSocket::disconnected, &loop, peerClosed);
    QObject::connect(&socket, &QSslSocket::errorOccurred, &loop, [&](QAbstractSocket::SocketError error) {
        // The peer closing is treated as the reply ending, not as an error.
        if (error == QAbstractSocket::RemoteHostClosedError) {
            peerClosed();
            return;
        }
        // Only the first error message is kept.
        if (out.error.isEmpty()) out.error = socket.errorString();
        takeArrived();
        finish();
    });
    if (secure)
        socket.connectToHostEncrypted(host, port);
    else
        socket.connectToHost(host, port);
    // The stall timer runs from the start, so a connect that never completes also stalls out.
    restart();
    // A handler may already have run during the connect call; a quit() issued before exec() would
    // not end the loop.
    if (!done) loop.exec();
    stall.stop();
    // What the exchange ended with stands: closing the socket here reads nothing more.
    QObject::disconnect(&socket, nullptr, &loop, nullptr);
    socket.abort();
    out.reply = reader.take();
    return out;
}

} // namespace poshost::platform
