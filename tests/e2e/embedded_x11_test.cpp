// Embedded programs and window messages on a real X server: the test starts its own Xvfb before the
// application object exists, and a small Qt program of its own plays the embedded program and the
// other party of the window messages.
#include "e2e/host_fixture.h"
#include "host/commands/embedded_apps.h"
#include "host/commands/x11_windows.h"
#include "platform/processes.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QTimer>
#include <QWebEngineView>
#include <QtGui/qguiapplication_platform.h>
#include <xcb/xcb.h>
#include <cstring>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace poshost;
using poshost::test::consoleMessage;
using poshost::test::HostFixture;
using poshost::test::waitUntil;

namespace {

// Starts Xvfb on a display it picks itself and points this process at it. Runs before main(), so the
// application object is made on the xcb platform.
struct Xvfb {
    pid_t pid = -1;
    std::string display;
    Xvfb()
    {
        int fds[2];
        if (::pipe(fds) != 0) return;
        pid = ::fork();
        if (pid == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
            ::close(fds[0]);
            const std::string fd = std::to_string(fds[1]);
            ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x1024x24", "-nolisten", "tcp",
                     static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(fds[1]);
        std::string number;
        pollfd p{fds[0], POLLIN, 0};
        char ch;
        while (::poll(&p, 1, 15000) > 0 && ::read(fds[0], &ch, 1) == 1 && ch != '\n') number += ch;
        ::close(fds[0]);
        if (number.empty()) return;
        display = ":" + number;
        ::setenv("DISPLAY", display.c_str(), 1);
        ::setenv("QT_QPA_PLATFORM", "xcb", 1);
        char runtime[] = "/tmp/poshost-xdg-XXXXXX";
        if (::mkdtemp(runtime)) ::setenv("XDG_RUNTIME_DIR", runtime, 1);
    }
    ~Xvfb()
    {
        if (pid > 0) {
            ::kill(pid, SIGTERM);
            ::waitpid(pid, nullptr, 0);
        }
    }
};
Xvfb xvfb;

const std::string kHelper = POSHOST_BINARY_DIR "/tests/poshost_embedded_helper";

bool running(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return false;
    const size_t close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

// The colour of one screen pixel (0xRRGGBB).
uint32_t pixelAt(const QPoint& at)
{
    xcb_connection_t* c = qGuiApp->nativeInterface<QNativeInterface::QX11Application>()->connection();
    auto* r = xcb_get_image_reply(c,
                                  xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, host::x11::rootWindow(), int16_t(at.x()),
                                                int16_t(at.y()), 1, 1, ~0u),
                                  nullptr);
    uint32_t v = 0;
    if (r && xcb_get_image_data_length(r) >= 4) std::memcpy(&v, xcb_get_image_data(r), 4);
    std::free(r);
    return v & 0xFFFFFF;
}

class EmbeddedX11Test : public HostFixture {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(xvfb.display.empty()) << "Xvfb did not start";
        ASSERT_TRUE(host::x11::available());
        HostFixture::SetUp();
        apps = &window->commands().embeddedApps();
        ASSERT_NE(apps, nullptr);
    }
    void TearDown() override
    {
        // Every copy of the helper was started by this test.
        for (pid_t pid : platform::processesByPath(kHelper)) ::kill(pid, SIGKILL);
        HostFixture::TearDown();
    }

    // Sends the pairs with variable "r" and a template that marks the answer; returns window.r.
    std::string ask(std::vector<std::pair<std::string, std::string>> pairs, int timeoutMs = 20000)
    {
        eval("window.r = undefined; window.done = false; true");
        pairs.push_back({"variable", "r"});
        pairs.push_back({"return", "window.done = true;"});
        // The launch blocks the host for up to ten seconds, so the console call may take that long.
        const QString text = QString::fromStdString(consoleMessage(pairs));
        const QString literal =
            QString::fromUtf8(QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact)).mid(1).chopped(1);
        eval(QStringLiteral("send(") + literal + QStringLiteral("); true"), timeoutMs);
        EXPECT_TRUE(waitJs("window.done", timeoutMs));
        return eval("String(window.r)").toString().toStdString();
    }
    // Sends a command without an answer and waits until the host has run it.
    void send(std::vector<std::pair<std::string, std::string>> pairs)
    {
        console(consoleMessage(pairs));
        ask({{"cmd", "GetWindowMessageId"}});
    }
    host::x11::Geometry geometryOf(uint32_t w)
    {
        host::x11::Geometry g;
        EXPECT_TRUE(host::x11::geometry(w, g));
        return g;
    }
    uint32_t browserWindow() { return static_cast<uint32_t>(window->browser()->winId()); }

    host::EmbeddedApps* apps = nullptr;
};

TEST_F(EmbeddedX11Test, EmbedsMovesFillsAndClosesTheProgramsWindow)
{
    EXPECT_EQ(ask({{"cmd", "AppIn_Hand_Get"}}), "0") << "nothing launched yet";

    const std::string answer = ask({{"cmd", "AppIn_Create"}, {"AppPath", "\"" + kHelper + "\" --size 200x150"}});
    const uint32_t wnd = static_cast<uint32_t>(std::stoul(answer));
    ASSERT_NE(wnd, 0u);
    EXPECT_EQ(window->embeddedWindow(), wnd);
    const pid_t pid = static_cast<pid_t>(apps->embeddedAppPid());
    EXPECT_TRUE(running(pid));
    EXPECT_EQ(host::x11::windowPid(wnd), static_cast<uint32_t>(pid));
    EXPECT_EQ(geometryOf(wnd).parent, browserWindow());
    EXPECT_TRUE(waitUntil([&] { return host::x11::isViewable(wnd); }));

    // A second launch while one is held answers "-1" without "return" and starts nothing.
    eval("window.r2 = undefined; true");
    console(consoleMessage({{"cmd", "AppIn_Create"}, {"AppPath", kHelper}, {"variable", "r2"}}));
    EXPECT_TRUE(waitJs("window.r2 === '-1'"));
    EXPECT_EQ(platform::processesByPath(kHelper).size(), 1u);

    struct Move {
        const char *x, *y;
        int ex, ey;
    };
    const Move moves[] = {
        {"10", "20", 10, 20},          {"abc", "7", 0, 7},  {"", "", 0, 0},
        {"4294967306", "$10", 10, 16}, {"-5", " 3", -5, 3}, {"0x20", "+4", 32, 4},
        {"12px", "4294967295", 0, -1},
    };
    for (const Move& m : moves) {
        SCOPED_TRACE(std::string(m.x) + "," + m.y);
        send({{"cmd", "AppIn_WinSize_Set"}, {"x", m.x}, {"y", m.y}, {"cx", "300"}, {"cy", "200"}});
        const auto g = geometryOf(wnd);
        EXPECT_EQ(g.x, m.ex);
        EXPECT_EQ(g.y, m.ey);
        EXPECT_EQ(g.width, 200) << "the size stays";
        EXPECT_EQ(g.height, 150);
    }

    // The page shows around the program's window, and the program's window above the page.
    window->hideCover();
    eval("document.body.style.background = 'rgb(255,0,0)'; true");
    const QPoint inside = window->browser()->mapToGlobal(QPoint(5, 20));
    const QPoint beside = window->browser()->mapToGlobal(QPoint(window->browser()->width() - 5, 20));
    EXPECT_TRUE(waitUntil([&] { return pixelAt(beside) == 0xFF0000; }));
    EXPECT_NE(pixelAt(inside), 0xFF0000u);

    send({{"cmd", "AppIn_WinMax_Set"}});
    auto g = geometryOf(wnd);
    EXPECT_EQ(g.x, 0);
    EXPECT_EQ(g.y, 0);
    EXPECT_EQ(g.width, window->browser()->width());
    EXPECT_EQ(g.height, window->browser()->height());
    EXPECT_EQ(g.parent, browserWindow());

    send({{"cmd", "AppIn_Close"}});
    EXPECT_EQ(window->embeddedWindow(), 0u);
    EXPECT_TRUE(waitUntil([&] { return !running(pid); })) << "the program was asked to close";
    EXPECT_TRUE(waitUntil([&] { return pixelAt(inside) == 0xFF0000; })) << "the page shows again";
    // Commands on a held window do nothing now.
    send({{"cmd", "AppIn_WinMax_Set"}});
    send({{"cmd", "AppIn_Close"}});

    // A new launch is allowed again.
    const std::string again = ask({{"cmd", "AppIn_Create"}, {"AppPath", kHelper}});
    EXPECT_NE(again, "0");
    EXPECT_NE(apps->embeddedAppPid(), static_cast<uint32_t>(pid));
}

TEST_F(EmbeddedX11Test, LookupAfterEmbeddingFindsNoTopLevelWindow)
{
    const std::string answer = ask({{"cmd", "AppIn_Create"}, {"AppPath", kHelper}});
    ASSERT_NE(answer, "0");
    const pid_t pid = static_cast<pid_t>(apps->embeddedAppPid());
    // The helper's only window is a child of the browser now, so the lookup finds nothing and
    // forgets the embedded one.
    EXPECT_EQ(ask({{"cmd", "AppIn_Hand_Get"}}), "0");
    EXPECT_EQ(window->embeddedWindow(), 0u);
    send({{"cmd", "AppIn_Close"}});
    waitUntil([] { return false; }, 500);
    EXPECT_TRUE(running(pid)) << "nothing was held, so nothing was asked to close";
}

TEST_F(EmbeddedX11Test, LateWindowIsHeldByTheLookupButNotEmbedded)
{
    QElapsedTimer t;
    t.start();
    // The window's events go on while the launch waits.
    qint64 timerRan = -1;
    QTimer::singleShot(1000, window.get(), [&] { timerRan = t.elapsed(); });
    EXPECT_EQ(ask({{"cmd", "AppIn_Create"}, {"AppPath", kHelper + " --delay 11000"}}, 30000), "0");
    EXPECT_GE(t.elapsed(), 9500) << "the launch waits for the window";
    EXPECT_GE(timerRan, 0);
    EXPECT_LT(timerRan, 5000) << "the wait blocked the window's events";
    EXPECT_EQ(window->embeddedWindow(), 0u);
    const pid_t pid = static_cast<pid_t>(apps->embeddedAppPid());
    ASSERT_TRUE(running(pid)) << "the process keeps running";

    ASSERT_TRUE(waitUntil([&] { return host::x11::findProcessWindow(pid) != 0; }, 15000));
    const std::string handle = ask({{"cmd", "AppIn_Hand_Get"}});
    const uint32_t wnd = static_cast<uint32_t>(std::stoul(handle));
    EXPECT_EQ(wnd, host::x11::findProcessWindow(pid));
    EXPECT_EQ(geometryOf(wnd).parent, host::x11::rootWindow());

    // Not embedded: the position is on the screen.
    send({{"cmd", "AppIn_WinSize_Set"}, {"x", "30"}, {"y", "40"}});
    EXPECT_EQ(geometryOf(wnd).x, 30);
    EXPECT_EQ(geometryOf(wnd).y, 40);

    // The default close asks the held program to close.
    window->close();
    EXPECT_TRUE(waitUntil([&] { return !running(pid); }));
}

TEST_F(EmbeddedX11Test, ProgramsThatDoNotNameTheirProcessAreFoundThroughTheServer)
{
    // None of these sets _NET_WM_PID on its window; the X server still knows the window's process.
    const std::string programs[] = {
        "/usr/bin/xmessage -name poshost-plain hello", // carries WM_CLASS
        kHelper + " --plain",                          // mapped, with a title, no WM_CLASS
        kHelper + " --plain --delay 11000",            // hidden while the launch looks, no WM_CLASS
    };
    for (const std::string& program : programs) {
        SCOPED_TRACE(program);
        QElapsedTimer t;
        t.start();
        const std::string answer = ask({{"cmd", "AppIn_Create"}, {"AppPath", program}});
        const pid_t pid = static_cast<pid_t>(apps->embeddedAppPid());
        struct EndAtExit {
            pid_t pid;
            ~EndAtExit()
            {
                if (pid > 0) ::kill(pid, SIGKILL);
            }
        } end{pid};
        const uint32_t wnd = static_cast<uint32_t>(std::stoul(answer));
        EXPECT_LT(t.elapsed(), 5000);
        ASSERT_NE(wnd, 0u);
        EXPECT_EQ(host::x11::windowPid(wnd), 0u) << "the window carries no process id";
        EXPECT_EQ(host::x11::windowClientPid(wnd), static_cast<uint32_t>(pid));
        EXPECT_EQ(geometryOf(wnd).parent, browserWindow());
        send({{"cmd", "AppIn_Close"}});
    }
}

TEST_F(EmbeddedX11Test, LaunchesThatFindNoWindowAnswerZero)
{
    struct Case {
        std::string appPath;
        bool started;
    };
    const Case cases[] = {
        {"/bin/true", true},                   // ends without a window: no waiting to the end
        {app->file("no-such-program"), false}, // cannot start: the process id stays
        {"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.appPath);
        const uint32_t pidBefore = apps->embeddedAppPid();
        QElapsedTimer t;
        t.start();
        EXPECT_EQ(ask({{"cmd", "AppIn_Create"}, {"AppPath", c.appPath}}), "0");
        EXPECT_LT(t.elapsed(), 5000);
        if (c.started)
            EXPECT_NE(apps->embeddedAppPid(), pidBefore);
        else
            EXPECT_EQ(apps->embeddedAppPid(), pidBefore);
        EXPECT_EQ(window->embeddedWindow(), 0u);
    }
    // Without "return" nothing is answered.
    eval("window.r3 = 'untouched'; true");
    console(consoleMessage({{"cmd", "AppIn_Create"}, {"AppPath", ""}, {"variable", "r3"}}));
    ask({{"cmd", "GetWindowMessageId"}});
    EXPECT_EQ(eval("window.r3").toString(), QStringLiteral("untouched"));
}

TEST_F(EmbeddedX11Test, RegisteredMessagesRunThePageScriptBothWays)
{
    EXPECT_EQ(ask({{"cmd", "GetWindowMessageId"}}), "0");
    const std::string name = "POSHOST_TEST_SIGNAL_" + std::to_string(::getpid());
    const std::string number =
        ask({{"cmd", "RegisterWindowMessage"}, {"mes_id", name}, {"WndProc", "show('wnd:'+[val])"}});
    // Another host registering the same name gets the same number.
    const std::string atomName = host::kWindowMessagePrefix + name;
    const uint32_t atom = host::x11::internAtom(atomName);
    ASSERT_NE(atom, 0u);
    EXPECT_EQ(number, std::to_string(atom));
    EXPECT_EQ(ask({{"cmd", "GetWindowMessageId"}}), number);

    // Another program listening for the same name.
    const std::string out = app->file("received.txt");
    QProcess listener;
    listener.start(QString::fromStdString(kHelper), {QStringLiteral("--listen"), QString::fromStdString(atomName),
                                                     QStringLiteral("--out"), QString::fromStdString(out)});
    ASSERT_TRUE(listener.waitForStarted());
    ASSERT_TRUE(waitUntil([&] {
        const auto w = host::x11::findProcessWindow(static_cast<uint32_t>(listener.processId()));
        return w != 0 && host::x11::isViewable(w);
    }));

    // The host's own script runs before the command ends: before the next command's answer.
    eval("calls = []; true");
    console(consoleMessage({{"cmd", "SendWindowMessage"}, {"mes_id", number}}));
    console(consoleMessage({{"cmd", "GetWindowMessageId"}, {"return", "show('id:'+[val])"}}));
    ASSERT_TRUE(waitJs("calls.length == 2"));
    EXPECT_EQ(eval("calls.join('|')").toString().toStdString(), "wnd:" + number + "|id:" + number);
    EXPECT_EQ(eval("String(tmp_WndProc_id)").toString().toStdString(), number);
    const std::string expected = number + " " + std::to_string(window->winId()) + "\n";
    EXPECT_TRUE(waitUntil([&] { return test::readFile(out) == expected; })) << test::readFile(out);

    // A message number that is no whole number sends nothing.
    send({{"cmd", "SendWindowMessage"}, {"mes_id", "abc"}});
    waitUntil([] { return false; }, 300);
    EXPECT_EQ(test::readFile(out), expected);

    // The other way: another program's broadcast reaches the page.
    eval("calls = []; true");
    QProcess sender;
    sender.start(QString::fromStdString(kHelper), {QStringLiteral("--send"), QString::fromStdString(atomName)});
    ASSERT_TRUE(sender.waitForFinished(10000));
    ASSERT_TRUE(waitJs("calls.length == 1"));
    EXPECT_EQ(eval("calls[0]").toString().toStdString(), "wnd:" + number);
    EXPECT_EQ(eval("String(tmp_WndProc_id)").toString().toStdString(), number);

    // An empty script: the message is still the registered one, but nothing runs.
    EXPECT_EQ(ask({{"cmd", "RegisterWindowMessage"}, {"mes_id", name}, {"WndProc", ""}}), number);
    eval("calls = []; true");
    send({{"cmd", "SendWindowMessage"}, {"mes_id", number}});
    sender.start(QString::fromStdString(kHelper), {QStringLiteral("--send"), QString::fromStdString(atomName)});
    ASSERT_TRUE(sender.waitForFinished(10000));
    waitUntil([] { return false; }, 300);
    settle();
    EXPECT_EQ(eval("calls.length").toInt(), 0);

    listener.kill();
    listener.waitForFinished();
}

TEST_F(EmbeddedX11Test, PageNamesNeverTakeTheProtocolsMessages)
{
    // A page naming its message after an X protocol atom must not take the close box's message.
    const std::string number =
        ask({{"cmd", "RegisterWindowMessage"}, {"mes_id", "WM_PROTOCOLS"}, {"WndProc", "show('wnd')"}});
    EXPECT_NE(number, std::to_string(host::x11::internAtom("WM_PROTOCOLS")));
    EXPECT_NE(number, "0");
    window->setCloseAction("caNone");
    window->setCloseEventScript("show('close:'+[val])");
    eval("calls = []; true");
    // What the close box sends: WM_PROTOCOLS with WM_DELETE_WINDOW.
    host::x11::requestClose(static_cast<uint32_t>(window->winId()));
    ASSERT_TRUE(waitJs("calls.length >= 1"));
    settle();
    EXPECT_EQ(eval("calls.join('|')").toString(), QStringLiteral("close:caNone"));
    EXPECT_TRUE(window->isVisible());
}

TEST_F(EmbeddedX11Test, HideAndShowTheMainWindow)
{
    const auto self = static_cast<uint32_t>(window->winId());
    send({{"cmd", "隐藏窗口"}});
    EXPECT_FALSE(window->isVisible());
    EXPECT_TRUE(waitUntil([&] { return !host::x11::isViewable(self); }));
    send({{"cmd", "显示窗口"}});
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(waitUntil([&] { return host::x11::isViewable(self); }));
}

TEST_F(EmbeddedX11Test, AnEmptyTitleLeavesTheCaptionEmpty)
{
    xcb_connection_t* c = qGuiApp->nativeInterface<QNativeInterface::QX11Application>()->connection();
    auto atom = [c](const char* name) {
        auto* r = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(std::strlen(name)), name), nullptr);
        const xcb_atom_t a = r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
        std::free(r);
        return a;
    };
    // The caption as the window manager reads it.
    auto caption = [&] {
        auto* r = xcb_get_property_reply(
            c, xcb_get_property(c, 0, xcb_window_t(window->winId()), atom("_NET_WM_NAME"), XCB_ATOM_ANY, 0, 1024),
            nullptr);
        std::string text = r ? std::string(static_cast<const char*>(xcb_get_property_value(r)),
                                           size_t(xcb_get_property_value_length(r)))
                             : "<none>";
        std::free(r);
        return text;
    };
    alert(R"(cmd_body={"cmd":"初始化","标题":"收银台"})");
    EXPECT_EQ(caption(), "收银台");
    alert(R"(cmd_body={"cmd":"初始化","标题":""})");
    EXPECT_EQ(window->windowTitle(), QString());
    EXPECT_EQ(caption(), "");
}

} // namespace
