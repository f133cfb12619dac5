/*
 * Starts external programs with posix_spawn, resolving a bare name through the app folder and then
 * PATH, and handing each child the environment saved by captureStartEnvironment when one was
 * saved. start is the shared path: it resolves the program, builds the argument and environment
 * arrays, and spawns with a SpawnSetup that resets signal handling. runAndCapture adds a pipe for
 * standard output and error and polls it while waiting for the child. spawnDetached puts the child
 * in its own session and leaves a detached thread to reap it.
 */
#include "platform/spawn.h"

#include "platform/folders.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <mutex>
#include <optional>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <system_error>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace poshost::platform {
namespace {

// Guards g_startEnvironment, which stays empty until the first captureStartEnvironment call and
// does not change after it.
std::mutex g_environmentMutex;
std::optional<std::vector<std::string>> g_startEnvironment;

std::vector<std::string> currentEnvironment()
{
    std::vector<std::string> entries;
    for (char** e = environ; e && *e; ++e) entries.emplace_back(*e);
    return entries;
}

// Requires a regular file the process may execute, so a directory with the program's name is
// passed over.
bool isExecutableFile(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

[[noreturn]] void throwErrno(int err, const char* what) { throw std::system_error(err, std::generic_category(), what); }

// Owns the spawn attributes and file actions for one start.
struct SpawnSetup {
    posix_spawnattr_t attr;
    posix_spawn_file_actions_t actions;
    // extraFlags are ORed into the signal flags, which is how spawnDetached adds
    // POSIX_SPAWN_SETSID.
    SpawnSetup(short extraFlags)
    {
        posix_spawnattr_init(&attr);
        posix_spawn_file_actions_init(&actions);
        // The child starts with no blocked signals and the default action for the ones the host or
        // Qt may have changed.
        sigset_t none, defaults;
        sigemptyset(&none);
        sigemptyset(&defaults);
        for (int sig : {SIGPIPE, SIGCHLD, SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&defaults, sig);
        posix_spawnattr_setsigmask(&attr, &none);
        posix_spawnattr_setsigdefault(&attr, &defaults);
        posix_spawnattr_setflags(&attr,
                                 static_cast<short>(POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | extraFlags));
    }
    ~SpawnSetup()
    {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
    }
};

pid_t start(const std::vector<std::string>& argv, SpawnSetup& setup)
{
    // An empty argv or empty program name is reported like a missing program, with ENOENT.
    if (argv.empty() || argv[0].empty()) throwErrno(ENOENT, "no program");
    const std::string program = findProgram(argv[0]);
    if (program.empty()) throwErrno(ENOENT, argv[0].c_str());
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const std::vector<std::string> environment = startEnvironment();
    std::vector<char*> env;
    env.reserve(environment.size() + 1);
    for (const auto& e : environment) env.push_back(const_cast<char*>(e.c_str()));
    env.push_back(nullptr);
    pid_t pid = 0;
    // posix_spawn returns the error number rather than setting errno, so rc goes straight into the
    // exception; args and env point into argv and environment, which live until this returns.
    int rc = posix_spawn(&pid, program.c_str(), &setup.actions, &setup.attr, args.data(), env.data());
    if (rc != 0) throwErrno(rc, program.c_str());
    return pid;
}

} // namespace

void captureStartEnvironment()
{
    std::lock_guard<std::mutex> lock(g_environmentMutex);
    // Only the first call copies; later calls keep the earlier snapshot.
    if (!g_startEnvironment) g_startEnvironment = currentEnvironment();
}

std::vector<std::string> startEnvironment()
{
    std::lock_guard<std::mutex> lock(g_environmentMutex);
    // Returns a copy, so no caller keeps a reference into the shared snapshot after the lock is
    // released.
    return g_startEnvironment ? *g_startEnvironment : currentEnvironment();
}

std::string findProgram(const std::string& name)
{
    if (name.empty()) return {};
    // A name with a slash is used as written, relative to the current directory, and never
    // searched for.
    if (name.find('/') != std::string::npos) return isExecutableFile(name) ? name : std::string();
    const std::string inApp = appFolder() + "/" + name;
    if (isExecutableFile(inApp)) return inApp;
    const char* path = std::getenv("PATH");
    // An unset PATH falls back to this list; a set but empty PATH is searched as one empty entry.
    std::string dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
    size_t start = 0;
    // The <= lets a trailing or sole empty entry be visited: with PATH "/bin:" the entries are
    // /bin and then ".", the current directory.
    while (start <= dirs.size()) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        std::string dir = dirs.substr(start, end - start);
        if (dir.empty()) dir = ".";
        const std::string candidate = dir + "/" + name;
        if (isExecutableFile(candidate)) return candidate;
        start = end + 1;
    }
    return {};
}

std::string runAndCapture(const std::vector<std::string>& argv)
{
    int fds[2];
    // O_CLOEXEC keeps both ends out of the child; the dup2 actions give it copies on descriptors 1
    // and 2, which do not carry the flag.
    if (::pipe2(fds, O_CLOEXEC) != 0) throwErrno(errno, "pipe");
    SpawnSetup setup(0);
    posix_spawn_file_actions_adddup2(&setup.actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&setup.actions, fds[1], STDERR_FILENO);
    pid_t pid;
    try {
        pid = start(argv, setup);
    } catch (...) {
        ::close(fds[0]);
        ::close(fds[1]);
        throw;
    }
    ::close(fds[1]);
    // With the parent's write end closed, end of file arrives once the child and every process
    // sharing its copy have closed theirs.
    const int rd = fds[0];
    ::fcntl(rd, F_SETFL, ::fcntl(rd, F_GETFL) | O_NONBLOCK);

    std::string out;
    char buf[65536];
    // Reads what is there; false once the pipe has no writer left.
    auto drain = [&]() {
        for (;;) {
            ssize_t got = ::read(rd, buf, sizeof buf);
            if (got > 0) {
                out.append(buf, static_cast<size_t>(got));
                continue;
            }
            if (got == 0) return false;
            if (errno == EINTR) continue;
            return true; // EAGAIN: nothing more for now
        }
    };
    bool open = true;
    bool exited = false;
    // Output is read in 20 ms polls while the child is checked with WNOHANG, so a child filling
    // the pipe is not left waiting for a reader; after end of file the loop only sleeps and checks
    // for exit.
    while (!exited) {
        if (open) {
            pollfd p{rd, POLLIN, 0};
            int r = ::poll(&p, 1, 20);
            if (r > 0) open = drain();
        } else {
            ::usleep(20000);
        }
        int status = 0;
        pid_t w = ::waitpid(pid, &status, WNOHANG);
        // ECHILD means the child can no longer be waited for here, which also ends the loop.
        if (w == pid || (w < 0 && errno == ECHILD)) exited = true;
    }
    // What the program wrote before it ended; a process it left behind may keep the pipe open.
    if (open) drain();
    ::close(rd);
    return out;
}

pid_t spawnDetached(const std::vector<std::string>& argv)
{
#ifdef POSIX_SPAWN_SETSID
    SpawnSetup setup(POSIX_SPAWN_SETSID);
#else
    SpawnSetup setup(0);
#endif
    const pid_t pid = start(argv, setup);
    // Reaping in a detached thread keeps the finished child from staying a zombie; a wait cut
    // short by EINTR is retried.
    std::thread([pid] {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    }).detach();
    return pid;
}

} // namespace poshost::platform
