#pragma once
// A pair of connected serial ports made by socat (two pseudo terminals behind symbolic links), and the
// far end of such a pair as a test reads and writes it. Header only: the browser tests use it too.
#include "support/test_support.h"

#include <QProcess>
#include <QThread>

#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <string>

namespace poshost::test {

// socat pty,raw,echo=0,link=<near> pty,raw,echo=0,link=<far>. Both ends are held open by the pair for
// its whole life, so a port that the host closes and opens again keeps its connection (socat ends
// when the last holder of a terminal closes it).
class SerialPair {
public:
    SerialPair(const std::string& nearLink, const std::string& farLink) : near_(nearLink), far_(farLink)
    {
        socat_.setStandardOutputFile(QProcess::nullDevice());
        socat_.setStandardErrorFile(QProcess::nullDevice());
        socat_.start(QStringLiteral("socat"),
                     {QString::fromStdString("pty,raw,echo=0,link=" + nearLink),
                      QString::fromStdString("pty,raw,echo=0,link=" + farLink)});
        if (!socat_.waitForStarted(5000)) throw std::runtime_error("socat did not start");
        struct stat st{};
        if (!waitUntil([&] { return ::stat(nearLink.c_str(), &st) == 0 && ::stat(farLink.c_str(), &st) == 0; }, 5000))
            throw std::runtime_error("socat made no terminals");
        holdNear_ = ::open(nearLink.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK);
        far_fd_ = ::open(farLink.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (holdNear_ < 0 || far_fd_ < 0) throw std::runtime_error("cannot open the terminals");
    }
    ~SerialPair()
    {
        if (holdNear_ >= 0) ::close(holdNear_);
        if (far_fd_ >= 0) ::close(far_fd_);
        socat_.kill();
        socat_.waitForFinished(3000);
    }
    SerialPair(const SerialPair&) = delete;
    SerialPair& operator=(const SerialPair&) = delete;

    const std::string& nearPath() const { return near_; }

    // The line settings of the near end as the host left them.
    termios nearSettings() const
    {
        termios t{};
        ::tcgetattr(holdNear_, &t);
        return t;
    }

    // Writes bytes at the far end (they arrive at the near end).
    void send(const std::string& bytes)
    {
        size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::write(far_fd_, bytes.data() + done, bytes.size() - done);
            if (n > 0) done += static_cast<size_t>(n);
            else if (n < 0 && errno != EAGAIN && errno != EINTR) throw std::runtime_error("write failed");
            else QThread::msleep(1);
        }
    }

    // Reads at the far end while the event loop runs, until `count` bytes have come or the time is up.
    std::string receive(size_t count, int timeoutMs = 5000)
    {
        waitUntil([&] {
            drain();
            return received_.size() >= count;
        }, timeoutMs);
        return take();
    }
    // Everything that arrives at the far end within `ms`.
    std::string receiveFor(int ms)
    {
        waitUntil([&] {
            drain();
            return false;
        }, ms);
        drain();
        return take();
    }

private:
    void drain()
    {
        char buf[4096];
        for (;;) {
            const ssize_t n = ::read(far_fd_, buf, sizeof buf);
            if (n <= 0) break;
            received_.append(buf, static_cast<size_t>(n));
        }
    }
    std::string take()
    {
        std::string out;
        out.swap(received_);
        return out;
    }

    std::string near_, far_;
    QProcess socat_;
    int holdNear_ = -1;
    int far_fd_ = -1;
    std::string received_;
};

} // namespace poshost::test
