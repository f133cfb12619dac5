/*
 * Reads whole files and creates new ones for the page's file commands. Reading checks for a
 * regular file, then reads until end of file. Creating hands a writer to a producer, which fills a
 * temporary file beside the target; the file is then closed and moved into place by a rename that
 * refuses to replace, so the target appears complete or not at all. Both commands map the page's
 * name through pagePath, and they log any thrown error instead of answering.
 */
#include "host/commands/file_commands.h"

#include "platform/folders.h"
#include "platform/host_text.h"
#include "platform/log.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace poshost::host {
namespace {

const char* const kNoFile = "file does not exist";
const char* const kExists = "file already exists";

bool isRegularFile(const std::string& path)
{
    struct stat st {};
    // An empty path, a missing file, a folder or a device all count as no regular file.
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Always throws; the message joins the action, the path and the system's text for err.
[[noreturn]] void fail(const std::string& what, const std::string& path, int err)
{
    throw std::runtime_error(what + " " + path + ": " + std::strerror(err));
}

// Moves `from` to `to` unless `to` exists; false when it exists.
bool renameNoReplace(const std::string& from, const std::string& to)
{
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
    int err = errno;
    // The source is unlinked only after the link succeeded, so a failed link leaves the temporary
    // file for the caller to remove.
    if (err == EINVAL || err == ENOSYS) {
        // A file system without the no-replace rename: a hard link does not replace either.
        if (::link(from.c_str(), to.c_str()) == 0) {
            ::unlink(from.c_str());
            return true;
        }
        err = errno;
    }
    // EEXIST from either route means the target appeared meanwhile; the caller then tells a
    // regular file from anything else.
    if (err == EEXIST) return false;
    fail("cannot create", to, err);
}

} // namespace

std::string readFileText(const std::string& localPath)
{
    if (!isRegularFile(localPath)) return kNoFile;
    const int fd = ::open(localPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) fail("cannot open", localPath, errno);
    std::string out;
    char buf[65536];
    for (;;) {
        // Reads in 64 KiB pieces and appends each one until read returns 0.
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0) {
            out.append(buf, static_cast<size_t>(n));
            continue;
        }
        if (n == 0) break;
        // An interrupted read is retried; for any other error, errno is saved before close can
        // change it.
        if (errno == EINTR) continue;
        const int err = errno;
        ::close(fd);
        fail("cannot read", localPath, err);
    }
    ::close(fd);
    return out;
}

namespace {

// A write that failed, with its errno.
struct WriteFailure {
    // Thrown out of the writer so that it can be told apart from exceptions that the producer
    // throws itself.
    int err;
};

// Creates a new file from the bytes that `produce` hands, in order, to the writer it is given; see
// writeNewFileText.
template <typename Produce>
std::string writeNewFile(const std::string& name, Produce produce)
{
    // An existing regular file is answered before anything is created; an empty name is no regular
    // file, so it reaches the throw below.
    if (isRegularFile(name)) return kExists;
    if (name.empty()) throw std::runtime_error("no file name");
    // A symbolic link to no file yet: the file it names is made, and the link stays.
    const std::string localPath = platform::writeTarget(name);
    std::string temp;
    const int fd = platform::createTemporaryBeside(localPath, temp);
    if (fd < 0) fail("cannot create", localPath, errno);
    const auto write = [fd](std::string_view bytes) {
        const char* p = bytes.data();
        size_t left = bytes.size();
        while (left > 0) {
            const ssize_t n = ::write(fd, p, left);
            if (n < 0 && errno == EINTR) continue;
            // A write that returns 0 also counts as a failure, so the loop cannot spin without
            // progress.
            if (n <= 0) throw WriteFailure{errno};
            p += n;
            left -= static_cast<size_t>(n);
        }
    };
    try {
        produce(write);
    } catch (const WriteFailure& f) {
        ::close(fd);
        ::unlink(temp.c_str());
        fail("cannot write", localPath, f.err);
    } catch (...) {
        ::close(fd);
        ::unlink(temp.c_str());
        throw;
    }
    // A failing close is reported like a failed write, and the temporary file is removed.
    if (::close(fd) != 0) {
        const int err = errno;
        ::unlink(temp.c_str());
        fail("cannot write", localPath, err);
    }
    try {
        if (renameNoReplace(temp, localPath)) return "success";
    } catch (...) {
        ::unlink(temp.c_str());
        throw;
    }
    ::unlink(temp.c_str());
    // The rename found the target taken: a regular file there gives "file already exists", while
    // anything else, such as a folder, throws.
    if (isRegularFile(localPath)) return kExists;
    fail("cannot create", localPath, EEXIST); // a folder of that name
}

// Input bytes decoded and written at a time.
constexpr size_t kDecodeStretch = 1 << 20;

} // namespace

std::string writeNewFileText(const std::string& localPath, const std::string& bytes)
{
    return writeNewFile(localPath, [&](const auto& write) { write(bytes); });
}

std::string writeNewFileWithLineBreaks(const std::string& localPath, std::string_view pageText)
{
    return writeNewFile(
        localPath, [&](const auto& write) { platform::decodeLineBreaksInPieces(pageText, kDecodeStretch, write); });
}

FileCommands::FileCommands(const platform::IniFile* posIni) : posIni_(posIni) {}

void FileCommands::readFile(const ConsoleRequest& req)
{
    try {
        const std::string file = req.value("file");
        // An empty "file" becomes an empty path, which readFileText answers with "file does not
        // exist".
        req.answer(readFileText(file.empty() ? std::string() : platform::pagePath(file, posIni_)));
    } catch (const std::exception& e) {
        // The error is logged under the command's name, and the request gets no answer.
        platform::logLine("读取文件", e.what());
    }
}

void FileCommands::writeFile(const ConsoleRequest& req)
{
    try {
        const std::string file = req.value("file");
        // An empty "file" reaches writeNewFile as an empty path; it throws "no file name", which
        // is logged below without an answer.
        req.answer(writeNewFileWithLineBreaks(file.empty() ? std::string() : platform::pagePath(file, posIni_),
                                              req.valueView("content")));
    } catch (const std::exception& e) {
        platform::logLine("写入文件", e.what());
    }
}

} // namespace poshost::host
