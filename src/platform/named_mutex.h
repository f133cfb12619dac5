#pragma once
// Named mutexes shared by all processes of the machine, for single-instance checks. A name is held
// by binding an abstract-namespace Unix socket under it; the system frees it when the socket closes,
// so a name is never left taken by a process that has ended.
#include <string>
#include <string_view>
#include <vector>

namespace poshost::platform {

class NamedMutexes {
public:
    enum class Result { Created, Existed, Failed };

    NamedMutexes() = default;
    ~NamedMutexes(); // releases every name this object holds
    NamedMutexes(const NamedMutexes&) = delete;
    NamedMutexes& operator=(const NamedMutexes&) = delete;

    // Takes the name (any bytes, not empty) and holds it until this object goes away. Existed when
    // any process, this one included, already holds it; Failed when the system refused (logged).
    Result acquire(std::string_view name);

private:
    std::vector<int> held_;
};

} // namespace poshost::platform
