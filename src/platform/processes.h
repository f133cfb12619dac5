#pragma once
// The process walk over /proc that stands in for the Windows process snapshot.
#include <string>
#include <sys/types.h>
#include <vector>

namespace poshost::platform {

// Full path of the process's executable (readlink /proc/PID/exe); empty for pid 0 or when unreadable.
std::string getProcessExePath(pid_t pid);
// Process ids in ascending order (the system's list order here).
std::vector<pid_t> processList();
// Ids whose executable equals `path` (compared with a-z upper-cased only), in list order.
std::vector<pid_t> processesByPath(const std::string& path);
// Ends (SIGKILL) every process whose executable equals `path`, from the last found to the first; when
// the walk reaches this process, this process ends, and the ids found before it are left alone.
// Processes that cannot be ended are skipped silently.
void killProcessesByPath(const std::string& path);

} // namespace poshost::platform
