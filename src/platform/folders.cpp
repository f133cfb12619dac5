/*
 * Resolves the folders the program uses, maps host paths to local paths, and writes files in
 * place. appFolder settles the application folder once, under g_folderMutex, from POSHOST_HOME or
 * the executable's folder, and setAppFolder replaces it. pagePath turns a host-code-page path with
 * backslashes or a drive letter into a POSIX path, using the "驱动器" section of the ini or
 * appFolder()/drives/<letter>. writeFileAtomically follows symlinks through writeTarget, writes a
 * temporary file beside the target, syncs it, renames it over the target, and then syncs the
 * folder.
 */
#include "platform/folders.h"

#include "platform/codepage.h"
#include "platform/ini_file.h"

#include <QDir>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <stdexcept>
#include <sys/stat.h>
#include <system_error>
#include <vector>
#include <unistd.h>

namespace poshost::platform {
namespace {

std::mutex g_folderMutex;
std::string g_appFolder;
// Marks the folder as resolved, so an empty g_appFolder left by setAppFolder("") is not looked up
// again.
bool g_appFolderSet = false;

// Keeps a lone "/" so that the root stays the root. For example, "/opt/pos//" becomes "/opt/pos".
std::string withoutTrailingSlash(std::string s)
{
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    return s;
}

std::string errnoText() { return std::strerror(errno); }

} // namespace

// "a/b/c" gives "a/b", "/x" gives "/", and "x" gives ".".
std::string folderOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string executablePath()
{
    char buf[PATH_MAX + 1];
    const ssize_t n = ::readlink("/proc/self/exe", buf, PATH_MAX);
    // readlink does not add a NUL, so only n bytes are taken. A failure gives "", and appFolder
    // then falls back to folderOf("") = ".".
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

std::string appFolder()
{
    std::lock_guard<std::mutex> lock(g_folderMutex);
    if (!g_appFolderSet) {
        const char* home = std::getenv("POSHOST_HOME");
        // An empty POSHOST_HOME counts as unset.
        g_appFolder = (home && *home) ? withoutTrailingSlash(home) : folderOf(executablePath());
        g_appFolderSet = true;
    }
    return g_appFolder;
}

void setAppFolder(const std::string& folder)
{
    std::lock_guard<std::mutex> lock(g_folderMutex);
    g_appFolder = withoutTrailingSlash(folder);
    g_appFolderSet = true;
}

std::string tempFolder() { return withoutTrailingSlash(QDir::tempPath().toStdString()) + "/"; }

std::string appFile(const std::string& name) { return appFolder() + "/" + name; }

std::string pagePath(const std::string& hostPath, const IniFile* posIni)
{
    // Every file-taking command comes here: a name cut at a NUL would open another, shorter name.
    if (hostPath.find('\0') != std::string::npos)
        throw std::system_error(std::make_error_code(std::errc::invalid_argument), "file name holds a NUL byte");
    // Conversion comes first, so the backslash replacement works on UTF-8 bytes.
    std::string path = hostToUtf8(hostPath);
    for (char& c : path)
        if (c == '\\') c = '/';
    const bool drive = path.size() >= 2 && path[1] == ':' &&
                       ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
    if (!drive) return path;

    // For "d:\pos\a.txt": upper is 'D' (the ini key) and lower is 'd' (the fallback folder name),
    // and rest becomes "/pos/a.txt".
    const char upper = static_cast<char>(path[0] >= 'a' ? path[0] - 'a' + 'A' : path[0]);
    const char lower = static_cast<char>(upper - 'A' + 'a');
    std::string folder;
    if (posIni) folder = withoutTrailingSlash(hostToUtf8(posIni->readString(H("驱动器"), std::string(1, upper), "")));
    if (folder.empty()) {
        folder = appFolder() + "/drives/" + lower;
        QDir().mkpath(QString::fromStdString(folder));
    }
    std::string rest = path.substr(2);
    // A bare "C:" names the drive folder itself, and "C:a.txt" gains a "/" before being joined.
    if (rest.empty()) return folder;
    if (rest.front() != '/') rest.insert(rest.begin(), '/');
    // A drive mapped to "/" gives "/pos" rather than "//pos".
    return folder == "/" ? rest : folder + rest;
}

std::string writeTarget(const std::string& path)
{
    std::string target = path;
    // As many links as the system itself follows in one path.
    for (int depth = 0; depth < 40; ++depth) {
        struct stat st {};
        // A path that does not exist, or that is not a link, ends the walk, so a dangling link
        // resolves to the name it points at.
        if (::lstat(target.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return target;
        // The extra byte lets a link that fills the whole buffer be recognised as cut short.
        std::vector<char> buf(static_cast<size_t>(st.st_size > 0 ? st.st_size : PATH_MAX) + 1);
        const ssize_t n = ::readlink(target.c_str(), buf.data(), buf.size());
        if (n <= 0 || static_cast<size_t>(n) >= buf.size()) return target; // changed meanwhile: write the link's name
        std::string link(buf.data(), static_cast<size_t>(n));
        // A relative link is taken from the folder that holds it.
        const size_t slash = target.rfind('/');
        // For example, "/data/cur" pointing to "../x.ini" becomes "/data/../x.ini".
        target = link.front() == '/' || slash == std::string::npos ? link : target.substr(0, slash + 1) + link;
    }
    // Reached only when the chain has more than 40 links.
    throw std::runtime_error("cannot write " + path + ": " + std::strerror(ELOOP));
}

int createTemporaryBeside(const std::string& path, std::string& temp)
{
    static std::atomic<unsigned> counter{0};
    const size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        // The pid tells processes apart and the atomic counter tells threads apart, giving names
        // like "<folder>.poshost-<pid>-<n>.tmp".
        temp = folder + ".poshost-" + std::to_string(::getpid()) + "-" + std::to_string(counter++) + ".tmp";
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        // Only a name clash is retried, up to 100 times. Any other error returns -1 with errno
        // still set for the caller.
        if (fd < 0 && errno != EEXIST) break;
    }
    return fd;
}

void writeFileAtomically(const std::string& linkOrFile, std::string_view bytes)
{
    // The link is left in place and its final target is what gets replaced.
    const std::string path = writeTarget(linkOrFile);
    const std::string folder = folderOf(path);
    std::string temp;
    const int fd = createTemporaryBeside(path, temp);
    if (fd < 0) throw std::runtime_error("cannot write " + path + ": " + errnoText());

    // An existing file keeps its permissions.
    struct stat st {};
    // A new file keeps the mode 0666 less the umask.
    if (::stat(path.c_str(), &st) == 0) ::fchmod(fd, st.st_mode & 07777);

    const char* p = bytes.data();
    size_t left = bytes.size();
    bool ok = true;
    while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n < 0 && errno == EINTR) continue;
        // A write that returns 0 is treated as a failure, so the loop cannot spin without
        // progress.
        if (n <= 0) {
            ok = false;
            break;
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
    // errno is captured now, before fsync and close can overwrite it.
    const std::string why = ok ? std::string() : errnoText();
    if (ok && ::fsync(fd) != 0) ok = false;
    if (::close(fd) != 0) ok = false;
    // rename swaps the file in one step, so readers see either the old content or the new. On any
    // failure the temporary file is removed.
    if (!ok || ::rename(temp.c_str(), path.c_str()) != 0) {
        const std::string reason = why.empty() ? errnoText() : why;
        ::unlink(temp.c_str());
        throw std::runtime_error("cannot write " + path + ": " + reason);
    }
    // Make the rename itself durable.
    const int dirFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        ::fsync(dirFd);
        ::close(dirFd);
    }
}

} // namespace poshost::platform
