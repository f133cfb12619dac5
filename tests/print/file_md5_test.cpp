// GetFileMD5 against md5sum, around the 6038-byte read block.
#include "print/file_md5.h"

#include "support/test_support.h"

#include <QProcess>

#include <gtest/gtest.h>
#include <unistd.h>
#include <sys/stat.h>

using namespace poshost;

namespace {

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
    for (size_t i = 0; i < n; ++i) s[i] = char((i * 131 + i / 7) & 0xFF);
    return s;
}

TEST(GetFileMD5, EqualsMd5sumForEverySizeAroundTheBlock)
{
    test::TempDir dir;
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
    EXPECT_EQ(empty, "D41D8CD98F00B204E9800998ECF8427E");
}

TEST(GetFileMD5, MissingFileLeavesTheDigestUntouched)
{
    test::TempDir dir;
    std::string digest = "as passed";
    print::GetFileMD5(dir.file("missing.rmf"), digest);
    EXPECT_EQ(digest, "as passed");
    digest.clear();
    print::GetFileMD5(dir.file("missing.rmf"), digest);
    EXPECT_EQ(digest, "");
}

TEST(GetFileMD5, UnreadableFileThrows)
{
    if (geteuid() == 0) GTEST_SKIP() << "root reads every file";
    test::TempDir dir;
    const std::string path = dir.file("locked.rmf");
    test::writeFile(path, "x");
    chmod(path.c_str(), 0);
    std::string digest;
    EXPECT_THROW(print::GetFileMD5(path, digest), std::runtime_error);
    EXPECT_EQ(digest, "");
}

} // namespace
