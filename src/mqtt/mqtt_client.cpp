#include "mqtt/mqtt_client.h"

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

constexpr auto kConnectLimit = std::chrono::seconds(120);
constexpr size_t kReadChunk = 64 * 1024;
constexpr size_t kMaxBatch = 256; // packets handed to the main thread in one call
// Bytes read ahead into the session beyond whole packets taken, while the main thread runs a batch.
constexpr size_t kReadAheadBytes = 1024 * 1024;
constexpr int kReadAheadMs = 2;

thread_local bool tlOnReader = false;

void logLine(const std::string& what) { std::fprintf(stderr, "poshost: mqtt: %s\n", what.c_str()); }

int msLeft(Clock::time_point deadline)
{
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

} // namespace

MqttClient::MqttClient(std::unique_ptr<MainThreadRunner> runner) : runner_(std::move(runner))
{
    wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    handOverFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeFd_ < 0 || handOverFd_ < 0) {
        if (wakeFd_ >= 0) ::close(wakeFd_);
        if (handOverFd_ >= 0) ::close(handOverFd_);
        throw std::runtime_error("eventfd failed");
    }
}

MqttClient::~MqttClient()
{
    stop_ = true;
    uint64_t one = 1;
    (void)!::write(wakeFd_, &one, sizeof one);
    if (runner_) runner_->cancel();
    std::shared_ptr<Socket> sock;
    {
        std::lock_guard lk(lock_);
        sock = std::move(sock_);
        session_.closed();
    }
    if (sock) sock->shutdown();
    if (reader_.joinable()) reader_.join();
    ::close(wakeFd_);
    ::close(handOverFd_);
}

#define PROPERTY(Type, Name, field)                                                                                    \
    Type MqttClient::Name() const                                                                                      \
    {                                                                                                                  \
        std::lock_guard lk(lock_);                                                                                     \
        return field;                                                                                                  \
    }                                                                                                                  \
    void MqttClient::Set##Name(const Type& v)                                                                          \
    {                                                                                                                  \
        std::lock_guard lk(lock_);                                                                                     \
        field = v;                                                                                                     \
    }
PROPERTY(std::string, ClientID, session_.settings().clientId)
PROPERTY(std::string, Host, host_)
PROPERTY(std::string, User, session_.settings().user)
PROPERTY(std::string, Pwd, session_.settings().password)
#undef PROPERTY

int MqttClient::Port() const
{
    std::lock_guard lk(lock_);
    return port_;
}

void MqttClient::SetPort(int v)
{
    std::lock_guard lk(lock_);
    port_ = v;
}

int MqttClient::KeepAliveInterval() const
{
    std::lock_guard lk(lock_);
    return session_.settings().keepAlive;
}

void MqttClient::SetKeepAliveInterval(int seconds)
{
    std::lock_guard lk(lock_);
    session_.settings().keepAlive = static_cast<uint16_t>(std::clamp(seconds, 0, 65535));
}

bool MqttClient::CleanSession() const
{
    std::lock_guard lk(lock_);
    return session_.settings().cleanSession;
}

void MqttClient::SetCleanSession(bool v)
{
    std::lock_guard lk(lock_);
    session_.settings().cleanSession = v;
}

bool MqttClient::Active() const
{
    std::lock_guard lk(lock_);
    return sock_ != nullptr;
}

Session::TimerLengths MqttClient::timerLengths() const
{
    std::lock_guard lk(lock_);
    return session_.timerLengths();
}

void MqttClient::setTimerLengths(const Session::TimerLengths& lengths)
{
    std::lock_guard lk(lock_);
    session_.timerLengths() = lengths;
}

int MqttClient::idleCount() const
{
    std::lock_guard lk(lock_);
    return session_.idleCount();
}

int MqttClient::sendCount() const
{
    std::lock_guard lk(lock_);
    return session_.sendCount();
}

bool MqttClient::connAccepted() const
{
    std::lock_guard lk(lock_);
    return session_.accepted();
}

size_t MqttClient::queuedPackets() const
{
    std::lock_guard lk(lock_);
    return session_.queued();
}

Session::Writer MqttClient::writer()
{
    return [this](std::span<const uint8_t> bytes) {
        if (!sock_) throw std::runtime_error("not connected");
        sock_->writeAll(bytes);
        restartWriteSecond();
    };
}

void MqttClient::SetActive(bool value)
{
    std::shared_ptr<Socket> old;
    unsigned long long gen;
    std::string host;
    int port;
    {
        std::lock_guard lk(lock_);
        session_.setActive(value);
        old = std::move(sock_);
        gen = ++generation_;
        connecting_ = value;
        host = host_;
        port = port_;
    }
    // However this activation ends, its attempt is no longer under way (unless a later one took over).
    struct AttemptDone {
        MqttClient& self;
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
            connectFailureLogged_ = false;
            sock->writeAll(session_.opened());
            restartWriteSecond();
            startReader = !reader_.joinable();
        }
        if (startReader) reader_ = std::thread([this] { readerLoop(); });
    } catch (const std::length_error& e) {
        logLine(std::string("CONNECT not sent: ") + e.what());
        if (sock) dropConnection(sock);
    } catch (const std::exception& e) {
        // Each activation by the page that fails is logged; the reader's reconnections repeat a failure
        // every few seconds, and only the first of a run of them is.
        if (!sock && !stop_ && (!connectFailureLogged_.exchange(true) || !tlOnReader))
            logLine("cannot connect to " + host + ":" + std::to_string(port) + ": " + e.what());
        if (sock) dropConnection(sock);
    } catch (...) {
        if (sock) dropConnection(sock);
    }
}

Bytes MqttClient::NextMessageID()
{
    std::lock_guard lk(lock_);
    return session_.nextMessageId();
}

void MqttClient::MQTTPublish(const std::string& topic, const std::string& payload)
{
    std::lock_guard lk(lock_);
    session_.publish(topic, payload, writer());
}

void MqttClient::MQTTSubscribe(const std::string& topic)
{
    std::lock_guard lk(lock_);
    session_.subscribe(topic, writer());
}

void MqttClient::MQTTUnsubscribe(const std::string& topic)
{
    std::lock_guard lk(lock_);
    session_.unsubscribe(topic, writer());
}

void MqttClient::MQTTPing()
{
    std::lock_guard lk(lock_);
    session_.keepAliveStep(writer());
}

void MqttClient::dropConnection(const std::shared_ptr<Socket>& sock)
{
    {
        std::lock_guard lk(lock_);
        if (sock_ == sock) {
            sock_.reset();
            session_.closed();
        }
    }
    sock->shutdown();
}

bool MqttClient::sleepOrStop(int ms)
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

MqttClient::Wait MqttClient::waitReadable(int fd, int timeoutMs)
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

void MqttClient::readerLoop()
{
    tlOnReader = true;
    while (!stop_) {
        std::shared_ptr<Socket> current;
        Session::Timer timer;
        int timerMs;
        unsigned long long gen;
        {
            std::lock_guard lk(lock_);
            current = sock_;
            timer = session_.nextTimer();
            timerMs = session_.timerMs(timer);
            gen = generation_;
        }
        if (timer != Session::Timer::Reconnect) {
            connectedPass(current);
            continue;
        }
        // No connection, or it stayed silent too long: reconnect while switched on. Not when an
        // activation is opening a connection right now or has replaced the one judged lost meanwhile:
        // reconnecting then would close the fresh connection, and with it the broker's acceptance of it.
        if (sleepOrStop(timerMs)) break;
        bool reconnect;
        {
            std::lock_guard lk(lock_);
            reconnect = session_.active() && !connecting_ && generation_ == gen && sock_ == current;
        }
        if (reconnect) SetActive(true);
    }
}

bool MqttClient::receive(const std::shared_ptr<Socket>& sock, bool* got)
{
    if (got) *got = false;
    // Read straight into the session's buffer; bytes of a connection replaced meanwhile belong to no
    // packet of the new one and are dropped.
    std::lock_guard lk(lock_);
    const bool current = sock_ == sock;
    std::span<uint8_t> room = current ? session_.receiveRoom(kReadChunk) : std::span<uint8_t>();
    if (!current) {
        discard_.resize(kReadChunk);
        room = discard_;
    }
    ssize_t n;
    do {
        n = ::recv(sock->fd(), room.data(), room.size(), MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    if (current) session_.receivedInRoom(n > 0 ? static_cast<size_t>(n) : 0);
    if (n > 0) {
        if (got) *got = true;
        return true;
    }
    return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
}

void MqttClient::connectedPass(const std::shared_ptr<Socket>& sock)
{
    try {
        Session::Timer timer;
        Session::TimerLengths lengths;
        {
            std::lock_guard lk(lock_);
            if (sock_ != sock) return; // replaced meanwhile: the next pass takes the new connection
            lengths = session_.timerLengths();
            try {
                session_.flush(writer());
            } catch (...) {
                // the packet stays first in the queue; the connection's fate shows in the read below
            }
            timer = session_.nextTimer();
        }

        if (timer == Session::Timer::IdleSecond) {
            // Idle second: wait on the socket, so a packet is read as soon as it arrives. A second since
            // the last write that ends meanwhile is counted with the idle second when that ends (one ping
            // for both counts), or as a busy second once a packet has been read.
            auto deadline = Clock::now() + std::chrono::milliseconds(lengths.idleSecondMs);
            while (true) {
                {
                    std::lock_guard lk(lock_);
                    if (sock_ != sock) return;
                    if (session_.hasInput()) break;
                }
                Wait w = waitReadable(sock->fd(), msLeft(deadline));
                if (w == Wait::Stop) return;
                if (w == Wait::Timeout) {
                    std::lock_guard lk(lock_);
                    if (sock_ == sock) {
                        try {
                            session_.idleSecond(secondSinceWriteEnded(Clock::now()), writer());
                        } catch (...) {
                            logLine("keep-alive packet not sent");
                        }
                    }
                    return;
                }
                if (!receive(sock)) {
                    // Closed by the peer: the rest of this second stays idle, then the next pass
                    // finds no connection and reconnects.
                    dropConnection(sock);
                    sleepOrStop(msLeft(deadline));
                    return;
                }
            }
        }

        std::vector<Event> events;
        while (true) {
            Session::Take taken;
            {
                std::lock_guard lk(lock_);
                if (sock_ != sock) return;
                // Packets already buffered go to the main thread in one call, in order: one hand-over per
                // packet would cap the receive rate at the thread switch rate.
                taken = session_.take(events, kMaxBatch);
            }
            if (taken == Session::Take::Packets) break;
            if (taken == Session::Take::Malformed) {
                dropConnection(sock);
                return;
            }
            Wait w = waitReadableCounting(sock, lengths.restOfPacketMs);
            if (w == Wait::Stop) return;
            if (w == Wait::Timeout || !receive(sock)) {
                // A packet cut off in the middle: start again on a fresh connection.
                dropConnection(sock);
                return;
            }
        }
        countBusySecond(sock);
        // While the main thread has two batches to run, delivery is held back, not the connection. What
        // arrives joins this batch (reading on keeps the socket from filling up and the broker from waiting
        // on it) until the batch is full, ends with a CONNACK or a megabyte waits read ahead; TCP then holds
        // the broker back. Every second of the wait is a keep-alive second, so the broker keeps the
        // connection and its subscriptions however long the page takes (a page held in a dialog runs none
        // of its scripts meanwhile).
        bool malformed = false;
        bool reading = true;
        while (true) {
            if (reading) {
                const Arrived arrived = takeArrived(sock, events);
                malformed = arrived == Arrived::Malformed;
                reading = arrived == Arrived::Open;
            }
            if (!runner_ || events.empty() || handOverRoom()) break;
            if (reading) {
                std::lock_guard lk(lock_);
                reading = sock_ == sock && events.size() < kMaxBatch &&
                          !std::holds_alternative<ConnAck>(events.back()) && session_.buffered() < kReadAheadBytes;
            }
            if (waitHeld(sock, reading)) return;
        }
        deliver(sock, std::move(events));
        if (malformed) dropConnection(sock);
    } catch (...) {
        // a failure ends only this pass
    }
}

bool MqttClient::handOverRoom() const
{
    return handedOver_ - endedOver_ < static_cast<unsigned>(MainThreadRunner::kHandOversUnderWay);
}

void MqttClient::restartWriteSecond()
{
    writeSecondEnds_ = Clock::now() + std::chrono::milliseconds(session_.timerMs(Session::Timer::IdleSecond));
}

bool MqttClient::secondSinceWriteEnded(Clock::time_point now)
{
    if (now < writeSecondEnds_) return false;
    const std::chrono::milliseconds second(session_.timerMs(Session::Timer::IdleSecond));
    writeSecondEnds_ += second;
    // Seconds the reader could not count (a write that blocked, say) pass as this one.
    if (writeSecondEnds_ <= now) writeSecondEnds_ = now + second;
    return true;
}

void MqttClient::countBusySecond(const std::shared_ptr<Socket>& sock)
{
    std::lock_guard lk(lock_);
    if (sock_ != sock || !secondSinceWriteEnded(Clock::now())) return;
    try {
        session_.busySecond(writer());
    } catch (...) {
        // a broken connection shows once reading goes on
    }
}

MqttClient::Wait MqttClient::waitReadableCounting(const std::shared_ptr<Socket>& sock, int timeoutMs)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (true) {
        countBusySecond(sock);
        int ms = msLeft(deadline);
        {
            std::lock_guard lk(lock_);
            if (sock_ == sock) ms = std::min(ms, msLeft(writeSecondEnds_));
        }
        const Wait w = waitReadable(sock->fd(), ms);
        if (w != Wait::Timeout || msLeft(deadline) == 0) return w;
    }
}

bool MqttClient::waitHeld(const std::shared_ptr<Socket>& sock, bool reading)
{
    // While reading on, bytes are read every few milliseconds, not as each one arrives: one read then takes
    // many small packets at once. A failed poll only ends this wait early.
    int untilSecond;
    {
        std::lock_guard lk(lock_);
        untilSecond = sock_ == sock ? msLeft(writeSecondEnds_) : session_.timerMs(Session::Timer::IdleSecond);
    }
    pollfd p[2] = {{handOverFd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
    const int ready = ::poll(p, 2, reading ? std::min(kReadAheadMs, untilSecond) : untilSecond);
    if (stop_) return true;
    if (ready > 0 && p[0].revents) {
        uint64_t count;
        (void)!::read(handOverFd_, &count, sizeof count);
    }
    std::lock_guard lk(lock_);
    if (sock_ == sock && secondSinceWriteEnded(Clock::now())) {
        try {
            session_.heldSecond(writer());
        } catch (...) {
            // a broken connection shows once reading goes on
        }
    }
    return false;
}

MqttClient::Arrived MqttClient::takeArrived(const std::shared_ptr<Socket>& sock, std::vector<Event>& events)
{
    for (size_t round = 0; round < kMaxBatch && events.size() < kMaxBatch &&
                           (events.empty() || !std::holds_alternative<ConnAck>(events.back()));
         ++round) {
        bool got = false;
        if (!receive(sock, &got)) return Arrived::Closed; // the next pass finds it closed
        if (!got) break;
        std::lock_guard lk(lock_);
        if (sock_ != sock) return Arrived::Closed;
        const Session::Take taken = session_.take(events, kMaxBatch - events.size());
        if (taken == Session::Take::Malformed) return Arrived::Malformed;
        if (taken == Session::Take::NeedMore && session_.buffered() >= kReadAheadBytes) break;
    }
    return Arrived::Open;
}

void MqttClient::deliver(const std::shared_ptr<Socket>& sock, std::vector<Event>&& events)
{
    if (events.empty()) return;
    if (!runner_) {
        for (const Event& ev : events) dispatch(sock, ev);
        return;
    }
    // The reader goes on reading while the main thread runs this batch; there is room for it (two may be
    // under way), so handing it over does not wait.
    const bool connAck = std::holds_alternative<ConnAck>(events.back());
    auto batch = std::make_shared<const std::vector<Event>>(std::move(events));
    const unsigned long long number = ++handedOver_;
    const bool handed = runner_->handOver(
        [this, sock, batch, number, connAck] {
            for (const Event& ev : *batch) dispatch(sock, ev);
            ranOver_ = number;
            if (connAck) {
                const uint64_t one = 1;
                (void)!::write(handOverFd_, &one, sizeof one);
            }
        },
        [this] {
            ++endedOver_;
            const uint64_t one = 1;
            (void)!::write(handOverFd_, &one, sizeof one);
        });
    if (!handed || !connAck) return;
    // What follows a CONNACK waits until the main thread has taken the acceptance in; the connection is
    // kept alive meanwhile, as while delivery is held back.
    while (ranOver_ < number)
        if (waitHeld(sock, false)) return;
}

void MqttClient::dispatch(const std::shared_ptr<Socket>& sock, const Event& ev)
{
    try {
        if (auto* a = std::get_if<ConnAck>(&ev)) {
            bool close = a->malformed;
            {
                std::lock_guard lk(lock_);
                if (sock_ == sock) close = session_.connAck(*a); // only the connection that sent it
            }
            if (close) dropConnection(sock);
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
