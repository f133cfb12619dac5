#pragma once
// A pair of connected serial ports made by socat (two pseudo terminals behind symbolic links), and the
// far end of such a pair as a test reads and writes it.
#include <QProcess>

#include <termios.h>

#include <string>

namespace poshost::test {

// socat pty,raw,echo=0,link=<near> pty,raw,echo=0,link=<far>. Both ends are held open by the pair for
// its whole life, so a port that the host closes and opens again keeps its connection (socat ends
// when the last holder of a terminal closes it).
class SerialPair {
public:
    SerialPair(const std::string& nearLink, const std::string& farLink);
    ~SerialPair();
    SerialPair(const SerialPair&) = delete;
    SerialPair& operator=(const SerialPair&) = delete;

    const std::string& nearPath() const { return near_; }

    // The line settings of the near end as the host left them.
    termios nearSettings() const;

    // Writes bytes at the far end (they arrive at the near end).
    void send(const std::string& bytes);

    // Reads at the far end while the event loop runs, until `count` bytes have come or the time is up.
    std::string receive(size_t count, int timeoutMs = 5000);
    // Everything that arrives at the far end within `ms`.
    std::string receiveFor(int ms);

private:
    void drain();
    std::string take();

    std::string near_, far_;
    QProcess socat_;
    int holdNear_ = -1;
    int far_fd_ = -1;
    std::string received_;
};

} // namespace poshost::test
