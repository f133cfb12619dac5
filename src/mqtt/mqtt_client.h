#pragma once
// MqttClient: the host's MQTT 3.1.1 client. One connection to one broker; packets handed over before the
// broker has accepted the connection wait in a queue and go out in order afterwards; a reader thread
// (made on the first successful connection) reads the broker's packets, raises the five events on the
// main thread, sends keep-alive pings and reconnects while the client is switched on. What to do is the
// session's decision (mqtt/session.h); this class drives it with the socket, the thread and the clock.
//
// Texts are UTF-8 except the password, which is sent as the caller's bytes. The component has no Qt
// dependency: events reach the main thread through a MainThreadRunner that the host supplies.
#include "mqtt/packet.h"
#include "mqtt/session.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace poshost::mqtt {

class Socket;

// How the reader thread reaches the main thread. One runner per component; the component owns it.
class MainThreadRunner {
public:
    static constexpr int kHandOversUnderWay = 2;
    virtual ~MainThreadRunner() = default;
    // Hands fn to the main thread to run there, after what was handed over before, and returns without
    // waiting for it, once no more than one earlier hand-over is still under way (kHandOversUnderWay). The
    // hand-over ends after fn has run (a runner may hold it longer, to slow the
    // reader down to what the main thread's consumers keep up with); `ended` is then called on the main
    // thread, unless cancel() came first. Returns false, without handing it over, once cancel() has been
    // called (also for a call already waiting).
    virtual bool handOver(std::function<void()> fn, std::function<void()> ended) = 0;
    // Ends every present and later wait. Called on the main thread by the destructor; what was handed over
    // and has not run yet never runs.
    virtual void cancel() = 0;
    virtual bool isMainThread() const = 0;
    // Lets the main thread handle its pending events; called about every 100 ms while a connection
    // attempt made on the main thread is under way.
    virtual void processEvents() = 0;
};

class MqttClient {
public:
    using ConnAckHandler = std::function<void(const std::string& resultText)>;
    using PublishHandler = std::function<void(const std::string& topic, const std::string& payload)>;
    using PingRespHandler = std::function<void()>;
    using SubAckHandler = std::function<void(int messageId, int grantedQos)>;

    // Without a runner the events run on the reader thread.
    explicit MqttClient(std::unique_ptr<MainThreadRunner> runner = nullptr);
    ~MqttClient();
    MqttClient(const MqttClient&) = delete;
    MqttClient& operator=(const MqttClient&) = delete;

    std::string ClientID() const;
    void SetClientID(const std::string& v);
    std::string Host() const;
    void SetHost(const std::string& v);
    int Port() const;
    void SetPort(int v);
    std::string User() const;
    void SetUser(const std::string& v);
    std::string Pwd() const;
    void SetPwd(const std::string& v);
    int KeepAliveInterval() const;
    // Values outside 0..65535 are clamped into that range (the field on the wire has 16 bits).
    void SetKeepAliveInterval(int seconds);
    bool CleanSession() const;
    void SetCleanSession(bool v);

    // Whether a connection is open (whatever was last written).
    bool Active() const;
    // true: closes any connection, connects and sends CONNECT; failures are swallowed. false: closes.
    void SetActive(bool value);

    // Events, set and raised on the main thread.
    ConnAckHandler OnConnAck;
    PublishHandler OnPublish;
    PingRespHandler OnPingRespEvent;
    SubAckHandler OnSubAckEvent;
    SubAckHandler OnUnSubAckEvent;

    // Send now when the connection is accepted, otherwise queue. Throw on a write failure of an accepted
    // connection (the packet is lost) and std::length_error for a text longer than 65535 bytes.
    void MQTTPublish(const std::string& topic, const std::string& payload);
    void MQTTSubscribe(const std::string& topic);
    void MQTTUnsubscribe(const std::string& topic);
    // The page's keep-alive step: counts an idle second and, while connected, sends PINGREQ once the idle
    // count has reached KeepAliveInterval - 5. Throws on a write failure.
    void MQTTPing();
    // The next free packet identifier, high byte first (mqtt/session.h). Throws "Message ID has gotten too
    // big" while all 65535 wait for their acknowledgement.
    Bytes NextMessageID();

    // How long the reader's timers run; a client keeps the defaults. Tests shorten them, so that idle
    // seconds, the wait for the rest of a packet and the wait before reconnecting pass quickly.
    Session::TimerLengths timerLengths() const;
    void setTimerLengths(const Session::TimerLengths& lengths);

    // State for tests and diagnostics.
    int idleCount() const;
    int sendCount() const;
    bool connAccepted() const;
    size_t queuedPackets() const;

private:
    // Writes to the connection of the moment; with none open, the write fails.
    Session::Writer writer();
    void readerLoop();
    void connectedPass(const std::shared_ptr<Socket>& sock);
    // Reads what is there into the session; false when the peer closed the connection or it failed.
    // `got` tells whether any bytes came.
    bool receive(const std::shared_ptr<Socket>& sock, bool* got = nullptr);
    void dropConnection(const std::shared_ptr<Socket>& sock);
    void deliver(const std::shared_ptr<Socket>& sock, std::vector<Event>&& events);
    // Takes what has arrived into `events`, without waiting, within the batch bounds.
    enum class Arrived { Open, Closed, Malformed };
    Arrived takeArrived(const std::shared_ptr<Socket>& sock, std::vector<Event>& events);
    // Whether the main thread has room for another batch (fewer than kHandOversUnderWay under way).
    bool handOverRoom() const;
    // One step of waiting for the main thread: up to a few milliseconds while `reading` (the caller reads
    // on), else until the next second since the last write ends; wakes when a hand-over ends. Counts that
    // second, once it has ended, as a held second. True when the component is being destroyed.
    bool waitHeld(const std::shared_ptr<Socket>& sock, bool reading);
    // Under lock_, after a write on the connection: the first second since that write ends a second from now.
    void restartWriteSecond();
    // Under lock_: whether a second since the last write (or since the last second counted) has ended by
    // `now`; if so, the next one is set to end a second later.
    bool secondSinceWriteEnded(std::chrono::steady_clock::time_point now);
    // Counts a second since the last write that has ended while the reader was busy reading.
    void countBusySecond(const std::shared_ptr<Socket>& sock);
    void dispatch(const std::shared_ptr<Socket>& sock, const Event& ev);
    enum class Wait { Readable, Timeout, Stop };
    Wait waitReadable(int fd, int timeoutMs);
    // The same, counting the seconds since the last write that end meanwhile as busy seconds.
    Wait waitReadableCounting(const std::shared_ptr<Socket>& sock, int timeoutMs);
    bool sleepOrStop(int ms); // true when asked to stop

    std::unique_ptr<MainThreadRunner> runner_;

    // Everything below is guarded by lock_ (the reader thread object and the wake descriptors excepted).
    mutable std::mutex lock_;
    std::string host_ = "127.0.0.1";
    int port_ = 1883;
    Session session_;
    std::shared_ptr<Socket> sock_; // open exactly while the session counts as connected
    // When the present second since the last write ends: a second after every write on the connection and
    // after every second counted since (the session's send count).
    std::chrono::steady_clock::time_point writeSecondEnds_;
    unsigned long long generation_ = 0; // counts activations; a slow connect that was overtaken gives up
    // An activation is opening its connection: sock_ is empty meanwhile, but the connection is not lost.
    bool connecting_ = false;
    // A failed connect was logged; the reader's reconnections are not, until a connect succeeds.
    std::atomic<bool> connectFailureLogged_{false};

    std::thread reader_;
    Bytes discard_; // where bytes of a replaced connection are read to
    std::atomic<bool> stop_{false};
    int wakeFd_ = -1; // eventfd, readable once the component is being destroyed
    // While a batch handed to the main thread has not ended, the reader reads on; the eventfd becomes
    // readable when one ends, and when a batch that carried a CONNACK has run.
    std::atomic<unsigned long long> handedOver_{0}; // batches handed over
    std::atomic<unsigned long long> endedOver_{0};  // of them, those that have ended
    std::atomic<unsigned long long> ranOver_{0};    // the number of the last batch whose events have run
    int handOverFd_ = -1;
};

} // namespace poshost::mqtt
