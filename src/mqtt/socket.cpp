/*
 * Resolves the host and tries each address in turn, with a non-blocking connect polled every 100
 * ms for as long as keepWaiting() agrees. A connected descriptor is switched to blocking mode with
 * TCP_NODELAY set and handed to a shared Socket. The descriptor is closed only by the destructor,
 * while shutdown() ends traffic without freeing its number.
 */
#include "mqtt/socket.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace poshost::mqtt {

namespace {

std::runtime_error sysError(const char* what, int err)
{
    return std::runtime_error(std::string(what) + ": " + std::strerror(err));
}

// One attempt on one address; returns the connected descriptor or -1 with errno-like code in err.
int tryConnect(const addrinfo* ai, const std::function<bool()>& keepWaiting, int& err)
{
    // Non-blocking, so connect() returns EINPROGRESS at once and the wait below can be polled and
    // given up.
    int fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, ai->ai_protocol);
    if (fd < 0) {
        err = errno;
        return -1;
    }
    if (::connect(fd, ai->ai_addr, ai->ai_addrlen) != 0) {
        if (errno != EINPROGRESS) {
            err = errno;
            ::close(fd);
            return -1;
        }
        while (true) {
            pollfd p{fd, POLLOUT, 0};
            // The 100 ms timeout sets how often keepWaiting() is asked.
            int r = ::poll(&p, 1, 100);
            if (r > 0) break;
            if (r < 0 && errno != EINTR) {
                err = errno;
                ::close(fd);
                return -1;
            }
            if (!keepWaiting()) {
                err = ETIMEDOUT;
                ::close(fd);
                return -1;
            }
        }
        // Writability only says the attempt ended; SO_ERROR tells whether it failed, for example
        // with ECONNREFUSED.
        int soErr = 0;
        socklen_t len = sizeof soErr;
        ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soErr, &len);
        if (soErr != 0) {
            err = soErr;
            ::close(fd);
            return -1;
        }
    }
    // Writes block (each packet goes out in one call); reads poll first.
    int flags = ::fcntl(fd, F_GETFL);
    ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    // Nagle's algorithm is off, so small packets such as a PINGREQ go out without waiting.
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

} // namespace

std::shared_ptr<Socket> Socket::connect(const std::string& host, int port, const std::function<bool()>& keepWaiting)
{
    if (port < 1 || port > 65535) throw std::runtime_error("port out of range: " + std::to_string(port));
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    int rc = ::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &list);
    if (rc != 0) throw std::runtime_error("cannot resolve " + host + ": " + ::gai_strerror(rc));
    // The starting value is what is thrown when the list has no entries; each failed address
    // overwrites it, so the last one's error is reported.
    int err = ECONNREFUSED;
    int fd = -1;
    // A false from keepWaiting() ends only the current address; the next one is still tried.
    for (addrinfo* ai = list; ai && fd < 0; ai = ai->ai_next) fd = tryConnect(ai, keepWaiting, err);
    ::freeaddrinfo(list);
    if (fd < 0) throw sysError("connect", err);
    return std::shared_ptr<Socket>(new Socket(fd));
}

Socket::~Socket() { ::close(fd_); }

void Socket::writeAll(std::span<const uint8_t> bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        // MSG_NOSIGNAL turns a closed peer into an EPIPE exception instead of a SIGPIPE; a partial
        // send loops for the rest.
        ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw sysError("write", errno);
        }
        done += static_cast<size_t>(n);
    }
}

void Socket::shutdown() { ::shutdown(fd_, SHUT_RDWR); }

} // namespace poshost::mqtt
