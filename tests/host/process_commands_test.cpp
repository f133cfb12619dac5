// Programs, the host's end, named mutexes and the current folder, as the page sees the answers.
#include "boxes/message_box.h"
#include "host/commands/process_commands.h"
#include "host/recording_page_fixture.h"
#include "platform/codepage.h"
#include "platform/folders.h"
#include "support/message_boxes.h"
#include "support/test_support.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTimer>
#include <QWidget>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace poshost;
using poshost::test::RecordingPage;
using poshost::test::request;

namespace {

// Each test gets a fresh temporary app folder, a recording page, the commands object and a
// recorder for message boxes.
class ProcessCommandsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        platform::setHostCodePage(936);
        platform::setAppFolder(app.path());
        // The current folder is saved because the chdir command changes it for the whole process.
        ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
    }
    // Restores the saved folder so that later tests resolve relative paths as before.
    void TearDown() override { ASSERT_EQ(::chdir(cwd), 0); }
    // Writes an executable script into the app folder.
    void script(const std::string& name, const std::string& body)
    {
        // The shebang line makes the file runnable as a program, which needs the execute bit set
        // just after.
        poshost::test::writeFile(app.file(name), "#!/bin/sh\n" + body);
        ::chmod(app.file(name).c_str(), 0755);
    }
    // Clears earlier answers first, so the returned values belong only to this one command.
    std::vector<std::string> answersOf(void (host::ProcessCommands::*fn)(const host::ConsoleRequest&),
                                       const std::vector<std::pair<std::string, std::string>>& pairs)
    {
        page.answers.clear();
        (cmds.*fn)(request(page, pairs));
        std::vector<std::string> out;
        for (const auto& a : page.answers) out.push_back(a.value);
        return out;
    }
    std::string cmd(const std::string& line)
    {
        auto a = answersOf(&host::ProcessCommands::cmd, {{"cmd", "cmd"}, {"command_line", line}});
        EXPECT_EQ(a.size(), 1u);
        return a.empty() ? "<none>" : a[0];
    }

    // Large enough for getcwd with any path this test's temporary folders produce.
    char cwd[4096];
    poshost::test::TempDir app;
    RecordingPage page;
    host::ProcessCommands cmds;
    test::MessageBoxes boxes;
};

} // namespace

// Each line ending, whether LF, CR or CR LF, becomes CR LF; "\n\r" counts as two endings; a last
// line without one gets one; and a NUL ends the text.
TEST(ReEndLines, LinesEndWithCrLf)
{
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"a", "a\r\n"},
        {"a\r\nb", "a\r\nb\r\n"},
        {"a\nb\n", "a\r\nb\r\n"},
        {"a\rb", "a\r\nb\r\n"},
        {"a\n\rb", "a\r\n\r\nb\r\n"},
        {"\n", "\r\n"},
        {"a\r\n\r\n", "a\r\n\r\n"},
        {std::string("a\nb\0c\n", 6), "a\r\nb\r\n"},
        {std::string("\0x", 2), ""},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(host::reEndLines(in), out) << in;
}

// Output is turned into CR LF lines and then escaped, so the answer holds backslash letters
// instead of control characters.
TEST_F(ProcessCommandsTest, CmdAnswersTheEscapedOutput)
{
    script("ab", "printf 'a\\r\\nb'");
    // The answer holds the escaped text; the page variable then shows \r\n as backslash letters.
    EXPECT_EQ(cmd("ab"), R"(a\r\nb\r\n)");
    script("quotes", "printf '%s' 'say \"hi\" C:\\dir'; echo oops >&2");
    // The standard error text follows the standard output text, and the joined output gets one CR
    // LF at the end.
    EXPECT_EQ(cmd("quotes"), R"(say \"hi\" C:\\diroops\r\n)");
    script("silent", "exit 3");
    // A program that writes nothing answers the empty text even though it exits with 3.
    EXPECT_EQ(cmd("silent"), "");
    // Arguments are split as Windows programs split them, without a shell.
    EXPECT_EQ(cmd(R"(printf "%s|%s|" "a b" c\"d)"), R"(a b|c\"d|\r\n)");
    // With no shell, "$HOME" reaches echo as literal text.
    EXPECT_EQ(cmd("echo $HOME"), R"($HOME\r\n)");
    // UTF-8 output arrives in the host code page.
    script("zh", "printf '中文'");
    EXPECT_EQ(cmd("zh"), H("中文") + R"(\r\n)");
}

// A program that cannot be found, an empty line and a shell built-in all answer "-1".
TEST_F(ProcessCommandsTest, CmdFailuresAnswerMinusOne)
{
    EXPECT_EQ(cmd("no-such-program-here"), "-1");
    EXPECT_EQ(cmd(""), "-1");
    EXPECT_EQ(cmd("export A=1"), "-1"); // a shell built-in: no command interpreter in between
}

TEST_F(ProcessCommandsTest, CmdWithMegabytesOfOutput)
{
    // The output starts with a NUL, which ends the text, so 3000000 zero bytes answer the empty
    // text.
    const std::string out = cmd("head -c 3000000 /dev/zero");
    EXPECT_EQ(out, ""); // a NUL ends the text
    // 50000 lines check that long output is read whole and each line gets its escaped CR LF.
    script("many", "i=0; while [ $i -lt 50000 ]; do echo line-$i; i=$((i+1)); done");
    const std::string lines = cmd("many");
    std::string expected;
    for (int i = 0; i < 50000; ++i) expected += "line-" + std::to_string(i) + R"(\r\n)";
    EXPECT_EQ(lines, expected);
}

// The drive path "C:\tools\hello" is mapped to the "drives/c/tools" folder below the app folder.
TEST_F(ProcessCommandsTest, ProgramPathsMapLikeOtherPagePaths)
{
    QDir().mkpath(QString::fromStdString(app.file("drives/c/tools")));
    poshost::test::writeFile(app.file("drives/c/tools/hello"), "#!/bin/sh\necho \"hello $1\"\n");
    ::chmod(app.file("drives/c/tools/hello").c_str(), 0755);
    EXPECT_EQ(cmd(R"("C:\tools\hello" there)"), R"(hello there\r\n)");
}

// Only an empty mode, "SW_Normal", "SW_HIDE" and "SW_SHOW" start the program; a lower-case
// "sw_hide" and "SW_MAXIMIZE" do not, yet every case answers "1".
TEST_F(ProcessCommandsTest, ExecStartsByShowMode)
{
    struct Case {
        const char* show;
        bool starts;
    };
    const Case cases[] = {{"", true},        {"SW_Normal", true}, {"SW_HIDE", true},
                          {"SW_SHOW", true}, {"sw_hide", false},  {"SW_MAXIMIZE", false}};
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.show);
        // Each case touches its own marker file, so a program started by an earlier case cannot
        // make a later one pass.
        const std::string marker = app.file("started" + std::to_string(n++));
        auto a = answersOf(&host::ProcessCommands::exec,
                           {{"cmd", "exec"}, {"command_line", "touch " + marker}, {"command_show", c.show}});
        EXPECT_EQ(a, std::vector<std::string>{"1"});
        // A start is waited for up to 5000 ms; a case that must not start is watched for 300 ms.
        const bool started = poshost::test::waitUntil([&] { return QFile::exists(QString::fromStdString(marker)); },
                                                      c.starts ? 5000 : 300);
        EXPECT_EQ(started, c.starts);
    }
    // A program that cannot be started is not reported.
    EXPECT_EQ(answersOf(&host::ProcessCommands::exec, {{"cmd", "exec"}, {"command_line", "no-such-program-here"}}),
              std::vector<std::string>{"1"});
}

// The script sleeps 2 s, so an answer within 1000 ms with no marker yet shows exec returned before
// the program ended.
TEST_F(ProcessCommandsTest, ExecDoesNotWait)
{
    script("slow", "sleep 2; touch \"$1\"");
    const std::string marker = app.file("slow-done");
    QElapsedTimer t;
    t.start();
    answersOf(&host::ProcessCommands::exec, {{"cmd", "exec"}, {"command_line", "slow " + marker}});
    EXPECT_LT(t.elapsed(), 1000);
    EXPECT_FALSE(QFile::exists(QString::fromStdString(marker)));
}

TEST_F(ProcessCommandsTest, MutexAnswersOnlyWhenTaken)
{
    // The process id in the name keeps runs of this test from sharing a mutex.
    const std::string id = "poshost-test-" + std::to_string(::getpid());
    // New: no answer, no box.
    EXPECT_TRUE(answersOf(&host::ProcessCommands::appMutex,
                          {{"cmd", "APP_Mutex"}, {"Mutex_Id", id}, {"Tip", "运行中"}, {"return", "f([val])"}})
                    .empty());
    EXPECT_TRUE(boxes.calls.empty());
    // Asked again by the same host: "1", then the tip with the error icon.
    EXPECT_EQ(answersOf(&host::ProcessCommands::appMutex,
                        {{"cmd", "APP_Mutex"}, {"Mutex_Id", id}, {"Tip", "运行中"}, {"return", "f([val])"}}),
              std::vector<std::string>{"1"});
    ASSERT_EQ(boxes.calls.size(), 1u);
    EXPECT_EQ(boxes.calls[0].text, QString::fromUtf8("运行中"));
    EXPECT_EQ(boxes.calls[0].caption, QString::fromUtf8("系统提示"));
    EXPECT_EQ(boxes.calls[0].icon, boxes::BoxIcon::Error);
    EXPECT_EQ(boxes.calls[0].buttons, boxes::BoxButtons::Ok);
    // Without "return" no answer; without "Tip" no box.
    boxes.calls.clear();
    // The mutex is already held, so these calls show that no answer comes without "return" and no
    // box without "Tip".
    EXPECT_TRUE(answersOf(&host::ProcessCommands::appMutex, {{"cmd", "APP_Mutex"}, {"Mutex_Id", id}}).empty());
    EXPECT_TRUE(boxes.calls.empty());
    // An empty name does nothing.
    EXPECT_TRUE(answersOf(&host::ProcessCommands::appMutex,
                          {{"cmd", "APP_Mutex"}, {"Mutex_Id", ""}, {"Tip", "x"}, {"return", "f([val])"}})
                    .empty());
    EXPECT_TRUE(boxes.calls.empty());
}

TEST_F(ProcessCommandsTest, ChdirAnswersTheCurrentFolder)
{
    QDir().mkpath(QString::fromStdString(app.file("sub")));
    // Canonical paths resolve links in the temporary folder's path, so they compare equal to the
    // folder chdir answers.
    const std::string sub = QDir(QString::fromStdString(app.file("sub"))).canonicalPath().toStdString();
    const std::string appCanonical = QDir(QString::fromStdString(app.path())).canonicalPath().toStdString();
    EXPECT_EQ(answersOf(&host::ProcessCommands::chdir, {{"cmd", "chdir"}, {"dir", sub}}),
              std::vector<std::string>{sub});
    // A folder that cannot be entered: the answer is the unchanged folder.
    EXPECT_EQ(answersOf(&host::ProcessCommands::chdir, {{"cmd", "chdir"}, {"dir", app.file("missing")}}),
              std::vector<std::string>{sub});
    // A folder name holding a NUL names no folder: the part before it is not entered.
    EXPECT_EQ(
        answersOf(&host::ProcessCommands::chdir, {{"cmd", "chdir"}, {"dir", app.path() + std::string("\0/none", 6)}}),
        std::vector<std::string>{sub});
    EXPECT_EQ(answersOf(&host::ProcessCommands::chdir, {{"cmd", "chdir"}, {"dir", "/"}}),
              std::vector<std::string>{"/"});
    // No "dir": the app folder, without a trailing separator.
    EXPECT_EQ(answersOf(&host::ProcessCommands::chdir, {{"cmd", "chdir"}}), std::vector<std::string>{appCanonical});
    // The call before has entered the app folder, so the relative "sub" resolves to the subfolder
    // made at the start.
    EXPECT_EQ(answersOf(&host::ProcessCommands::chdir, {{"cmd", "chdir"}, {"dir", "sub"}}),
              std::vector<std::string>{sub});
}

// The exit code 0, no close event and no answer show that terminate leaves the event loop without
// asking windows to close.
TEST_F(ProcessCommandsTest, TerminateLeavesTheLoopWithoutClosingWindows)
{
    // The window counts close requests and ignores each one, so any attempt to close it would be
    // seen.
    struct Watched : QWidget {
        int closes = 0;
        void closeEvent(QCloseEvent* e) override
        {
            ++closes;
            e->ignore();
        }
    } window;
    window.show();
    // The zero-delay timer runs terminate only once exec below has started the event loop.
    QTimer::singleShot(0, [&] { cmds.appTerminate(request(page, {{"cmd", "APP_Terminate"}})); });
    QTimer guard;
    guard.setSingleShot(true);
    bool timedOut = false;
    // The guard ends a hung loop after 10 s with code 1, which makes the exec comparison fail.
    QObject::connect(&guard, &QTimer::timeout, [&] {
        timedOut = true;
        QCoreApplication::exit(1);
    });
    guard.start(10000);
    EXPECT_EQ(QCoreApplication::exec(), 0);
    EXPECT_FALSE(timedOut);
    EXPECT_EQ(window.closes, 0);
    EXPECT_TRUE(page.answers.empty());
}
