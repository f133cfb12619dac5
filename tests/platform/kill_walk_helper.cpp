// A small program that the process tests start in several copies from one path.
//   kill_walk_helper wait              sleeps until killed (at most 60 s)
//   kill_walk_helper kill TRIGGER      waits for the file TRIGGER, then ends every process that runs
//                                      its own executable, itself included
#include "platform/folders.h"
#include "platform/processes.h"

#include <chrono>
#include <string>
#include <thread>
#include <unistd.h>

int main(int argc, char** argv)
{
    using namespace std::chrono_literals;
    const std::string mode = argc > 1 ? argv[1] : "wait";
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    if (mode == "kill" && argc > 2) {
        while (::access(argv[2], F_OK) != 0) {
            if (std::chrono::steady_clock::now() > deadline) return 2;
            std::this_thread::sleep_for(10ms);
        }
        poshost::platform::killProcessesByPath(poshost::platform::executablePath());
        return 3; // not reached when the walk ends this process
    }
    while (std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(50ms);
    return 0;
}
