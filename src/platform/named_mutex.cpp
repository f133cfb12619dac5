#include "platform/named_mutex.h"

#include "platform/log.h"

#include <QCryptographicHash>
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

} // namespace

NamedMutexes::~NamedMutexes()
{
    for (int fd : held_)
        ::close(fd);
}

NamedMutexes::Result NamedMutexes::acquire(std::string_view name)
{
    if (name.empty()) return Result::Failed;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        logLine("named mutex", std::string("socket: ") + std::strerror(errno));
        return Result::Failed;
    }
    const std::string abstractName = socketName(name);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path + 1, abstractName.data(), abstractName.size());
    const auto len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + abstractName.size());
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), len) == 0) {
        held_.push_back(fd);
        return Result::Created;
    }
    const int err = errno;
    ::close(fd);
    if (err == EADDRINUSE) return Result::Existed;
    logLine("named mutex", std::string("bind: ") + std::strerror(err));
    return Result::Failed;
}

} // namespace poshost::platform
