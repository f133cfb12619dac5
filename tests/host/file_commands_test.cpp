// Whole-file commands: bytes as they are, existing files left alone.
#include "host/commands/file_commands.h"
#include "host/recording_page_fixture.h"
#include "platform/codepage.h"
#include "platform/folders.h"
#include "platform/host_text.h"
#include "support/test_support.h"

#include <QDir>
#include <QFileInfo>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace poshost;
using poshost::test::readFile;
using poshost::test::RecordingPage;
using poshost::test::request;
using poshost::test::writeFile;

namespace {

class FileCommandsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        platform::setHostCodePage(936);
        platform::setAppFolder(dir.path());
    }
    // The answers of one command; the message is built from host code-page bytes as they are.
    std::vector<std::string> run(void (host::FileCommands::*fn)(const host::ConsoleRequest&),
                                 const std::string& message)
    {
        page.answers.clear();
        host::ConsoleRequest r;
        r.message = message;
        r.page = &page;
        (cmds.*fn)(r);
        std::vector<std::string> out;
        for (const auto& a : page.answers) out.push_back(a.value);
        return out;
    }
    std::vector<std::string> readCmd(const std::string& file)
    {
        return run(&host::FileCommands::readFile, H("cmd=读取文件\r\nfile=") + file + "\r\n");
    }
    std::vector<std::string> writeCmd(const std::string& file, const std::string& content)
    {
        return run(&host::FileCommands::writeFile,
                   H("cmd=写入文件\r\nfile=") + file + "\r\ncontent=" + content + "\r\n");
    }

    poshost::test::TempDir dir;
    RecordingPage page;
    host::FileCommands cmds;
};

using Answers = std::vector<std::string>;

} // namespace

TEST_F(FileCommandsTest, ReadGivesTheBytesAsTheyAre)
{
    const std::string bytes = H("中文") + "\r\nline\n\"q\"\\";
    writeFile(dir.file("a.txt"), bytes);
    EXPECT_EQ(readCmd(dir.file("a.txt")), Answers{bytes});
    writeFile(dir.file("empty.txt"), "");
    EXPECT_EQ(readCmd(dir.file("empty.txt")), Answers{""});
    EXPECT_EQ(readCmd(dir.file("missing.txt")), Answers{"file does not exist"});
    EXPECT_EQ(readCmd(dir.path()), Answers{"file does not exist"}); // a folder
    EXPECT_EQ(readCmd(""), Answers{"file does not exist"});
}

// A content of several megabytes is written byte for byte, its line breaks decoded wherever they fall.
TEST_F(FileCommandsTest, WriteOfALongContentKeepsEveryByte)
{
    std::string content;
    for (int i = 0; content.size() < (5u << 20); ++i) {
        // Lines of changing length, so "#13" and "#10" fall on every offset around the stretches.
        content += H("第") + std::to_string(i) + std::string(size_t(i % 11), '#') + "13#13#10";
    }
    content += "#1";
    const std::string expected = platform::decodeLineBreaks(content);
    ASSERT_LT(expected.size(), content.size());
    EXPECT_EQ(writeCmd(dir.file("long.txt"), content), Answers{"success"});
    EXPECT_TRUE(readFile(dir.file("long.txt")) == expected);
}

TEST_F(FileCommandsTest, WriteCreatesANewFileOnly)
{
    EXPECT_EQ(writeCmd(dir.file("new.txt"), H("第一行") + "#13#10second"), Answers{"success"});
    EXPECT_EQ(readFile(dir.file("new.txt")), H("第一行") + "\r\nsecond");
    // An existing file stays as it was.
    EXPECT_EQ(writeCmd(dir.file("new.txt"), "other"), Answers{"file already exists"});
    EXPECT_EQ(readFile(dir.file("new.txt")), H("第一行") + "\r\nsecond");
    // Content ending with a line break keeps it; an empty content makes an empty file.
    EXPECT_EQ(writeCmd(dir.file("end.txt"), "a#13#10"), Answers{"success"});
    EXPECT_EQ(readFile(dir.file("end.txt")), "a\r\n");
    EXPECT_EQ(writeCmd(dir.file("empty.txt"), ""), Answers{"success"});
    EXPECT_EQ(readFile(dir.file("empty.txt")), "");
    // A name as long as the file system allows.
    const std::string longest = dir.file(std::string(251, 'n') + ".txt");
    EXPECT_EQ(writeCmd(longest, "long"), Answers{"success"});
    EXPECT_EQ(readFile(longest), "long");
    // No temporary files are left beside them.
    EXPECT_EQ(QDir(QString::fromStdString(dir.path())).entryList(QDir::Files | QDir::Hidden).size(), 4);
}

TEST_F(FileCommandsTest, WriteFailuresGiveNoAnswer)
{
    EXPECT_EQ(writeCmd(dir.file("missing/x.txt"), "a"), Answers{});
    EXPECT_EQ(writeCmd(dir.path(), "a"), Answers{}); // a folder of that name
    EXPECT_EQ(writeCmd("", "a"), Answers{});
    // A name holding a NUL names no file: the shorter name before it is not written.
    EXPECT_EQ(writeCmd(dir.file("a.txt") + std::string("\0.jpg", 5), "a"), Answers{});
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(dir.file("a.txt"))));
}

TEST_F(FileCommandsTest, ReadOfANameHoldingANulGivesNoAnswer)
{
    // As a file that cannot be opened: the file named by the part before the NUL is not read.
    writeFile(dir.file("secret.txt"), "secret");
    EXPECT_EQ(readCmd(dir.file("secret.txt") + std::string("\0.rmf", 5)), Answers{});
}

TEST_F(FileCommandsTest, WriteThroughALinkToNoFileMakesTheLinkedFile)
{
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(dir.file("other"))));
    ASSERT_EQ(::symlink("other/real.txt", dir.file("link.txt").c_str()), 0);
    EXPECT_EQ(writeCmd(dir.file("link.txt"), "x"), Answers{"success"});
    EXPECT_EQ(readFile(dir.file("other/real.txt")), "x");
    struct stat st {};
    ASSERT_EQ(::lstat(dir.file("link.txt").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    // Now the link names a file: it is not written again.
    EXPECT_EQ(writeCmd(dir.file("link.txt"), "y"), Answers{"file already exists"});
    EXPECT_EQ(readFile(dir.file("other/real.txt")), "x");
}

TEST_F(FileCommandsTest, DrivePathsMapToTheirFolders)
{
    EXPECT_EQ(writeCmd(R"(D:\note.txt)", "x"), Answers{"success"});
    EXPECT_EQ(readFile(dir.file("drives/d/note.txt")), "x");
    EXPECT_EQ(readCmd(R"(d:\note.txt)"), Answers{"x"});
}
