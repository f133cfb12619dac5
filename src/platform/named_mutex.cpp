#include "platform/named_mutex.h"

#include "platform/log.h"

#include <QAbstractEventDispatcher>
#include <QCryptographicHash>
#include <QSocketNotifier>
#include <QTimer>
#include <cstddef>
#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace poshost::platform {
namespace {

constexpr std::string_view kPrefix = "poshost-mutex:";

// The abstract socket address for a name: a leading NUL, the prefix and the name; names too long
// for the address are replaced by their SHA-256 digest.
std::string socketName(std::string_view name)
{
    std::string full(kPrefix);
    const size_t room = sizeof(sockaddr_un::sun_path) - 1;
    if (kPrefix.size() + name.size() <= room) {
        full.append(name);
    } else {
        const QByteArray digest = QCryptographicHash::hash(
            QByteArrayView(name.data(), static_cast<qsizetype>(name.size())), QCryptographicHash::Sha256);
        full += "sha256:";
        full += digest.toHex().toStdString();
    }
    return full;
}

// The socket address of an abstract name.
socklen_t addressOf(const std::string& abstractName, sockaddr_un& addr)
{
    addr = sockaddr_un{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path + 1, abstractName.data(), abstractName.size());
    return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + abstractName.size());
}

// Binds a socket under the address and listens on it, so that processes that find the name taken can
// watch for its end. Returns the socket, or -1 with `err` set.
int bindName(const std::string& address, int& err)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        err = errno;
        return -1;
    }
    sockaddr_un addr;
    const socklen_t len = addressOf(address, addr);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), len) != 0 || ::listen(fd, SOMAXCONN) != 0) {
        err = errno;
        ::close(fd);
        return -1;
    }
    return fd;
}

// How long to wait before looking again at a holder that does not take watchers (yet).
constexpr int kRetryMs = 200;

} // namespace

struct NamedMutexes::Watch {
    // Notifier and timer live under a context that is deleted later, as they may be ending their
    // own signal when the watch goes.
    QObject* context = new QObject;
    QTimer* retry = new QTimer(context);
    QSocketNotifier* notifier = nullptr;
    int fd = -1;

    Watch() { retry->setSingleShot(true); }
    ~Watch()
    {
        stop();
        retry->stop();
        context->deleteLater();
    }
    void stop()
    {
        if (notifier) {
            notifier->setEnabled(false);
            notifier->deleteLater();
            notifier = nullptr;
        }
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
};

NamedMutexes::NamedMutexes() = default;

NamedMutexes::~NamedMutexes()
{
    for (const auto& [address, fd] : held_) ::close(fd);
}

NamedMutexes::Result NamedMutexes::acquire(std::string_view name)
{
    if (name.empty()) return Result::Failed;
    const std::string address = socketName(name);
    if (held_.count(address) || watched_.count(address)) return Result::Existed;
    int err = 0;
    const int fd = bindName(address, err);
    if (fd >= 0) {
        held_[address] = fd;
        return Result::Created;
    }
    if (err == EADDRINUSE) {
        watch(address);
        return Result::Existed;
    }
    logLine("named mutex", std::string("cannot take a name: ") + std::strerror(err));
    return Result::Failed;
}

void NamedMutexes::watch(const std::string& address)
{
    // Without an event loop nothing could take the name over later.
    if (!QAbstractEventDispatcher::instance()) return;
    std::unique_ptr<Watch>& slot = watched_[address];
    if (!slot) {
        slot = std::make_unique<Watch>();
        QObject::connect(slot->retry, &QTimer::timeout, slot->context, [this, address] { holderGone(address); });
    }
    Watch& w = *slot;
    w.stop();
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd >= 0) {
        sockaddr_un addr;
        const socklen_t len = addressOf(address, addr);
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), len) == 0) {
            // The holder never accepts nor writes: the socket turns readable when the holder's closes.
            w.fd = fd;
            w.notifier = new QSocketNotifier(fd, QSocketNotifier::Read, w.context);
            QObject::connect(w.notifier, &QSocketNotifier::activated, w.context,
                             [this, address] { holderGone(address); });
            return;
        }
        ::close(fd);
    }
    // The holder takes no watchers (it is between bind and listen, or its queue is full): look again.
    w.retry->start(kRetryMs);
}

void NamedMutexes::holderGone(const std::string& address)
{
    const auto it = watched_.find(address);
    if (it == watched_.end()) return;
    it->second->stop();
    int err = 0;
    const int fd = bindName(address, err);
    if (fd >= 0) {
        held_[address] = fd;
        watched_.erase(it);
        return;
    }
    if (err == EADDRINUSE) {
        // Another process took it first (or the holder is still there): watch that one.
        watch(address);
        return;
    }
    it->second->retry->start(kRetryMs);
}

} // namespace poshost::platform
