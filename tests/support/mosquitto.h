#pragma once
// A real mosquitto broker for the tests and benches that talk MQTT to one.
#include "support/test_support.h"

#include <QProcess>
#include <QStringList>

#include <memory>
#include <string>

namespace poshost::test {

// mosquitto on a free port of 127.0.0.1 with a configuration of its own, started on construction and
// killed on destruction. Without a user anyone may connect; with one, only that user with that password,
// whose bytes (UTF-8 or host code page) go into the password file exactly as given. There is no limit on
// the messages it keeps for a slow subscriber: nothing is dropped, the broker holds what a client has not
// read yet.
class Mosquitto {
public:
    explicit Mosquitto(const std::string& user = {}, const std::string& passwordBytes = {});
    ~Mosquitto();
    Mosquitto(const Mosquitto&) = delete;
    Mosquitto& operator=(const Mosquitto&) = delete;

    int port() const { return port_; }
    // The folder of its configuration and log; a caller may keep files of its own there.
    const TempDir& dir() const { return dir_; }
    // (Re)starts the broker on the same port and returns once the port accepts connections.
    void start();
    void stop();
    // Host, port and topic arguments of mosquitto_pub / mosquitto_sub.
    QStringList args(const char* topic) const;

private:
    TempDir dir_;
    int port_;
    std::unique_ptr<QProcess> proc_;
};

} // namespace poshost::test
