// HTTP forwarder: what one large request costs the host, and what refused and idle callers cost.
//  1. peak memory above the start while one form POST at the size limit goes through the forwarder to a
//     loopback upstream and back, for a body of letters and one of bytes that all need escaping;
//  2. peak memory while a caller sends a 100 MB body past the limit (refused with 413);
//  3. open connections that send nothing, and how many are left after the idle limit.
// Usage: forwarder_bench [idle connections, default 2000]
#include "bench_support.h"
#include "host/commands/forwarder.h"
#include "host/page_scripts.h"
#include "platform/codepage.h"
#include "support/http_client.h"
#include "support/http_server.h"
#include "support/test_support.h"

#include <QCoreApplication>
#include <QTcpServer>
#include <QTcpSocket>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

using namespace poshost;
using bench::statusKb;
using Clock = std::chrono::steady_clock;

namespace {

// Counts the page scripts instead of keeping them.
class CountingPage : public host::PageScripts {
public:
    void execJs(const std::string& script) override { bytes += script.size(); }
    void runJsWithValue(const QString&, const QString&, const QString&, const QString&) override {}
    size_t bytes = 0;
};

// An upstream that reads a request's body without keeping it and answers "ok".
class DiscardingUpstream {
public:
    DiscardingUpstream()
    {
        server_.listen(QHostAddress::LocalHost);
        QObject::connect(&server_, &QTcpServer::newConnection, &server_, [this] {
            while (QTcpSocket* s = server_.nextPendingConnection()) {
                auto state = std::make_shared<std::pair<QByteArray, qint64>>(QByteArray(), -1);
                QObject::connect(s, &QTcpSocket::readyRead, s, [s, state] {
                    auto& [head, left] = *state;
                    if (left < 0) {
                        head += s->readAll();
                        const qsizetype end = head.indexOf("\r\n\r\n");
                        if (end < 0) return;
                        const qsizetype at = head.toLower().indexOf("content-length:");
                        left = head.mid(at + 15, head.indexOf('\r', at) - at - 15).trimmed().toLongLong();
                        left -= head.size() - end - 4;
                        head.clear();
                    } else {
                        left -= s->readAll().size();
                    }
                    if (left <= 0) {
                        s->write(test::httpReply("200 OK", "ok"));
                        s->disconnectFromHost();
                    }
                });
                QObject::connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
            }
        });
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(server_.serverPort()) + "/api"; }

private:
    QTcpServer server_;
};

// A post of the forwarder's whole request limit, `limit` bytes.
void largePost(host::Forwarder& forwarder, size_t limit, CountingPage& page, const char* name, char fill)
{
    QByteArray form = "body=" + QByteArray(qsizetype(limit) - 5, fill);
    const QByteArray request = "POST / HTTP/1.1\r\nHost: x\r\nConnection: close\r\nContent-Type: "
                               "application/x-www-form-urlencoded\r\nContent-Length: " +
                               QByteArray::number(form.size()) + "\r\n\r\n" + form;
    form.clear();
    page.bytes = 0;
    std::ofstream("/proc/self/clear_refs") << "5";
    const long before = statusKb("VmRSS");
    const auto t0 = Clock::now();
    const test::HttpAnswer a = test::rawHttp(forwarder.port(), request, 120000);
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    const long peak = statusKb("VmHWM");
    std::printf("%s: %.1f MiB body, answered %d in %.0f ms, page script %.1f MiB\n", name, limit / 1048576.0, a.status,
                ms, page.bytes / 1048576.0);
    std::printf("  peak memory above the start: %.1f MiB = %.2f x the body\n", (peak - before) / 1024.0,
                (peak - before) * 1024.0 / double(limit));
}

} // namespace

int main(int argc, char** argv)
{
    const int idle = argc > 1 ? std::atoi(argv[1]) : 2000;
    QCoreApplication app(argc, argv);
    platform::setHostCodePage(936);
    DiscardingUpstream upstream;
    CountingPage page;
    host::ForwarderSettings settings;
    settings.listenAddress = QHostAddress::LocalHost;
    settings.route.apiUrl = upstream.url();
    settings.route.receiveScript = "got('[return]','[val]');";
    settings.idleLimitMs = 2000;
    const size_t limit = settings.requestLimit;
    const int idleLimitMs = settings.idleLimitMs;
    host::Forwarder forwarder(page, nullptr, std::move(settings));
    if (!forwarder.restart(test::freePort())) return 1;

    largePost(forwarder, limit, page, "letters", 'a');
    largePost(forwarder, limit, page, "bytes to escape", '\x01');

    {
        // 100 MB sent in pieces while the forwarder refuses it.
        std::ofstream("/proc/self/clear_refs") << "5";
        const long before = statusKb("VmRSS");
        QTcpSocket caller;
        caller.connectToHost(QHostAddress::LocalHost, quint16(forwarder.port()));
        caller.waitForConnected();
        caller.write("POST / HTTP/1.1\r\nContent-Length: 104857600\r\n\r\n");
        const QByteArray piece(1 << 20, 'a');
        QByteArray answer;
        for (int i = 0; i < 100 && caller.state() == QAbstractSocket::ConnectedState; ++i) {
            caller.write(piece);
            test::waitUntil([&] { return caller.bytesToWrite() < (4 << 20); }, 2000);
            answer += caller.readAll();
        }
        test::waitUntil(
            [&] {
                answer += caller.readAll();
                return answer.contains("\r\n\r\n");
            },
            5000);
        std::printf("100 MiB past the limit: answered \"%s\", peak memory above the start %.1f MiB\n",
                    answer.left(answer.indexOf('\r')).constData(), (statusKb("VmHWM") - before) / 1024.0);
    }

    {
        // Connected in groups that the server takes in before the next: the listen queue is short.
        auto accepted = [&] { return int(forwarder.findChildren<QTcpSocket*>().size()); };
        std::vector<std::unique_ptr<QTcpSocket>> callers;
        for (int i = 0; i < idle; ++i) {
            auto s = std::make_unique<QTcpSocket>();
            s->connectToHost(QHostAddress::LocalHost, quint16(forwarder.port()));
            callers.push_back(std::move(s));
            if (i % 40 == 39 || i == idle - 1) test::waitUntil([&] { return accepted() == i + 1; }, 5000);
        }
        auto open = [&] {
            int n = 0;
            for (const auto& s : callers) n += s->state() == QAbstractSocket::ConnectedState;
            return n;
        };
        const int before = accepted();
        const auto t0 = Clock::now();
        test::waitUntil([&] { return open() == 0 && accepted() == 0; }, idleLimitMs + 10000);
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
        std::printf("%d idle callers held by the server; all closed by it %.0f ms later (idle limit %d ms); "
                    "%d still open\n",
                    before, ms, idleLimitMs, open());
    }
    return 0;
}
