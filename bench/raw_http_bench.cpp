// Raw HTTP client: the time from the request to the whole reply read, for chunked replies of 1 and
// 8 MiB (and one with a length) from a loopback server that streams the reply: one chunk per write, the
// next once the last has gone out, so the client reads it in many small arrivals as from a real server.
// Usage: raw_http_bench [runs, default 5] [chunk size in bytes, default 4096]
#include "platform/raw_http.h"

#include <QCoreApplication>
#include <QTcpServer>
#include <QTcpSocket>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

using namespace poshost;
using Clock = std::chrono::steady_clock;

namespace {

// The reply as the pieces the server writes one after another.
std::vector<QByteArray> chunkedReply(qsizetype size, qsizetype chunk)
{
    std::vector<QByteArray> pieces = {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"};
    for (qsizetype at = 0; at < size; at += chunk) {
        const qsizetype n = std::min(chunk, size - at);
        pieces.push_back(QByteArray::number(n, 16) + "\r\n" + QByteArray(n, char('a' + at % 26)) + "\r\n");
    }
    pieces.push_back("0\r\n\r\n");
    return pieces;
}

std::vector<QByteArray> lengthReply(qsizetype size, qsizetype piece)
{
    std::vector<QByteArray> pieces = {"HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(size) + "\r\n\r\n"};
    for (qsizetype at = 0; at < size; at += piece) pieces.push_back(QByteArray(std::min(piece, size - at), 'a'));
    return pieces;
}

// Answers each connection's request with the pieces, one write each, then closes.
class StreamingServer {
public:
    explicit StreamingServer(std::vector<QByteArray> pieces) : pieces_(std::move(pieces))
    {
        server_.listen(QHostAddress::LocalHost);
        QObject::connect(&server_, &QTcpServer::newConnection, &server_, [this] {
            while (QTcpSocket* s = server_.nextPendingConnection()) {
                auto next = std::make_shared<size_t>(0);
                auto writeNext = [this, s, next] {
                    if (s->bytesToWrite() > 0) return;
                    if (*next == pieces_.size()) {
                        s->disconnectFromHost();
                        return;
                    }
                    s->write(pieces_[(*next)++]);
                };
                QObject::connect(s, &QTcpSocket::readyRead, s, [s, next, writeNext] {
                    s->readAll();
                    if (*next == 0) writeNext();
                });
                QObject::connect(s, &QTcpSocket::bytesWritten, s, writeNext);
                QObject::connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
            }
        });
    }
    quint16 port() const { return server_.serverPort(); }

private:
    QTcpServer server_;
    std::vector<QByteArray> pieces_;
};

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int runs = argc > 1 ? std::atoi(argv[1]) : 5;
    const qsizetype chunk = argc > 2 ? std::atoll(argv[2]) : 4096;
    const QByteArray request = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    struct Shape {
        const char* name;
        std::vector<QByteArray> reply;
        qsizetype body;
    };
    const qsizetype mib = 1024 * 1024;
    const std::vector<Shape> shapes = {
        {"chunked 1 MiB", chunkedReply(mib, chunk), mib},
        {"chunked 8 MiB", chunkedReply(8 * mib, chunk), 8 * mib},
        {"length 8 MiB", lengthReply(8 * mib, chunk), 8 * mib},
    };
    std::printf("| reply | ms min/median/max over %d runs |\n|---|---|\n", runs);
    for (const Shape& shape : shapes) {
        StreamingServer server(shape.reply);
        std::vector<double> ms;
        for (int run = 0; run < runs; ++run) {
            const auto start = Clock::now();
            const platform::RawHttpExchange exchange =
                platform::exchangeRawHttp(QStringLiteral("127.0.0.1"), quint16(server.port()), false, request);
            ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
            if (exchange.reply.body.size() != shape.body) {
                std::fprintf(stderr, "%s: body of %lld bytes\n", shape.name, (long long)exchange.reply.body.size());
                return 1;
            }
        }
        std::sort(ms.begin(), ms.end());
        std::printf("| %s | %.1f/%.1f/%.1f |\n", shape.name, ms.front(), ms[ms.size() / 2], ms.back());
    }
    return 0;
}
