/*
 * Minimal HTTP client for tests that writes raw request bytes to a local port and parses the
 * answers out of the returned byte stream. rawHttpAnswers handles several pipelined requests; for
 * each answer it reads the headers, takes Content-Length unless the matching entry of heads marks
 * a request whose answer has no body, and cuts the body out of the buffer. The result always has
 * one entry per element of heads, with default entries where no answer arrived. rawHttp, httpGet
 * and httpPostForm wrap it for a single request with a body-bearing answer.
 */
#include "support/http_client.h"

#include "support/test_support.h"

#include <QHostAddress>
#include <QTcpSocket>

namespace poshost::test {

std::vector<HttpAnswer> rawHttpAnswers(int port, const QByteArray& raw, const std::vector<bool>& heads, int timeoutMs)
{
    std::vector<HttpAnswer> answers;
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, quint16(port));
    // Waits only until connecting has finished either way; the state checked next tells success
    // from failure.
    waitUntil(
        [&] {
            return socket.state() != QAbstractSocket::HostLookupState &&
                   socket.state() != QAbstractSocket::ConnectingState;
        },
        timeoutMs);
    // Connection failed: one default answer per expected answer, matching the size of a normal
    // result.
    if (socket.state() != QAbstractSocket::ConnectedState) return std::vector<HttpAnswer>(heads.size());
    socket.write(raw);
    QByteArray buffer;
    waitUntil(
        [&] {
            // The predicate itself reads and parses, so every poll consumes newly arrived bytes
            // and extracts all answers already complete in the buffer.
            buffer += socket.readAll();
            while (answers.size() < heads.size()) {
                const qsizetype end = buffer.indexOf("\r\n\r\n");
                // Headers not fully received yet: wait for more bytes.
                if (end < 0) break;
                HttpAnswer answer;
                // Lines are split at '\n' and trimmed, which removes the '\r'; the status line has
                // no colon and is skipped.
                for (const QByteArray& line : buffer.left(end).split('\n')) {
                    const qsizetype colon = line.indexOf(':');
                    if (colon < 0) continue;
                    const QByteArray name = line.left(colon).trimmed().toLower();
                    if (name == "content-length") answer.contentLength = line.mid(colon + 1).trimmed().toLongLong();
                    if (name == "content-type") answer.contentType = line.mid(colon + 1).trimmed();
                }
                // A request marked in heads gets a length of 0 whatever Content-Length says, since
                // its answer carries no body.
                const qsizetype length = heads[answers.size()] ? 0 : answer.contentLength;
                // A negative length, or a body not yet fully buffered, stops parsing until more
                // bytes arrive.
                if (length < 0 || buffer.size() < end + 4 + length) break;
                // The three digits after "HTTP/1.1 ", at offsets 9 to 11, are the status, e.g.
                // 200.
                answer.status = buffer.mid(9, 3).toInt();
                answer.body = buffer.mid(end + 4, length);
                answer.complete = true;
                answers.push_back(answer);
                // Drops the consumed answer so the next one starts at the front of the buffer.
                buffer.remove(0, end + 4 + length);
            }
            // Done when every expected answer is in, or the peer has closed and nothing is left to
            // read.
            return answers.size() == heads.size() ||
                   (socket.state() != QAbstractSocket::ConnectedState && !socket.bytesAvailable());
        },
        timeoutMs);
    // Answers that never arrived are padded with default-constructed entries.
    answers.resize(heads.size());
    return answers;
}

HttpAnswer rawHttp(int port, const QByteArray& raw, int timeoutMs)
{
    // One request whose answer has a body, so index 0 always exists.
    return rawHttpAnswers(port, raw, {false}, timeoutMs)[0];
}

HttpAnswer httpGet(int port, const QByteArray& target)
{
    // Connection: close asks the server to close after answering, which also ends the wait once
    // the answer is read.
    return rawHttp(port, "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
}

HttpAnswer httpPostForm(int port, const QByteArray& body, const QByteArray& contentType)
{
    // Content-Length is taken from the body's byte count.
    return rawHttp(port, "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\nContent-Type: " + contentType +
                             "\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body);
}

} // namespace poshost::test
