// GetFileMD5 against md5sum, around the 6038-byte read block.
#include "print/file_md5.h"

#include "support/test_support.h"

#include <QProcess>

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <vector>

using namespace poshost;

namespace {

// md5sum prints the hex digest before the file name, so the first 32 characters are taken and
// upper-cased to match GetFileMD5's form.
std::string md5sumUpper(const std::string& path)
{
    QProcess p;
    p.start("md5sum", {QString::fromStdString(path)});
    p.waitForFinished(10000);
    return p.readAllStandardOutput().left(32).toUpper().toStdString();
}

std::string bytes(size_t n)
{
    std::string s(n, '\0');
    // A fixed pattern over all byte values, so the data changes throughout each block; for
    // example, i = 7 gives (917 + 1) & 0xFF = 150.
    for (size_t i = 0; i < n; ++i) s[i] = char((i * 131 + i / 7) & 0xFF);
    return s;
}

TEST(GetFileMD5, EqualsMd5sumForEverySizeAroundTheBlock)
{
    test::TempDir dir;
    // Sizes around one block (6037 to 6039), exactly two blocks (12076), one byte past two blocks,
    // and many blocks.
    for (size_t size : {size_t(0), size_t(1), size_t(6037), size_t(6038), size_t(6039), size_t(12076), size_t(12077),
                        size_t(100000)}) {
        const std::string path = dir.file("t" + std::to_string(size) + ".rmf");
        test::writeFile(path, bytes(size));
        std::string digest;
        print::GetFileMD5(path, digest);
        EXPECT_EQ(digest, md5sumUpper(path)) << size << " bytes";
        EXPECT_EQ(digest.size(), 32u);
    }
    std::string empty;
    const std::string path = dir.file("empty");
    test::writeFile(path, "");
    print::GetFileMD5(path, empty);
    // An empty file gives a fixed upper-case digest, checked here without md5sum.
    EXPECT_EQ(empty, "D41D8CD98F00B204E9800998ECF8427E");
}

TEST(GetFileMD5, MissingFileLeavesTheDigestUntouched)
{
    test::TempDir dir;
    std::string digest = "as passed";
    // A missing file neither throws nor touches the digest, whatever it held.
    print::GetFileMD5(dir.file("missing.rmf"), digest);
    EXPECT_EQ(digest, "as passed");
    digest.clear();
    print::GetFileMD5(dir.file("missing.rmf"), digest);
    EXPECT_EQ(digest, "");
}

TEST(GetFileMD5, UnreadableFileThrows)
{
    test::TempDir dir;
    // A Unix socket exists but cannot be opened (ENXIO), also for root.
    const std::string socketPath = dir.file("socket.rmf");
    // bind creates a filesystem entry at socketPath that exists but cannot be opened for reading.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // At most size minus 1 characters are copied, and the zeroed address keeps the path
    // NUL-terminated.
    socketPath.copy(address.sun_path, sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    std::vector<std::string> paths{socketPath};
    // A file without read permission, for everyone but root.
    if (geteuid() != 0) {
        const std::string locked = dir.file("locked.rmf");
        test::writeFile(locked, "x");
        // Mode 0 removes every permission.
        chmod(locked.c_str(), 0);
        paths.push_back(locked);
    }
    for (const std::string& path : paths) {
        SCOPED_TRACE(path);
        std::string digest;
        EXPECT_THROW(print::GetFileMD5(path, digest), std::runtime_error);
        // After the throw, the digest is still the empty string it started as.
        EXPECT_EQ(digest, "");
    }
    ::close(fd);
}

} // namespace
