#include "platform/folders.h"
#include "platform/processes.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <QFile>
#include <algorithm>
#include <csignal>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace poshost::platform;
using poshost::test::TempDir;

extern char** environ;

namespace {

const std::string kHelper = std::string(POSHOST_BINARY_DIR) + "/tests/poshost_kill_walk_helper";

pid_t spawn(const std::string& exe, std::vector<std::string> args)
{
    args.insert(args.begin(), exe);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    return ::posix_spawn(&pid, exe.c_str(), nullptr, nullptr, argv.data(), environ) == 0 ? pid : -1;
}

// Waits (up to the time limit) for the child to end; returns its wait status, or -1 while it runs.
int waitEnd(pid_t pid, int timeoutMs)
{
    int status = -1;
    poshost::test::waitUntil([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, timeoutMs);
    return status;
}

// Copies of the helper started from one private path.
class KillWalk : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(QFile::exists(QString::fromStdString(kHelper))) << kHelper;
        exe = dir.file("pos_host_copy");
        ASSERT_TRUE(QFile::copy(QString::fromStdString(kHelper), QString::fromStdString(exe)));
        QFile(QString::fromStdString(exe)).setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    void TearDown() override
    {
        for (pid_t pid : pids)
            if (pid > 0 && ::kill(pid, SIGKILL) == 0) ::waitpid(pid, nullptr, 0);
    }
    TempDir dir;
    std::string exe;
    std::vector<pid_t> pids;
};

TEST(Processes, ListAndPaths)
{
    const std::vector<pid_t> list = processList();
    EXPECT_TRUE(std::is_sorted(list.begin(), list.end()));
    EXPECT_NE(std::find(list.begin(), list.end(), ::getpid()), list.end());
    EXPECT_EQ(getProcessExePath(::getpid()), executablePath());
    EXPECT_EQ(getProcessExePath(0), "");
    EXPECT_EQ(getProcessExePath(-1), "");
}

TEST_F(KillWalk, PathsCompareIgnoringAsciiCase)
{
    const pid_t pid = spawn(exe, {"wait"});
    ASSERT_GT(pid, 0);
    pids.push_back(pid);
    std::string upper = exe;
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](char c) { return (c >= 'a' && c <= 'z') ? c - 32 : c; });
    ASSERT_TRUE(poshost::test::waitUntil([&] { return processesByPath(exe) == std::vector<pid_t>{pid}; }, 5000));
    EXPECT_EQ(processesByPath(upper), std::vector<pid_t>{pid});
    EXPECT_TRUE(processesByPath(exe + "x").empty());
    EXPECT_TRUE(processesByPath("").empty());
}

// Three copies A, B, C in list order; the one at GetParam() runs the walk. It ends the copies after
// it, then itself; the copies before it live on.
TEST_P(KillWalk, EndsLaterCopiesThenItselfAndSparesEarlierOnes)
{
    const int killer = GetParam();
    const std::string trigger = dir.file("go");
    for (int i = 0; i < 3; ++i) {
        const pid_t pid = i == killer ? spawn(exe, {"kill", trigger}) : spawn(exe, {"wait"});
        ASSERT_GT(pid, 0);
        pids.push_back(pid);
    }
    if (!std::is_sorted(pids.begin(), pids.end()))
        GTEST_SKIP() << "process ids wrapped around; list order differs from start order";
    // All three must run the helper (not be between fork and exec) before the walk starts.
    ASSERT_TRUE(poshost::test::waitUntil([&] { return processesByPath(exe) == pids; }, 5000));
    poshost::test::writeFile(trigger, "");

    for (int i = 0; i < 3; ++i) {
        if (i >= killer) {
            const int status = waitEnd(pids[i], 10000);
            ASSERT_NE(status, -1) << "copy " << i << " still runs";
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "copy " << i;
            pids[i] = -1;
        }
    }
    for (int i = 0; i < killer; ++i) EXPECT_EQ(waitEnd(pids[i], 200), -1) << "copy " << i << " was ended";
}

INSTANTIATE_TEST_SUITE_P(KillerPosition, KillWalk, ::testing::Values(0, 1, 2));

} // namespace
