// The main window's close behaviour with the page's close settings.
#include "e2e/host_fixture.h"
#include "platform/processes.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFile>
#include <QProcess>
#include <QTimer>
#include <QWebEngineView>

#include <unistd.h>

using namespace poshost;
using poshost::test::HostFixture;

namespace {

// Uses HostFixture's main window, page helpers and quits counter as they are; the counter records
// how often the host asked to quit.
class CloseTest : public HostFixture {};

// Only the exact string caNone keeps the window visible without a quit; every other action,
// including caHide, caMinimize and an empty one, leaves the window hidden with one quit.
TEST_F(CloseTest, CloseActionsDecideWhetherTheWindowStays)
{
    // Each case gives the action string, whether the window should still be visible after close(),
    // and how many quits it should cause.
    struct Case {
        const char* action;
        bool stays;
        int quits;
    };
    const Case cases[] = {
        {"caNone", true, 0},      {"caHide", false, 1}, {"caFree", false, 1},
        {"caMinimize", false, 1}, {"CANONE", false, 1}, // another letter case names no action: the default close
        {"", false, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.action);
        // quits belongs to the fixture and would otherwise add up across the loop.
        quits = 0;
        // The previous case may have hidden the window, so each case starts from a shown one.
        window->show();
        window->setCloseAction(c.action);
        // [val] in the script becomes the close action, so caHide yields "closing:caHide" and the
        // empty action yields just "closing:".
        window->setCloseEventScript("show('closing:'+[val])");
        // Clearing the page's calls makes the later count of one belong to this close only.
        eval(QStringLiteral("calls = []; true"));
        window->close();
        EXPECT_EQ(window->isVisible(), c.stays);
        EXPECT_EQ(quits, c.quits);
        // The close script runs in the page after close() returns, so the test waits for its call.
        ASSERT_TRUE(waitJs(QStringLiteral("calls.length == 1")));
        EXPECT_EQ(eval(QStringLiteral("calls[0]")).toString(),
                  QStringLiteral("closing:") + QString::fromUtf8(c.action));
        // The page also gets the action in the global tmp_CloseAction.
        EXPECT_EQ(eval(QStringLiteral("tmp_CloseAction")).toString(), QString::fromUtf8(c.action));
    }
}

TEST_F(CloseTest, DefaultCloseEndsTheProcessesOfTheExecutableAndAsksTheEmbeddedProgram)
{
    // Copies of a small program stand in for other copies of the host.
    const std::string exe = appFile("fakehost");
    // A copy under a path of its own lets processesByPath find exactly the two processes started
    // here.
    ASSERT_TRUE(QFile::copy(QStringLiteral("/bin/sleep"), QString::fromStdString(exe)));
    QFile::setPermissions(QString::fromStdString(exe), QFile::ExeOwner | QFile::ReadOwner);
    QProcess a, b;
    a.start(QString::fromStdString(exe), {QStringLiteral("60")});
    b.start(QString::fromStdString(exe), {QStringLiteral("60")});
    ASSERT_TRUE(a.waitForStarted() && b.waitForStarted());
    // Both copies must be listed before the close, or the close could run before they exist.
    ASSERT_TRUE(poshost::test::waitUntil([&] { return platform::processesByPath(exe).size() == 2; }));

    unsigned long asked = 0;
    window->setEmbeddedWindow(77);
    window->setEmbeddedWindowCloser([&](unsigned long w) { asked = w; });
    window->setDefaultCloseEnabled(true);
    // Points the process ending at the copies, so only they are ended.
    window->setKillPathOverride(exe);
    // "whatever" matches no close action, so the default close runs.
    window->setCloseAction("whatever");
    window->close();
    EXPECT_EQ(asked, 77u);
    // Finishing within 5 s, well before the 60 s sleep ends, shows the close ended the copy.
    EXPECT_TRUE(a.waitForFinished(5000));
    EXPECT_TRUE(b.waitForFinished(5000));
    EXPECT_EQ(quits, 1);
}

TEST_F(CloseTest, ClosingTheOtherWindowsWhileTheMainWindowIsHiddenLeavesTheHostRunning)
{
    // Real boxes: the "APP_Mutex" tip is a window of its own.
    boxes::setMessageBoxRecorder({});
    // The process id makes the name differ between runs that happen at the same time.
    const std::string name = "poshost-close-test-" + std::to_string(::getpid());
    bool tipShown = false;
    QWidget* tipParent = nullptr;
    QTimer closer;
    // Every 50 ms the timer closes any modal box, noting that it appeared and which widget it
    // belongs to.
    QObject::connect(&closer, &QTimer::timeout, [&] {
        if (QWidget* modal = QApplication::activeModalWidget()) {
            tipShown = true;
            tipParent = modal->parentWidget();
            modal->close();
        }
    });
    closer.start(50);
    // Inside the application's own event loop, as in the running host: only there does closing the
    // last window count.
    QTimer::singleShot(0, [&] {
        window->hide();
        window->showDevTools();
        window->devTools()->close();
        console(poshost::test::consoleMessage({{"cmd", "APP_Mutex"}, {"Mutex_Id", name}}));
        // This repeats the first message's name and adds a tip; the test expects the tip as a
        // modal box.
        console(poshost::test::consoleMessage({{"cmd", "APP_Mutex"}, {"Mutex_Id", name}, {"Tip", "已在运行"}}));
        poshost::test::waitUntil([&] { return tipShown; }, 10000);
        // The code 7 tells this exit apart from the loop ending because the last window closed.
        QTimer::singleShot(500, [] { QCoreApplication::exit(7); });
    });
    EXPECT_EQ(QCoreApplication::exec(), 7) << "the host ended when its last visible window closed";
    closer.stop();
    EXPECT_TRUE(tipShown);
    // The tip box belongs to the main window even while that window is hidden.
    EXPECT_EQ(tipParent, window.get());
    EXPECT_EQ(quits, 0);
}

TEST_F(CloseTest, ResizeScriptGetsTheWindowHandle)
{
    // [val] in the resize script becomes the window handle, which the page finds in tmp_Resize.
    window->setResizeEventScript("show('size:'+[val])");
    window->resize(640, 480);
    ASSERT_TRUE(waitJs(QStringLiteral("calls.length >= 1")));
    EXPECT_EQ(eval(QStringLiteral("tmp_Resize")).toString(), QString::number(window->winId()));
}

} // namespace
