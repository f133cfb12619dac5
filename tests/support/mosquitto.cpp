/*
 * Runs a private mosquitto broker on a loopback port. The constructor writes the configuration,
 * and with a user a hashed password file, into its own temporary folder, then calls start().
 * start() launches the process and probes the port until it accepts connections. start() calls
 * stop() first, so a restart reuses the same configuration and port.
 */
#include "support/mosquitto.h"

#include <QThread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace poshost::test {

namespace {

// Makes one TCP connect attempt to the loopback port and returns true when it is accepted; the
// socket is closed either way.
bool accepts(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
}

} // namespace

// The port is picked once here, so every restart through start() binds the same one.
Mosquitto::Mosquitto(const std::string& user, const std::string& passwordBytes) : port_(freePort())
{
    std::string conf = "listener " + std::to_string(port_) +
                       " 127.0.0.1\npersistence false\nmax_queued_messages 0\nlog_dest file " +
                       dir_.file("mosquitto.log") + "\n";
    // As root mosquitto would switch to its own user, which cannot read this private folder.
    if (::geteuid() == 0) conf += "user root\n";
    // An empty user name means anonymous access, and no password file is written.
    if (user.empty()) {
        conf += "allow_anonymous true\n";
    } else {
        // Written in plain text and hashed in place, so the password's bytes need not pass a command line.
        writeFile(dir_.file("passwd"), user + ":" + passwordBytes + "\n");
        QProcess pw;
        pw.setProcessChannelMode(QProcess::MergedChannels);
        // -U hashes the plain-text file in place; a run that does not finish within 10 s, or exits
        // non-zero, throws with its merged output.
        pw.start("mosquitto_passwd", {"-U", QString::fromStdString(dir_.file("passwd"))});
        if (!pw.waitForFinished(10000) || pw.exitCode() != 0)
            throw std::runtime_error("mosquitto_passwd failed: " + pw.readAll().toStdString());
        conf += "allow_anonymous false\npassword_file " + dir_.file("passwd") + "\n";
    }
    writeFile(dir_.file("mosquitto.conf"), conf);
    start();
}

Mosquitto::~Mosquitto() { stop(); }

void Mosquitto::start()
{
    stop();
    proc_ = std::make_unique<QProcess>();
    proc_->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    proc_->start("mosquitto", {"-c", QString::fromStdString(dir_.file("mosquitto.conf"))});
    if (!proc_->waitForStarted(10000)) throw std::runtime_error("mosquitto did not start");
    // Ready once the port accepts connections.
    for (int i = 0; i < 500 && proc_->state() == QProcess::Running; ++i) {
        // Up to 500 probes, 10 ms apart (about 5 s). The loop also ends early once the process
        // stops running; either way it then throws with the broker's log.
        if (accepts(port_)) return;
        QThread::msleep(10);
    }
    throw std::runtime_error("mosquitto does not listen on " + std::to_string(port_) + ": " +
                             readFile(dir_.file("mosquitto.log")));
}

void Mosquitto::stop()
{
    if (!proc_) return;
    // Killed rather than asked to stop; after up to 5 s of waiting the process object is dropped,
    // so a second call does nothing.
    proc_->kill();
    proc_->waitForFinished(5000);
    proc_.reset();
}

QStringList Mosquitto::args(const char* topic) const
{
    return {"-h", "127.0.0.1", "-p", QString::number(port_), "-t", topic};
}

} // namespace poshost::test
