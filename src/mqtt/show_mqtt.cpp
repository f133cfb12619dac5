#include "mqtt/show_mqtt.h"

#include "mqtt/socket.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <stdexcept>

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace poshost::mqtt {

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kIdleSecondMs = 1000;  // one idle pass counts one second
constexpr int kReconnectWaitMs = 100;
constexpr int kReadTimeoutMs = 3000; // longest wait for the rest of a started packet
constexpr auto kConnectLimit = std::chrono::seconds(120);
constexpr size_t kReadChunk = 64 * 1024;
constexpr size_t kMaxBatch = 256; // packets handed to the main thread in one call

thread_local bool tlOnReader = false;

void logLine(const std::string& what)
{
    std::fprintf(stderr, "poshost: mqtt: %s\n", what.c_str());
}

int msLeft(Clock::time_point deadline)
{
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

} // namespace

TShowMQTT::TShowMQTT(std::unique_ptr<MainThreadRunner> runner) : runner_(std::move(runner))
{
    wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeFd_ < 0) throw std::runtime_error("eventfd failed");
}

TShowMQTT::~TShowMQTT()
{
    stop_ = true;
    uint64_t one = 1;
    (void)!::write(wakeFd_, &one, sizeof one);
    if (runner_) runner_->cancel();
    std::shared_ptr<Socket> sock;
    {
        std::lock_guard lk(lock_);
        sock = std::move(sock_);
        FConnAccepted = false;
    }
    if (sock) sock->shutdown();
    if (FReaderThread.joinable()) FReaderThread.join();
    ::close(wakeFd_);
}

#define PROPERTY(Type, Name, field)                                                                          \
    Type TShowMQTT::Name() const                                                                             \
    {                                                                                                        \
        std::lock_guard lk(lock_);                                                                           \
        return field;                                                                                        \
    }                                                                                                        \
    void TShowMQTT::Set##Name(const Type& v)                                                                 \
    {                                                                                                        \
        std::lock_guard lk(lock_);                                                                           \
        field = v;                                                                                           \
    }
PROPERTY(std::string, ClientID, clientId_)
PROPERTY(std::string, Host, host_)
PROPERTY(std::string, User, user_)
PROPERTY(std::string, Pwd, pwd_)
#undef PROPERTY

int TShowMQTT::Port() const
{
    std::lock_guard lk(lock_);
    return port_;
}

void TShowMQTT::SetPort(int v)
{
    std::lock_guard lk(lock_);
    port_ = v;
}

int TShowMQTT::KeepAliveInterval() const
{
    std::lock_guard lk(lock_);
    return keepAlive_;
}

void TShowMQTT::SetKeepAliveInterval(int seconds)
{
    std::lock_guard lk(lock_);
    keepAlive_ = std::clamp(seconds, 0, 65535);
}

bool TShowMQTT::CleanSession() const
{
    std::lock_guard lk(lock_);
    return cleanSession_;
}

void TShowMQTT::SetCleanSession(bool v)
{
    std::lock_guard lk(lock_);
    cleanSession_ = v;
}

bool TShowMQTT::Active() const
{
    std::lock_guard lk(lock_);
    return sock_ != nullptr;
}

int TShowMQTT::idleCount() const
{
    std::lock_guard lk(lock_);
    return FIdleCount;
}

bool TShowMQTT::connAccepted() const
{
    std::lock_guard lk(lock_);
    return FConnAccepted;
}

size_t TShowMQTT::queuedPackets() const
{
    std::lock_guard lk(lock_);
    return FSendQueue.size();
}

void TShowMQTT::SetActive(bool value)
{
    std::shared_ptr<Socket> old;
    unsigned long long gen;
    std::string host;
    int port;
    {
        std::lock_guard lk(lock_);
        FIdleCount = -1;
        FActive = value;
        FConnAccepted = false;
        old = std::move(sock_);
        gen = ++generation_;
        connecting_ = value;
        host = host_;
        port = port_;
    }
    // However this activation ends, its attempt is no longer under way (unless a later one took over).
    struct AttemptDone {
        TShowMQTT& self;
        unsigned long long gen;
        ~AttemptDone()
        {
            std::lock_guard lk(self.lock_);
            if (self.generation_ == gen) self.connecting_ = false;
        }
    } attemptDone{*this, gen};
    if (old) old->shutdown();
    if (!value || stop_) return;

    std::shared_ptr<Socket> sock;
    try {
        // On the main thread the wait lets events run, as the window must stay responsive; the reader
        // thread's wait ends when the component is being destroyed.
        const bool letEventsRun = !tlOnReader && runner_ && runner_->isMainThread();
        const auto start = Clock::now();
        sock = Socket::connect(host, port, [&] {
            if (stop_) return false;
            if (letEventsRun) runner_->processEvents();
            return Clock::now() - start < kConnectLimit;
        });
        bool startReader = false;
        {
            std::lock_guard lk(lock_);
            if (generation_ != gen || stop_) {
                sock->shutdown(); // a later activation or deactivation took over meanwhile
                return;
            }
            sock_ = sock;
            FConnAccepted = false;
            ConnectFields f{clientId_, user_, pwd_, cleanSession_, static_cast<uint16_t>(keepAlive_)};
            sock->writeAll(buildConnect(f));
            startReader = !FReaderThread.joinable();
        }
        if (startReader) FReaderThread = std::thread([this] { readerLoop(); });
    } catch (const std::length_error& e) {
        logLine(std::string("CONNECT not sent: ") + e.what());
        if (sock) dropConnection(sock);
    } catch (...) {
        if (sock) dropConnection(sock);
    }
}

Bytes TShowMQTT::NextMessageID()
{
    std::lock_guard lk(lock_);
    if (FMessageID >= 65535) throw std::runtime_error("Message ID has gotten too big");
    Bytes id{static_cast<uint8_t>(FMessageID / 256), static_cast<uint8_t>(FMessageID % 256)};
    ++FMessageID;
    return id;
}

void TShowMQTT::MQTTPublish(const std::string& topic, const std::string& payload)
{
    sendOrQueue(buildPublish(topic, payload));
}

void TShowMQTT::MQTTSubscribe(const std::string& topic)
{
    if (topic.size() > kMaxStringLength) throw std::length_error("topic longer than 65535 bytes");
    Bytes id = NextMessageID();
    sendOrQueue(buildSubscribe(static_cast<uint16_t>(id[0] * 256 + id[1]), topic));
}

void TShowMQTT::MQTTUnsubscribe(const std::string& topic)
{
    if (topic.size() > kMaxStringLength) throw std::length_error("topic longer than 65535 bytes");
    Bytes id = NextMessageID();
    sendOrQueue(buildUnsubscribe(static_cast<uint16_t>(id[0] * 256 + id[1]), topic));
}

void TShowMQTT::MQTTPing()
{
    std::lock_guard lk(lock_);
    ++FIdleCount;
    if (sock_ && FIdleCount >= keepAlive_ - 5) sock_->writeAll(buildPingReq());
}

void TShowMQTT::sendOrQueue(Bytes packet)
{
    std::lock_guard lk(lock_);
    if (FConnAccepted && sock_) {
        // Packets still queued from before the acceptance go first, so the order is kept.
        flushLocked();
        sock_->writeAll(packet);
    } else {
        FSendQueue.push_back(std::move(packet));
    }
}

void TShowMQTT::flushLocked()
{
    while (FConnAccepted && sock_ && !FSendQueue.empty()) {
        sock_->writeAll(FSendQueue.front());
        FSendQueue.pop_front();
    }
}

void TShowMQTT::dropConnection(const std::shared_ptr<Socket>& sock)
{
    {
        std::lock_guard lk(lock_);
        if (sock_ == sock) {
            sock_.reset();
            FConnAccepted = false;
        }
    }
    sock->shutdown();
}

bool TShowMQTT::sleepOrStop(int ms)
{
    pollfd p{wakeFd_, POLLIN, 0};
    auto deadline = Clock::now() + std::chrono::milliseconds(ms);
    while (!stop_) {
        int left = msLeft(deadline);
        if (left == 0) break;
        ::poll(&p, 1, left);
    }
    return stop_;
}

TShowMQTT::Wait TShowMQTT::waitReadable(int fd, int timeoutMs)
{
    pollfd p[2] = {{fd, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (true) {
        if (stop_) return Wait::Stop;
        int r = ::poll(p, 2, msLeft(deadline));
        if (stop_) return Wait::Stop;
        if (r > 0 && p[0].revents) return Wait::Readable;
        if (r < 0 && errno != EINTR) throw std::runtime_error("poll failed");
        if (msLeft(deadline) == 0) return Wait::Timeout;
    }
}

void TShowMQTT::readerLoop()
{
    tlOnReader = true;
    std::shared_ptr<Socket> sock;
    Bytes in;
    size_t inPos = 0;
    while (!stop_) {
        std::shared_ptr<Socket> current;
        bool connectedPassDue;
        unsigned long long gen;
        {
            std::lock_guard lk(lock_);
            current = sock_;
            connectedPassDue = current && FIdleCount <= keepAlive_;
            gen = generation_;
        }
        if (current != sock) {
            sock = current; // a new connection starts a new byte stream
            in.clear();
            inPos = 0;
        }
        if (connectedPassDue) {
            connectedPass(sock, in, inPos);
            continue;
        }
        // No connection, or it stayed silent too long: reconnect while switched on. Not when an
        // activation is opening a connection right now or has replaced the one judged lost meanwhile:
        // reconnecting then would close the fresh connection, and with it the broker's acceptance of it.
        if (sleepOrStop(kReconnectWaitMs)) break;
        bool reconnect;
        {
            std::lock_guard lk(lock_);
            reconnect = FActive && !connecting_ && generation_ == gen && sock_ == current;
        }
        if (reconnect) SetActive(true);
    }
}

void TShowMQTT::connectedPass(const std::shared_ptr<Socket>& sock, Bytes& in, size_t& inPos)
{
    // Reads what is there into the buffer; false when the peer closed the connection or it failed.
    auto receive = [&]() -> bool {
        if (in.size() - inPos < kReadChunk && inPos > 0) {
            in.erase(in.begin(), in.begin() + static_cast<std::ptrdiff_t>(inPos));
            inPos = 0;
        }
        size_t old = in.size();
        in.resize(old + kReadChunk);
        ssize_t n;
        do {
            n = ::recv(sock->fd(), in.data() + old, kReadChunk, MSG_DONTWAIT);
        } while (n < 0 && errno == EINTR);
        in.resize(old + (n > 0 ? static_cast<size_t>(n) : 0));
        if (n > 0) return true;
        return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    };

    try {
        {
            std::lock_guard lk(lock_);
            if (FConnAccepted) {
                try {
                    flushLocked();
                } catch (...) {
                    // the packet stays first in the queue; the connection's fate shows in the read below
                }
            }
        }

        if (in.size() == inPos) {
            // Idle second: wait on the socket, so a packet is read as soon as it arrives.
            auto deadline = Clock::now() + std::chrono::milliseconds(kIdleSecondMs);
            while (in.size() == inPos) {
                Wait w = waitReadable(sock->fd(), msLeft(deadline));
                if (w == Wait::Stop) return;
                if (w == Wait::Timeout) {
                    bool connected;
                    {
                        std::lock_guard lk(lock_);
                        connected = sock_ == sock;
                    }
                    if (connected) {
                        try {
                            MQTTPing();
                        } catch (...) {
                        }
                    }
                    return;
                }
                if (!receive()) {
                    // Closed by the peer: the rest of this second stays idle, then the next pass
                    // finds no connection and reconnects.
                    dropConnection(sock);
                    sleepOrStop(msLeft(deadline));
                    return;
                }
            }
        }

        {
            std::lock_guard lk(lock_);
            FIdleCount = -1;
        }
        Message msg;
        while (true) {
            size_t used = 0;
            ParseResult r = parsePacket(std::span<const uint8_t>(in).subspan(inPos), msg, used);
            if (r == ParseResult::Complete) {
                inPos += used;
                if (inPos == in.size()) {
                    in.clear();
                    inPos = 0;
                }
                break;
            }
            if (r == ParseResult::Malformed) {
                // Packet boundaries are lost: a new connection regains them.
                dropConnection(sock);
                return;
            }
            Wait w = waitReadable(sock->fd(), kReadTimeoutMs);
            if (w == Wait::Stop) return;
            if (w == Wait::Timeout || !receive()) {
                // A packet cut off in the middle: start again on a fresh connection.
                dropConnection(sock);
                return;
            }
        }
        // Packets that are already buffered behind this one go to the main thread in the same call,
        // in order: one hand-over per packet would cap the receive rate at the thread switch rate.
        std::vector<Message> batch;
        batch.push_back(std::move(msg));
        while (batch.size() < kMaxBatch && (batch.back().header >> 4) != 2) { // a CONNACK ends the batch
            Message next;
            size_t used = 0;
            if (parsePacket(std::span<const uint8_t>(in).subspan(inPos), next, used) != ParseResult::Complete)
                break;
            inPos += used;
            batch.push_back(std::move(next));
        }
        if (inPos == in.size()) {
            in.clear();
            inPos = 0;
        }
        deliver(sock, batch);
    } catch (...) {
        // a failure ends only this pass
    }
}

void TShowMQTT::deliver(const std::shared_ptr<Socket>& sock, const std::vector<Message>& batch)
{
    std::vector<Event> events;
    for (const Message& m : batch) {
        Event ev = decodeMessage(m);
        if (!std::holds_alternative<std::monostate>(ev)) events.push_back(std::move(ev));
    }
    if (events.empty()) return;
    auto fn = [&] {
        for (const Event& ev : events) dispatch(sock, ev);
    };
    if (runner_)
        runner_->runAndWait(fn);
    else
        fn();
}

void TShowMQTT::dispatch(const std::shared_ptr<Socket>& sock, const Event& ev)
{
    try {
        if (auto* a = std::get_if<ConnAck>(&ev)) {
            if (a->malformed) {
                dropConnection(sock);
            } else if (a->accepted) {
                std::lock_guard lk(lock_);
                if (sock_ == sock) FConnAccepted = true; // only the connection that sent it
            }
            if (OnConnAck) OnConnAck(a->text);
        } else if (auto* p = std::get_if<Publish>(&ev)) {
            if (OnPublish) OnPublish(p->topic, p->payload);
        } else if (auto* s = std::get_if<SubAck>(&ev)) {
            if (OnSubAckEvent) OnSubAckEvent(s->messageId, s->grantedQos);
        } else if (auto* u = std::get_if<UnsubAck>(&ev)) {
            if (OnUnSubAckEvent) OnUnSubAckEvent(u->messageId, 0);
        } else if (std::holds_alternative<PingResp>(ev)) {
            if (OnPingRespEvent) OnPingRespEvent();
        }
    } catch (const std::exception& e) {
        logLine(std::string("event handler failed: ") + e.what());
    } catch (...) {
        logLine("event handler failed");
    }
}

} // namespace poshost::mqtt
