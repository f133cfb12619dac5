/*
 * Checks the process helpers. runAndCapture runs a program and returns its output and error text
 * merged, and findProgram looks up a bare name in the app folder before PATH. spawnDetached starts
 * a program and returns without waiting. The last test fixes an order of calls: after
 * captureStartEnvironment, both starters give children the environment kept at that moment, not
 * the current one.
 */
#include "platform/folders.h"
#include "platform/spawn.h"
#include "support/test_support.h"

#include <QFile>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <system_error>

using namespace poshost::platform;

TEST(RunAndCapture, CollectsOutputAndErrorInOrder)
{
    // The "e" written to stderr lands between the stdout writes, so the streams are merged in
    // write order, and CR LF passes through unchanged.
    EXPECT_EQ(runAndCapture({"sh", "-c", "printf 'a\\r\\nb'; printf 'e' >&2; printf c"}), "a\r\nbec");
    // A program that prints nothing gives an empty string, not an error.
    EXPECT_EQ(runAndCapture({"true"}), "");
}

TEST(RunAndCapture, ManyMegabytesDoNotStallTheProgram)
{
    // 8 MiB, far more than a pipe holds.
    const std::string out = runAndCapture({"head", "-c", "8388608", "/dev/zero"});
    // The pipe has to be drained while the child runs; waiting for the child to exit first would
    // block it once the pipe filled.
    EXPECT_EQ(out.size(), 8388608u);
}

TEST(RunAndCapture, EndsWhenTheProgramEndsEvenIfAChildKeepsThePipe)
{
    // The backgrounded sleep keeps the output pipe open for 30 seconds, yet the call returns when
    // sh exits, with the output written so far.
    const std::string out = runAndCapture({"sh", "-c", "printf x; sleep 30 & exit 0"});
    EXPECT_EQ(out, "x");
}

TEST(RunAndCapture, MissingProgramThrows)
{
    EXPECT_THROW(runAndCapture({"no-such-program-poshost"}), std::system_error);
    EXPECT_THROW(runAndCapture({"/no/such/program"}), std::system_error);
    // An empty argument list throws like a missing program.
    EXPECT_THROW(runAndCapture({}), std::system_error);
    EXPECT_THROW(runAndCapture({"/etc/hostname"}), std::system_error); // not executable
}

TEST(FindProgram, LooksInTheAppFolderThenPath)
{
    poshost::test::TempDir dir;
    setAppFolder(dir.path());
    poshost::test::writeFile(dir.file("tool"), "#!/bin/sh\necho from-app\n");
    ::chmod(dir.file("tool").c_str(), 0755);
    // The app-folder copy wins, and its full path is returned.
    EXPECT_EQ(findProgram("tool"), dir.file("tool"));
    // runAndCapture resolves bare names the same way.
    EXPECT_EQ(runAndCapture({"tool"}), "from-app\n");
    EXPECT_EQ(findProgram("sh").empty(), false);
    // An empty name finds nothing and gives an empty string.
    EXPECT_EQ(findProgram(""), "");
}

TEST(SpawnDetached, RunsOnWithoutWaiting)
{
    poshost::test::TempDir dir;
    const std::string marker = dir.file("done");
    spawnDetached({"sh", "-c", "sleep 0.2; touch '" + marker + "'"});
    // Checked at once: the child sleeps 0.2 s first, so the file is absent only because
    // spawnDetached did not wait.
    EXPECT_FALSE(QFile::exists(QString::fromStdString(marker)));
    EXPECT_TRUE(poshost::test::waitUntil([&] { return QFile::exists(QString::fromStdString(marker)); }, 5000));
    EXPECT_THROW(spawnDetached({"no-such-program-poshost"}), std::system_error);
}

TEST(StartEnvironment, EveryStarterHandsOnTheEnvironmentKeptAtStart)
{
    // What the process sets for itself after the start reaches no program it starts.
    ::setenv("POSHOST_KEPT", "at start", 1);
    // Later setenv calls must not reach children started after this snapshot.
    captureStartEnvironment();
    ::setenv("POSHOST_KEPT", "changed", 1);
    ::setenv("POSHOST_LATER", "set", 1);
    const std::string show = "echo \"$POSHOST_KEPT/${POSHOST_LATER-unset}\"";
    const std::string expected = "at start/unset\n";

    EXPECT_EQ(runAndCapture({"sh", "-c", show}), expected);

    poshost::test::TempDir dir;
    const std::string out = dir.file("env");
    // Writes to a ".part" name and renames it, so the wait below can never see a half-written
    // file.
    spawnDetached({"sh", "-c", show + " > '" + out + ".part' && mv '" + out + ".part' '" + out + "'"});
    ASSERT_TRUE(poshost::test::waitUntil([&] { return QFile::exists(QString::fromStdString(out)); }, 5000));
    EXPECT_EQ(poshost::test::readFile(out), expected);

    ::unsetenv("POSHOST_KEPT");
    ::unsetenv("POSHOST_LATER");
}
