/*
 * Lists processes by walking /proc, and finds the ones running a given executable by reading each
 * process's exe link. It can also SIGKILL them from the highest id down, so that when this process
 * is among them, every id above it is signalled before it ends itself.
 */
#include "platform/processes.h"

#include "platform/ascii_text.h"

#include <algorithm>
#include <climits>
#include <csignal>
#include <dirent.h>
#include <unistd.h>

namespace poshost::platform {

std::string getProcessExePath(pid_t pid)
{
    if (pid <= 0) return {};
    const std::string link = "/proc/" + std::to_string(pid) + "/exe";
    char buf[PATH_MAX + 1];
    // readlink writes no terminating NUL, so the string is built from the n bytes it returned. A
    // process that is gone or not readable gives -1, which yields an empty path.
    const ssize_t n = ::readlink(link.c_str(), buf, PATH_MAX);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

std::vector<pid_t> processList()
{
    std::vector<pid_t> pids;
    DIR* dir = ::opendir("/proc");
    if (!dir) return pids;
    while (const dirent* entry = ::readdir(dir)) {
        const char* name = entry->d_name;
        // Only names starting with 1-9 can be pids, so entries like "." or "self" drop out here; a
        // name such as "12a" drops out in the digit loop.
        if (*name < '1' || *name > '9') continue;
        long value = 0;
        bool digits = true;
        for (const char* p = name; *p; ++p) {
            if (*p < '0' || *p > '9') {
                digits = false;
                break;
            }
            value = value * 10 + (*p - '0');
        }
        if (digits) pids.push_back(static_cast<pid_t>(value));
    }
    ::closedir(dir);
    // readdir gives no order, so the ids are sorted: 300, 7, 12 becomes 7, 12, 300.
    std::sort(pids.begin(), pids.end());
    return pids;
}

std::vector<pid_t> processesByPath(const std::string& path)
{
    std::vector<pid_t> found;
    if (path.empty()) return found;
    for (pid_t pid : processList()) {
        const std::string exe = getProcessExePath(pid);
        if (!exe.empty() && equalIgnoringAsciiCase(exe, path)) found.push_back(pid);
    }
    return found;
}

void killProcessesByPath(const std::string& path)
{
    const std::vector<pid_t> found = processesByPath(path);
    const pid_t self = ::getpid();
    for (auto it = found.rbegin(); it != found.rend(); ++it) {
        // Reaching our own id ends this process here; the ids before it are left alone.
        ::kill(*it, SIGKILL);
        // pause() holds this thread until the signal to ourselves takes effect, so no lower id is
        // signalled in the meantime.
        if (*it == self) ::pause();
    }
}

} // namespace poshost::platform
