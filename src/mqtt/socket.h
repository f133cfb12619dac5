#pragma once
// A plain TCP connection over POSIX sockets, as the MQTT client needs it: connect with a wait that the
// caller can interrupt, whole-buffer writes, and a shutdown that wakes a reader blocked on the socket.
// The descriptor is closed only when the last owner lets go, so a reader that still holds the object
// never reads from a reused descriptor.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

namespace poshost::mqtt {

class Socket {
public:
    // Connects to host:port. keepWaiting() is called about every 100 ms while the connection is under way;
    // returning false gives up. Throws std::runtime_error on failure.
    static std::shared_ptr<Socket> connect(const std::string& host, int port, const std::function<bool()>& keepWaiting);
    ~Socket();
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;

    // Sends all bytes; throws std::runtime_error on a socket error.
    void writeAll(std::span<const uint8_t> bytes);
    // Ends both directions; a blocked poll or read on the socket returns.
    void shutdown();
    int fd() const { return fd_; }

private:
    explicit Socket(int fd) : fd_(fd) {}
    int fd_;
};

} // namespace poshost::mqtt
