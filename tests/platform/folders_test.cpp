/*
 * Tests how pagePath maps page-side file names with drive letters and backslashes onto host paths.
 * Those paths lie under the application folder or under folders that pos.ini names. The file also
 * covers the folder helpers and writeFileAtomically. Before each test the fixture sets code page
 * 936 and points the application folder at a fresh temporary folder, so drive folders are made
 * there. The atomic-write tests check that a write leaves no temporary file, that failure throws,
 * and that a symbolic link is followed through writeTarget so the linked file is replaced and the
 * link is kept.
 */
#include "platform/codepage.h"
#include "platform/folders.h"
#include "platform/ini_file.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <stdexcept>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

using namespace poshost::platform;
using poshost::H;
using poshost::test::TempDir;
using poshost::test::writeFile;

namespace {

class Folders : public ::testing::Test {
protected:
    void SetUp() override
    {
        setHostCodePage(936);
        // The trailing slash is passed here, yet AppAndTempFolders expects appFolder to return the
        // path without it.
        setAppFolder(app.path() + "/");
    }
    bool isFolder(const std::string& path) const { return QFileInfo(QString::fromStdString(path)).isDir(); }
    TempDir app;
};

TEST_F(Folders, PagePathsWithDefaultDrives)
{
    const std::string a = app.path();
    const struct {
        std::string page;
        std::string expected;
    } cases[] = {
        {"D:\\pos\\data.db", a + "/drives/d/pos/data.db"},
        {"d:\\pos\\data.db", a + "/drives/d/pos/data.db"},
        {"C:", a + "/drives/c"},
        {"C:\\", a + "/drives/c/"},
        {"e:report.rmf", a + "/drives/e/report.rmf"},
        {"D:/mixed\\seps/x", a + "/drives/d/mixed/seps/x"},
        {"/var/lib/pos/data.db", "/var/lib/pos/data.db"},
        {"data\\a.txt", "data/a.txt"},
        {"a.txt", "a.txt"},
        {"", ""},
        {"1:\\x", "1:/x"}, // no drive letter
        {"D:\\" + H("数据") + "\\" + H("销售") + ".db", a + "/drives/d/数据/销售.db"},
    };
    // With no IniFile, a letter and a colon in either case map to drives/<lower-case letter> under
    // the application folder, and every backslash becomes a slash. Names without a drive letter
    // only have their separators changed. "1:\x" gives "1:/x" because a digit is no drive letter.
    // A host-code-page name comes back in UTF-8.
    for (const auto& c : cases) EXPECT_EQ(pagePath(c.page, nullptr), c.expected) << c.page;
    // Mapping the D and C names above made their drive folders as a side effect.
    EXPECT_TRUE(isFolder(a + "/drives/d"));
    EXPECT_TRUE(isFolder(a + "/drives/c"));
    EXPECT_FALSE(isFolder(a + "/drives/d/pos")) << "only the drive folder is made";
}

TEST_F(Folders, DriveFoldersComeFromPosIni)
{
    TempDir target;
    const std::string iniPath = app.file("pos.ini");
    // Each key in the drive section names a letter and gives its folder. The value may end with a
    // slash or not, and it may hold host-code-page text, which comes back in UTF-8.
    writeFile(iniPath, "[" + H("驱动器") + "]\r\nE=" + target.path() + "/\r\nf=/lower/case/key\r\nG=" + target.path() +
                           "/" + H("数据") + "\r\n");
    IniFile ini(iniPath);
    EXPECT_EQ(pagePath("E:\\a\\b.txt", &ini), target.path() + "/a/b.txt");
    EXPECT_EQ(pagePath("e:\\a", &ini), target.path() + "/a");
    EXPECT_EQ(pagePath("F:\\x", &ini), "/lower/case/key/x"); // key names ignore case
    EXPECT_EQ(pagePath("G:\\x", &ini), target.path() + "/数据/x");
    // A letter missing from the section, here H, falls back to the default drive folder.
    EXPECT_EQ(pagePath("H:\\x", &ini), app.path() + "/drives/h/x");
}

// The NUL sits in the plain name, inside a drive path, alone, or at the end of an absolute path.
// pagePath throws std::system_error for every one of them instead of returning a shorter path.
TEST_F(Folders, ANameHoldingANulNamesNoFile)
{
    // The system would see only the part before the NUL, another file.
    for (const std::string& page : {std::string("secret.txt\0.rmf", 15), std::string("D:\\till\0\\none", 14),
                                    std::string("\0", 1), std::string("/tmp/x\0", 7)})
        EXPECT_THROW(pagePath(page, nullptr), std::system_error) << hostToUtf8(page);
}

TEST_F(Folders, AppAndTempFolders)
{
    EXPECT_EQ(appFolder(), app.path()) << "no trailing separator";
    EXPECT_EQ(appFile("pos.ini"), app.path() + "/pos.ini");
    // tempFolder ends with a separator, unlike appFolder, and equals Qt's temporary path plus one
    // slash.
    const std::string temp = tempFolder();
    ASSERT_FALSE(temp.empty());
    EXPECT_EQ(temp.back(), '/');
    EXPECT_EQ(temp, QDir::tempPath().toStdString() + "/");

    // The expected path is what the /proc/self/exe link reads. readlink does not add a NUL, so the
    // returned length cuts the buffer.
    char buf[4096];
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf);
    ASSERT_GT(n, 0);
    EXPECT_EQ(executablePath(), std::string(buf, static_cast<size_t>(n)));
}

TEST_F(Folders, AtomicWriteReplacesContentAndReportsFailure)
{
    const std::string path = app.file("out.bin");
    // The first content holds a NUL, so the write must go by length. The second, shorter write
    // must replace it whole and leave only out.bin in the folder.
    writeFileAtomically(path, std::string("first\0bytes", 11));
    writeFileAtomically(path, "second");
    EXPECT_EQ(poshost::test::readFile(path), "second");
    EXPECT_EQ(QDir(QString::fromStdString(app.path())).entryList(QDir::Files | QDir::Hidden), QStringList{"out.bin"});
    // Writing into a folder that does not exist throws runtime_error; no folders are created.
    EXPECT_THROW(writeFileAtomically(app.file("no/such/folder/x"), "x"), std::runtime_error);

    // A name as long as the file system allows: the temporary name must fit as well.
    const std::string longest = app.file(std::string(251, 'n') + ".ini");
    // 251 letters plus the four of ".ini" make a 255-byte name. The count of two files afterwards
    // shows the temporary file is gone here too.
    writeFileAtomically(longest, "long");
    EXPECT_EQ(poshost::test::readFile(longest), "long");
    EXPECT_EQ(QDir(QString::fromStdString(app.path())).entryList(QDir::Files | QDir::Hidden).size(), 2);
}

TEST_F(Folders, AtomicWriteThroughASymbolicLinkReplacesTheLinkedFile)
{
    const std::string other = app.file("other");
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(other)));
    const std::string link = app.file("out.bin"), target = other + "/real.bin", middle = other + "/middle.bin";
    const struct {
        const char* name;
        std::string link;       // what out.bin links to
        const char* middleLink; // what other/middle.bin links to, when not null
        bool targetExists;
    } cases[] = {
        {"absolute link", target, nullptr, true},
        {"relative link", "other/real.bin", nullptr, true},
        {"link to a link, relative to its own folder", "other/middle.bin", "real.bin", true},
        {"link to no file yet", target, nullptr, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case starts with no link, no target and no middle link, so leftovers from the case
        // before cannot change its result. unlink failing on a missing file is ignored.
        for (const std::string& f : {link, target, middle}) ::unlink(f.c_str());
        if (c.targetExists) writeFile(target, "old");
        if (c.middleLink) {
            ASSERT_EQ(::symlink(c.middleLink, middle.c_str()), 0);
        }
        ASSERT_EQ(::symlink(c.link.c_str(), link.c_str()), 0);

        // Through the middle link, the expected target is the final file in other. Otherwise it is
        // the link text itself when absolute, or that text resolved against the link's own folder
        // when relative. The result must hold even when the target file does not exist yet.
        EXPECT_EQ(writeTarget(link), c.middleLink ? other + "/real.bin" : c.link[0] == '/' ? c.link : app.file(c.link));
        writeFileAtomically(link, "new");
        struct stat st {};
        ASSERT_EQ(::lstat(link.c_str(), &st), 0);
        EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link stays a link";
        EXPECT_EQ(poshost::test::readFile(target), "new");
        // The temporary file was made beside the linked file and is gone.
        EXPECT_EQ(QDir(QString::fromStdString(other)).entryList(QDir::Files | QDir::Hidden).size(),
                  c.middleLink ? 2 : 1);
    }

    // A file that is no link is its own target; a loop of links cannot be written.
    EXPECT_EQ(writeTarget(target), target);
    // loop.a and loop.b point at each other, so following the links never reaches a file, and the
    // write throws.
    ASSERT_EQ(::symlink("loop.b", app.file("loop.a").c_str()), 0);
    ASSERT_EQ(::symlink("loop.a", app.file("loop.b").c_str()), 0);
    EXPECT_THROW(writeFileAtomically(app.file("loop.a"), "x"), std::runtime_error);
}

} // namespace
