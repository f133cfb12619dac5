#pragma once
// A raw HTTP client for tests: sends exact bytes to a loopback port and reads the replies back.
#include <QByteArray>

#include <vector>

namespace poshost::test {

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
std::vector<HttpAnswer> rawHttpAnswers(int port, const QByteArray& raw, const std::vector<bool>& heads,
                                       int timeoutMs = 15000);

// Sends `raw` to 127.0.0.1:port and reads one reply.
HttpAnswer rawHttp(int port, const QByteArray& raw, int timeoutMs = 15000);

// A GET of `target` ("/path?query") in the form a caller on the network sends it.
HttpAnswer httpGet(int port, const QByteArray& target);

// A form POST of `body` to "/".
HttpAnswer httpPostForm(int port, const QByteArray& body,
                        const QByteArray& contentType = "application/x-www-form-urlencoded");

} // namespace poshost::test
