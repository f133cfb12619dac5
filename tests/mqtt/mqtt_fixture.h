#pragma once
// Shared by the MQTT client tests: a scripted fake broker on loopback, the real mosquitto broker of
// tests/support, and a recorder of client events. Events reach the main thread through the host's
// runner (host/main_thread_runner.h), as in the host.
#include "mqtt/mqtt_client.h"
#include "support/mosquitto.h"

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace poshost::mqtt::test {

Bytes hex(const std::string& s);

// A loopback TCP server that records what each connection sends and sends chosen bytes.
class FakeBroker {
public:
    // connAck: bytes sent on every connection once its CONNECT has fully arrived (empty: send nothing).
    explicit FakeBroker(Bytes connAck = {});
    ~FakeBroker();
    int port() const { return port_; }
    size_t connections() const;
    Bytes received(size_t connection) const;
    // Whole packets received on a connection, CONNECT included.
    std::vector<Bytes> packets(size_t connection) const;
    void send(size_t connection, const Bytes& bytes);
    // Ends the connection from the broker's side (the client reads its end).
    void close(size_t connection);
    void setConnAck(const Bytes& bytes);

private:
    struct Conn {
        int fd = -1;
        Bytes in;
        bool acked = false;
        std::thread reader;
    };
    void acceptLoop();
    void readLoop(Conn* c);

    int listenFd_ = -1;
    int port_ = 0;
    mutable std::mutex m_;
    Bytes connAck_;
    std::vector<std::unique_ptr<Conn>> conns_;
    std::thread acceptor_;
    bool stopping_ = false;
};

// The broker the client tests talk to.
using poshost::test::Mosquitto;

// Records the component's events, in the order they were raised, as short texts:
// "connack:<text>", "publish:<topic>|<payload>", "suback:<id>,<qos>", "unsuback:<id>,<qos>", "ping".
struct Recorder {
    struct Entry {
        std::string text;
        std::chrono::steady_clock::time_point at;
        bool onMainThread;
    };
    std::vector<Entry> events;
    void attach(MqttClient& c);
    size_t count(const std::string& prefix) const;
    std::vector<std::string> texts() const;
};

} // namespace poshost::mqtt::test
