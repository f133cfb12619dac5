/*
 * Runs a loopback TCP fake MQTT broker for tests and records client callbacks. The constructor
 * binds a kernel-chosen port and starts an accept thread. Each accepted connection gets its own
 * reader thread, which appends every received byte to that connection's buffer and replies once
 * with the configured CONNACK bytes. Tests inspect and drive connections by their accept order
 * through received, packets, send and close, all guarded by one mutex. Recorder turns client
 * callbacks into timestamped text events tagged with whether they ran on the application's main
 * thread.
 */
#include "mqtt_fixture.h"

#include <QCoreApplication>
#include <QThread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <sstream>
#include <stdexcept>

namespace poshost::mqtt::test {

// Parses whitespace-separated hex tokens, e.g. "10 0a" gives {0x10, 0x0a}; std::stoul throws on a
// token that is not hex.
Bytes hex(const std::string& s)
{
    Bytes out;
    std::istringstream in(s);
    std::string b;
    while (in >> b) out.push_back(static_cast<uint8_t>(std::stoul(b, nullptr, 16)));
    return out;
}

FakeBroker::FakeBroker(Bytes connAck) : connAck_(std::move(connAck))
{
    listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    // sin_port stays zero from value-initialisation, so the kernel picks a free port, which
    // getsockname reads back below.
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listenFd_, 8) != 0)
        throw std::runtime_error("fake broker cannot listen");
    socklen_t len = sizeof a;
    ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    acceptor_ = std::thread([this] { acceptLoop(); });
}

FakeBroker::~FakeBroker()
{
    {
        std::lock_guard lk(m_);
        stopping_ = true;
        // Shutting down each connection makes its blocked recv return, which ends its reader
        // thread so it can be joined below.
        for (auto& c : conns_) ::shutdown(c->fd, SHUT_RDWR);
    }
    ::shutdown(listenFd_, SHUT_RDWR);
    // Once the acceptor is joined, no more connections are added, so conns_ is walked without the
    // lock.
    acceptor_.join();
    ::close(listenFd_);
    for (auto& c : conns_) {
        c->reader.join();
        ::close(c->fd);
    }
}

void FakeBroker::acceptLoop()
{
    while (true) {
        int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) return;
        std::lock_guard lk(m_);
        // Checked under the lock so that no connection is added after the destructor has begun its
        // shutdown pass.
        if (stopping_) {
            ::close(fd);
            return;
        }
        auto c = std::make_unique<Conn>();
        c->fd = fd;
        Conn* raw = c.get();
        conns_.push_back(std::move(c));
        raw->reader = std::thread([this, raw] { readLoop(raw); });
    }
}

void FakeBroker::readLoop(Conn* c)
{
    uint8_t buf[4096];
    while (true) {
        ssize_t n = ::recv(c->fd, buf, sizeof buf, 0);
        if (n <= 0) return;
        std::lock_guard lk(m_);
        c->in.insert(c->in.end(), buf, buf + n);
        Message msg;
        size_t used = 0;
        // Only the first complete packet at the buffer start triggers the reply; the buffer is
        // never trimmed, so received returns the whole stream.
        if (!c->acked && parsePacket(c->in, msg, used) == ParseResult::Complete) {
            c->acked = true;
            if (!connAck_.empty()) ::send(c->fd, connAck_.data(), connAck_.size(), MSG_NOSIGNAL);
        }
    }
}

size_t FakeBroker::connections() const
{
    std::lock_guard lk(m_);
    return conns_.size();
}

Bytes FakeBroker::received(size_t i) const
{
    std::lock_guard lk(m_);
    return i < conns_.size() ? conns_[i]->in : Bytes{};
}

std::vector<Bytes> FakeBroker::packets(size_t i) const
{
    Bytes in = received(i);
    std::vector<Bytes> out;
    size_t pos = 0;
    Message m;
    size_t used = 0;
    // Splits the stream into consecutive complete packets; a trailing partial packet is left out.
    while (parsePacket(std::span<const uint8_t>(in).subspan(pos), m, used) == ParseResult::Complete) {
        out.emplace_back(in.begin() + static_cast<std::ptrdiff_t>(pos),
                         in.begin() + static_cast<std::ptrdiff_t>(pos + used));
        pos += used;
    }
    return out;
}

void FakeBroker::send(size_t i, const Bytes& bytes)
{
    std::lock_guard lk(m_);
    if (i < conns_.size()) ::send(conns_[i]->fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
}

void FakeBroker::close(size_t i)
{
    std::lock_guard lk(m_);
    // Shuts down rather than closes, so the index and fd stay valid until the destructor joins the
    // reader.
    if (i < conns_.size()) ::shutdown(conns_[i]->fd, SHUT_RDWR);
}

void FakeBroker::setConnAck(const Bytes& bytes)
{
    std::lock_guard lk(m_);
    connAck_ = bytes;
}

void Recorder::attach(MqttClient& c)
{
    auto add = [this](std::string text) {
        // Records whether the callback ran on the thread that owns the QCoreApplication, so an
        // application instance must exist.
        bool main = QThread::currentThread() == QCoreApplication::instance()->thread();
        events.push_back({std::move(text), std::chrono::steady_clock::now(), main});
    };
    c.OnConnAck = [add](const std::string& t) { add("connack:" + t); };
    c.OnPublish = [add](const std::string& t, const std::string& p) { add("publish:" + t + "|" + p); };
    c.OnSubAckEvent = [add](int id, int q) { add("suback:" + std::to_string(id) + "," + std::to_string(q)); };
    c.OnUnSubAckEvent = [add](int id, int q) { add("unsuback:" + std::to_string(id) + "," + std::to_string(q)); };
    c.OnPingRespEvent = [add] { add("ping"); };
}

size_t Recorder::count(const std::string& prefix) const
{
    size_t n = 0;
    for (const auto& e : events)
        if (e.text.rfind(prefix, 0) == 0) ++n;
    return n;
}

std::vector<std::string> Recorder::texts() const
{
    std::vector<std::string> out;
    for (const auto& e : events) out.push_back(e.text);
    return out;
}

} // namespace poshost::mqtt::test
