#pragma once
// Named mutexes shared by all processes of the machine, for single-instance checks. A name is held
// by binding an abstract-namespace Unix socket under it; the system frees it when the socket closes,
// so a name is never left taken by a process that has ended.
//
// A process that asked for a name and found it taken keeps its claim, as a handle to an existing
// mutex keeps the mutex alive: it watches the holder (a connection to its socket that ends when the
// holder's socket closes) and then takes the name itself. Watching needs the thread's event loop.
#include <map>
#include <memory>
#include <string>
#include <string_view>

namespace poshost::platform {

class NamedMutexes {
public:
    enum class Result { Created, Existed, Failed };

    NamedMutexes();
    ~NamedMutexes(); // releases every name this object holds or watches
    NamedMutexes(const NamedMutexes&) = delete;
    NamedMutexes& operator=(const NamedMutexes&) = delete;

    // Takes the name (any bytes, not empty) and holds it until this object goes away. Existed when
    // any process, this one included, already holds it; the name is then taken over as soon as its
    // holder lets it go. Failed when the system refused (logged).
    Result acquire(std::string_view name);

private:
    struct Watch;
    void watch(const std::string& address);
    void holderGone(const std::string& address);

    std::map<std::string, int> held_; // socket address -> bound socket
    std::map<std::string, std::unique_ptr<Watch>> watched_;
};

} // namespace poshost::platform
