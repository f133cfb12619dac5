/*
 * Starts socat to join two pseudo terminals under the given link paths. The near end is held open
 * so it survives the host closing it, and the far end is opened for the test's reads and writes.
 * send() loops until every byte is written. receive() and receiveFor() poll through waitUntil,
 * draining the far end into `received_`, and hand the bytes over with take().
 */
#include "support/serial_pair.h"

#include "support/test_support.h"

#include <QThread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace poshost::test {

SerialPair::SerialPair(const std::string& nearLink, const std::string& farLink) : near_(nearLink), far_(farLink)
{
    socat_.setStandardOutputFile(QProcess::nullDevice());
    socat_.setStandardErrorFile(QProcess::nullDevice());
    socat_.start(QStringLiteral("socat"), {QString::fromStdString("pty,raw,echo=0,link=" + nearLink),
                                           QString::fromStdString("pty,raw,echo=0,link=" + farLink)});
    if (!socat_.waitForStarted(5000)) throw std::runtime_error("socat did not start");
    struct stat st {};
    // socat creates the links some time after it starts, so their existence is polled for up to 5
    // s.
    if (!waitUntil([&] { return ::stat(nearLink.c_str(), &st) == 0 && ::stat(farLink.c_str(), &st) == 0; }, 5000))
        throw std::runtime_error("socat made no terminals");
    // The near end is only held open and read for its settings. The far end is non-blocking so
    // that drain() returns at once when nothing is waiting.
    holdNear_ = ::open(nearLink.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK);
    far_fd_ = ::open(farLink.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (holdNear_ < 0 || far_fd_ < 0) throw std::runtime_error("cannot open the terminals");
}

SerialPair::~SerialPair()
{
    if (holdNear_ >= 0) ::close(holdNear_);
    if (far_fd_ >= 0) ::close(far_fd_);
    socat_.kill();
    socat_.waitForFinished(3000);
}

termios SerialPair::nearSettings() const
{
    // A zeroed termios is returned if tcgetattr fails.
    termios t{};
    ::tcgetattr(holdNear_, &t);
    return t;
}

void SerialPair::send(const std::string& bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        // Partial writes continue from `done`. EAGAIN, EINTR or a zero-byte write sleep 1 ms and
        // retry; any other error throws.
        const ssize_t n = ::write(far_fd_, bytes.data() + done, bytes.size() - done);
        if (n > 0)
            done += static_cast<size_t>(n);
        else if (n < 0 && errno != EAGAIN && errno != EINTR)
            throw std::runtime_error("write failed");
        else
            QThread::msleep(1);
    }
}

std::string SerialPair::receive(size_t count, int timeoutMs)
{
    // On timeout the bytes that did arrive are still returned, possibly fewer than `count`; more
    // than `count` can come back too, since take() returns everything gathered.
    waitUntil(
        [&] {
            drain();
            return received_.size() >= count;
        },
        timeoutMs);
    return take();
}

std::string SerialPair::receiveFor(int ms)
{
    waitUntil(
        [&] {
            drain();
            return false;
        },
        ms);
    drain();
    return take();
}

void SerialPair::drain()
{
    char buf[4096];
    for (;;) {
        // Reads until the far end reports no data (-1 with EAGAIN) or end of file.
        const ssize_t n = ::read(far_fd_, buf, sizeof buf);
        if (n <= 0) break;
        received_.append(buf, static_cast<size_t>(n));
    }
}

std::string SerialPair::take()
{
    std::string out;
    // Swapping leaves `received_` empty for the next receive.
    out.swap(received_);
    return out;
}

} // namespace poshost::test
