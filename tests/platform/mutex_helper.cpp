// Helper program for the named-mutex test: takes the name given as its argument, prints "created",
// "existed" or "failed", then holds the name until its standard input closes.
#include "platform/named_mutex.h"

#include <cstdio>
#include <unistd.h>

int main(int argc, char** argv)
{
    if (argc < 2) return 2;
    poshost::platform::NamedMutexes mutexes;
    const auto r = mutexes.acquire(argv[1]);
    std::puts(r == poshost::platform::NamedMutexes::Result::Created   ? "created"
              : r == poshost::platform::NamedMutexes::Result::Existed ? "existed"
                                                                      : "failed");
    std::fflush(stdout);
    char buf[64];
    while (::read(STDIN_FILENO, buf, sizeof buf) > 0) {}
    return 0;
}
