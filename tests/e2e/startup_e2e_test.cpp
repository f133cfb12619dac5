// The start of the main window: cover, network hint, developer tools in debug mode, browser switches,
// the cookie store the host leaves behind, and the windows the page opens.
#include "e2e/host_fixture.h"
#include "platform/codepage.h"
#include "platform/folders.h"
#include "platform/ini_file.h"
#include "support/http_server.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QNetworkCookie>
#include <QPointer>
#include <QWebEngineCookieStore>
#include <QWebEngineProfile>
#include <QProcess>
#include <QTimer>
#include <QWebEngineView>

#include <sqlite3.h>

#include <algorithm>
#include <unistd.h>
#include <optional>

using namespace poshost;
using poshost::test::HostFixture;

namespace {

class StartupTest : public HostFixture {};

TEST_F(StartupTest, CoverShowsUntilInitialisationAndTheNetworkHintFollows)
{
    // Before initialisation the window shows the cover with the starting caption and no hint, has
    // the title "...", and offers no context menu.
    EXPECT_TRUE(window->cover()->isVisible());
    EXPECT_EQ(window->coverCaption()->text(), QStringLiteral("系统启动中......"));
    EXPECT_EQ(window->coverHint()->text(), QString());
    EXPECT_EQ(window->windowTitle(), QStringLiteral("..."));
    EXPECT_EQ(window->browser()->contextMenuPolicy(), Qt::NoContextMenu);
    EXPECT_EQ(window->devTools(), nullptr) << "no debug mode: no developer tools";

    // The one-shot hint timer, shortened: its texts and that it runs once.
    QTimer* hint = nullptr;
    // The timer is found by its single-shot, 10 s setup. If several match, the last one found is
    // used.
    for (QTimer* t : window->findChildren<QTimer*>())
        if (t->isSingleShot() && t->interval() == 10000) hint = t;
    ASSERT_NE(hint, nullptr);
    // Restarted with 1 ms so the hint appears at once instead of after 10 s.
    hint->start(1);
    ASSERT_TRUE(test::waitUntil([&] { return !window->coverHint()->text().isEmpty(); }));
    EXPECT_EQ(window->coverCaption()->text(), QStringLiteral("网络连接失败，请检查网络！"));
    EXPECT_EQ(window->coverHint()->text(), QStringLiteral(" 如果网络正常，请检查是否有系统防火墙或其他安全软件拦截"));
    // The timer is inactive after firing, so it ran only once.
    EXPECT_FALSE(hint->isActive());

    // The page's 初始化 command with a title hides the cover and sets the window title.
    alert("cmd_body={\"cmd\":\"初始化\",\"标题\":\"收银台\"}");
    EXPECT_FALSE(window->cover()->isVisible());
    EXPECT_EQ(window->windowTitle(), QStringLiteral("收银台"));
}

TEST_F(StartupTest, WindowsThePageOpensAreBrowserWindowsOfTheirOwn)
{
    // The host's cookie for the server: a window on the same profile sends it.
    test::RecordingServer server{[](const test::HttpRequest&) {
        return test::httpReply("200 OK",
                               "<!DOCTYPE html><title>opened</title><script>"
                               "console.log('cmd=初始化\\r\\n标题=opened\\r\\n');"
                               "console.log('pos_run://');</script>",
                               "Content-Type: text/html; charset=utf-8\r\n");
    }};
    // The cookie store adds cookies asynchronously, so the test waits for the added signal before
    // opening any window.
    bool cookieSet = false;
    QObject::connect(window->profile()->cookieStore(), &QWebEngineCookieStore::cookieAdded, window.get(),
                     [&cookieSet](const QNetworkCookie& c) { cookieSet = cookieSet || c.name() == "till"; });
    QNetworkCookie cookie("till", "1");
    // This domain and path cover every address of the loopback server.
    cookie.setDomain(QStringLiteral("127.0.0.1"));
    cookie.setPath(QStringLiteral("/"));
    window->profile()->cookieStore()->setCookie(cookie, server.url());
    ASSERT_TRUE(test::waitUntil([&] { return cookieSet; }));

    // Finds the top-level browser view showing `path` on the server, leaving out the developer
    // tools view. It returns null while no such view is open.
    const auto opened = [&](const QString& path) -> QWebEngineView* {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* view = qobject_cast<QWebEngineView*>(w);
            if (view && view != window->devTools() && view->url() == server.url(path)) return view;
        }
        return nullptr;
    };
    struct Case {
        const char* what;
        QString open; // run in the page; `%1` is the address
        bool byPage;  // closed by the page's close(), else by the user
    };
    const Case cases[] = {
        {"window.open, closed by the page",
         QStringLiteral("window.w=window.open('%1','_blank','width=400,height=300')"), true},
        {"a link with target=_blank, closed by the user",
         QStringLiteral("var a=document.createElement('a');a.href='%1';a.target='_blank';document.body.appendChild(a);"
                        "a.click()"),
         false},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets a new path, /opened1.html then /opened2.html, so the previous case's
        // window cannot satisfy the wait.
        const QString path = QStringLiteral("/opened%1.html").arg(++n);
        eval(c.open.arg(server.url(path)) + QStringLiteral(";true"));
        // Waits until the server has been asked for this path and a view showing it has loaded the
        // page, whose title is "opened".
        ASSERT_TRUE(test::waitUntil([&] {
            return !server.requests.empty() && server.requests.back().path() == path.toUtf8() && opened(path) &&
                   opened(path)->title() == QLatin1String("opened");
        }));
        // The host's cookie arrives with the request, which shows the new window uses the host's
        // profile.
        EXPECT_EQ(server.requests.back().header("Cookie"), QByteArray("till=1"));
        QPointer<QWebEngineView> view = opened(path);
        EXPECT_TRUE(view->isWindow());
        EXPECT_TRUE(view->isVisible());
        EXPECT_EQ(view->page()->profile(), window->profile());
        // Its console is no command channel.
        settle();
        EXPECT_EQ(window->windowTitle(), QStringLiteral("..."));
        EXPECT_EQ(eval(QStringLiteral("calls.length")).toInt(), 0);

        // A window opened with window.open is closed by the page through the handle kept in w. The
        // link's window is closed as a user would close it.
        if (c.byPage)
            eval(QStringLiteral("w.close();true"));
        else
            view->close();
        // The QPointer becomes null once the view is deleted, which shows closing deletes the
        // window rather than hiding it.
        EXPECT_TRUE(test::waitUntil([&] { return view.isNull(); })) << "the window is deleted once closed";
    }
}

// This fixture's pos.ini carries the 调试模式 setting from `mode`. The value is read when SetUp builds
// the window.
class DebugModeTest : public HostFixture {
protected:
    std::vector<std::array<std::string, 3>> posIniEntries() override { return {{"系统设置", "调试模式", mode}}; }
    std::string mode;
};

TEST_F(DebugModeTest, OnlyANonZeroNumberOpensTheDeveloperTools)
{
    // The fixture's window was made with an empty value; build one per case.
    struct Case {
        const char* value;
        bool opens;
    };
    // Values taken as non-zero numbers here include "$10" and one with a leading blank and a sign.
    // A word, zero and an empty value are not.
    const Case cases[] = {{"1", true}, {"$10", true}, {" -3", true}, {"true", false}, {"0", false}, {"", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        mode = c.value;
        // Rebuilding the fixture makes SetUp write pos.ini with this case's value and create a new
        // window.
        TearDown();
        SetUp();
        ASSERT_NE(window, nullptr);
        EXPECT_EQ(window->debugMode(), c.opens);
        // The developer tools exist and are shown exactly when debug mode is on.
        EXPECT_EQ(window->devTools() != nullptr && window->devTools()->isVisible(), c.opens);
    }
}

// The host program itself, started from its build folder (or from `exe`) with the app folder `home`,
// whose pos.ini starts it on `server`'s page.
struct RealHost {
    // Writes the start address into pos.ini under 系统设置 and points POSHOST_HOME and TMPDIR at the
    // test folder. The host then reads its settings from there, and its temporary files stay
    // inside the folder.
    RealHost(const test::TempDir& home, const test::RecordingServer& server) : home(home)
    {
        platform::IniFile(home.file("pos.ini")).writeString(H("系统设置"), "url", server.url().toStdString());
        env.insert(QStringLiteral("POSHOST_HOME"), QString::fromStdString(home.path()));
        env.insert(QStringLiteral("TMPDIR"), QString::fromStdString(home.path()));
    }
    // Runs it until its page ends it; false when that did not happen within a minute.
    bool run()
    {
        QProcess host;
        host.setProcessEnvironment(env);
        // The host's output goes straight to the test's own output, so its messages show up in the
        // log.
        host.setProcessChannelMode(QProcess::ForwardedChannels);
        host.start(exe, args);
        if (!host.waitForStarted()) return false;
        // Waits at most 60 s for the host to exit. If it is still running, it is killed and false
        // is returned; false is also returned when it could not start.
        const bool ended = test::waitUntil([&] { return host.state() == QProcess::NotRunning; }, 60000);
        if (!ended) host.kill();
        return ended;
    }

    // Held by reference, so the TempDir must outlive this object.
    const test::TempDir& home;
    // Defaults to the built host. A test may point it elsewhere, as the handshake test does.
    QString exe = QStringLiteral(POSHOST_BINARY_DIR "/src/app/poshost");
    QStringList args;
    // Starts from the test's own environment, so only the entries set here differ.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
};

// A page that runs `script`, in which report(name, value) posts the value to "/report/<name>" of its
// own server; once `reports` of them have been taken, the page ends the host.
QByteArray reportingPage(int reports, const QByteArray& script)
{
    // `left` counts the reports still outstanding. Each fetch's finally step counts down even when
    // the post fails, and the last one logs the APP_Terminate command that ends the host. For
    // example, reportingPage(2, ...) ends the host after both posts have settled.
    return "<script>var left = " + QByteArray::number(reports) +
           ";\n"
           "function report(name, value) {\n"
           "  fetch('/report/' + name, {method: 'POST', body: String(value)}).finally(function () {\n"
           "    if (--left == 0) console.log('cmd=APP_Terminate\\r\\n');\n"
           "  });\n"
           "}\n" +
           script + "</script>";
}

// Serves `page` at "/" and answers every other request with an empty page.
QByteArray servePage(const test::HttpRequest& request, const QByteArray& page)
{
    // Only "/" gets the page; every other request, including the posted reports, gets an empty
    // answer.
    return test::httpReply("200 OK", request.path() == "/" ? page : QByteArray(), "Content-Type: text/html\r\n");
}

// What the page posted to "/report/<name>".
QByteArray reported(const test::RecordingServer& server, const QByteArray& name)
{
    // The first request posted under this name wins. "(not reported)" makes a missing report show
    // up in the failed comparison.
    for (const test::HttpRequest& r : server.requests)
        if (r.path() == "/report/" + name) return r.body;
    return "(not reported)";
}

// The server answers every request with the page and two cookies: session has no lifetime, while
// kept lasts an hour. After the host ends, its SQLite cookie file in the app folder must hold only
// kept.
TEST(CookieStore, CookiesWithoutAnExpiryDateAreNotKeptAfterTheHostEnds)
{
    // A loopback page that sets one cookie with and one without an expiry date, then ends the host.
    const QByteArray body = "<script>setTimeout(function(){console.log('cmd=APP_Terminate\\r\\n')},100)</script>";
    test::RecordingServer server(test::httpReply("200 OK", body,
                                                 "Content-Type: text/html\r\nSet-Cookie: session=1; Path=/\r\n"
                                                 "Set-Cookie: kept=1; Max-Age=3600; Path=/\r\n"));
    ASSERT_TRUE(server.listening());

    test::TempDir home;
    RealHost host(home, server);
    ASSERT_TRUE(host.run()) << "the page did not end the host";

    sqlite3* db = nullptr;
    // Opened read-only, after the host has exited.
    ASSERT_EQ(sqlite3_open_v2(home.file("torvanel/Cookies").c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    std::vector<std::string> names;
    sqlite3_exec(
        db, "SELECT name FROM cookies ORDER BY name",
        [](void* out, int, char** values, char**) {
            // A NULL name is stored as an empty string. Returning 0 lets the query go on.
            static_cast<std::vector<std::string>*>(out)->push_back(values[0] ? values[0] : "");
            return 0;
        },
        &names, nullptr);
    sqlite3_close(db);
    EXPECT_EQ(names, std::vector<std::string>{"kept"});
}

// What the host says on stderr at start, run as a user runs it: the app folder, whether pos.ini was
// found, the code page and the start address in one line; a second line for each thing that keeps the
// page from loading. No secret is ever in them.
TEST(StartLog, OneLineNamesTheSetUpAndEachFaultOneMore)
{
    // A free port with nothing listening, so loading it is refused.
    const std::string refused = "http://127.0.0.1:" + std::to_string(test::freePort()) + "/";
    // A signing entry in pos.ini whose value must never appear in the output.
    const std::string secret = H("[服务地址]\r\n市场签名=s3cret\r\n");
    struct Case {
        const char* what;
        std::optional<std::string> posIni; // bytes; none: no file
        const char* codePage;              // POSHOST_CODEPAGE, or null
        std::vector<std::string> lines;    // "@" stands for the app folder
    };
    // The message for a start address without scheme and host. The same line also follows a
    // missing pos.ini.
    const std::string noPage = "poshost: start: no page is requested: the start address needs a scheme and host, "
                               "e.g. https://pos.example.com/ (pos.ini 系统设置/url or 服务地址/登录页)";
    // UTF-8 bytes written without conversion, to provoke the code-page warning.
    const std::string utf8Ini = "[系统设置]\r\nurl=" + refused + "\r\n[服务地址]\r\n市场签名=s3cret\r\n";
    const std::vector<Case> cases = {
        {"no pos.ini",
         std::nullopt,
         nullptr,
         {"poshost: start: app folder @; pos.ini not found; code page 936; start address (none)", noPage}},
        {"UTF-8 pos.ini, GBK code page",
         utf8Ini,
         nullptr,
         {"poshost: start: app folder @; pos.ini found; code page 936; start address (none)",
          "poshost: pos.ini: the file is UTF-8 text but the host code page is 936, so its Chinese section and key "
          "names are not found: convert it (iconv -f UTF-8 -t CP936) or start with POSHOST_CODEPAGE=65001"}},
        {"UTF-8 pos.ini, UTF-8 code page",
         utf8Ini,
         "65001",
         {"poshost: start: app folder @; pos.ini found; code page 65001; start address " + refused,
          "poshost: page: cannot load " + refused + ": net::ERR_CONNECTION_REFUSED"}},
        {"no scheme",
         H("[系统设置]\r\nurl=pos.example.com/login\r\n") + secret,
         nullptr,
         {"poshost: start: app folder @; pos.ini found; code page 936; start address pos.example.com/login", noPage}},
        {"user, password and a token in the address",
         H("[系统设置]\r\nurl=" + std::string(refused).insert(7, "till:pw@") + "?token=t0k#s\r\n") + secret,
         nullptr,
         {"poshost: start: app folder @; pos.ini found; code page 936; start address " + refused,
          "poshost: page: cannot load " + refused + ": net::ERR_CONNECTION_REFUSED"}},
    };
    // Each case starts the real host in a fresh folder and collects the lines on its stderr that
    // begin with "poshost: ".
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::TempDir home;
        if (c.posIni) test::writeFile(home.file("pos.ini"), *c.posIni);
        QProcess host;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("POSHOST_HOME"), QString::fromStdString(home.path()));
        env.insert(QStringLiteral("TMPDIR"), QString::fromStdString(home.path()));
        // Removed first so a value in the test's environment cannot leak in. Without it, the host
        // reports code page 936.
        env.remove(QStringLiteral("POSHOST_CODEPAGE"));
        if (c.codePage) env.insert(QStringLiteral("POSHOST_CODEPAGE"), QString::fromLatin1(c.codePage));
        host.setProcessEnvironment(env);
        host.start(QStringLiteral(POSHOST_BINARY_DIR "/src/app/poshost"), {});
        ASSERT_TRUE(host.waitForStarted());
        std::vector<std::string> lines;
        QByteArray pending;
        auto read = [&] {
            pending += host.readAllStandardError();
            // Takes each complete line off the front of the buffer. A partial line stays pending
            // until its newline arrives.
            for (qsizetype nl; (nl = pending.indexOf('\n')) >= 0; pending.remove(0, nl + 1)) {
                const std::string line = pending.left(nl).toStdString();
                if (line.rfind("poshost: ", 0) == 0) lines.push_back(line);
            }
            // True once at least as many lines as expected have come.
            return lines.size() >= c.lines.size();
        };
        // Waits up to 30 s for the expected lines.
        test::waitUntil(read, 30000);
        // Lines that should not come have a moment to come.
        test::waitUntil([&] { return read() && lines.size() > c.lines.size(); }, 1000);
        // The host would keep running with its page, so it is killed once the lines are read.
        host.kill();
        host.waitForFinished();
        std::vector<std::string> expected = c.lines;
        // "@" is replaced by the app folder only in the start line. Other lines keep it as it
        // stands.
        for (std::string& e : expected)
            if (const size_t at = e.find('@'); at != std::string::npos && e.rfind("poshost: start: app", 0) == 0)
                e.replace(at, 1, home.path());
        EXPECT_EQ(lines, expected);
    }
}

// prepareBrowserSwitches appends two switches to QTWEBENGINE_CHROMIUM_FLAGS: the security switch,
// then the proxy switch. The proxy switch is empty when pos.ini has no proxy.
TEST(BrowserSwitches, WebSecurityOffAndTheProxyAlwaysGiven)
{
    const QByteArray saved = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
    test::TempDir dir;
    // Points the host at a temporary app folder, so the pos.ini it reads is the one written here.
    platform::setAppFolder(dir.path());
    struct Case {
        const char* proxy;
        const char* expected;
    };
    // Order matters: the first case must run before any proxy is written, since pos.ini persists
    // across cases. The last case shows that a value with a blank is quoted as a whole.
    const Case cases[] = {{nullptr, "--disable-web-security --proxy-server="},
                          {"127.0.0.1:3128", "--disable-web-security --proxy-server=127.0.0.1:3128"},
                          // A blank in the value leaves it one switch.
                          {"127.0.0.1:1 --js-flags=--noexpose_wasm",
                           "--disable-web-security \"--proxy-server=127.0.0.1:1 --js-flags=--noexpose_wasm\""}};
    for (const Case& c : cases) {
        if (c.proxy) platform::IniFile(dir.file("pos.ini")).writeString(H("系统设置"), H("代理"), c.proxy);
        // Reset before each case, so the result shows exactly what one call appends after the
        // user's switch.
        qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu");
        host::prepareBrowserSwitches();
        EXPECT_EQ(qgetenv("QTWEBENGINE_CHROMIUM_FLAGS"), QByteArray("--disable-gpu ") + c.expected);
    }
    // Restores the variable for later tests.
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", saved);
}

// browserSwitches lists the user's switches first, split as the browser library splits them. Then
// come the security switch and the proxy switch, the latter as one element holding the value as
// written.
TEST(BrowserSwitches, TheUsersSwitchesThenTheHostsEachOneArgument)
{
    const QByteArray saved = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
    test::TempDir dir;
    platform::setAppFolder(dir.path());
    struct Case {
        const char* proxy;
        const char* expected;
    };
    const Case cases[] = {
        {"127.0.0.1:1 --js-flags=--noexpose_wasm", "--proxy-server=127.0.0.1:1 --js-flags=--noexpose_wasm"},
        {"\"a b\" c", "--proxy-server=\"a b\" c"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        platform::IniFile(dir.file("pos.ini")).writeString(H("系统设置"), H("代理"), c.proxy);
        // The user's switches are split as the browser library splits that variable.
        qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu  \"--lang=zh CN\"");
        // The doubled blank gives no empty element, and the quotes around "--lang=zh CN" are
        // removed, keeping it one switch. The proxy element keeps its own quotes.
        EXPECT_EQ(host::browserSwitches(),
                  (std::vector<std::string>{"--disable-gpu", "--lang=zh CN", "--disable-web-security", c.expected}));
    }
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", saved);
}

TEST(BrowserSwitches, TheRealHostHandsTheProxyValueToTheBrowserAsOneSwitch)
{
    // The page reports whether WebAssembly is there, and fetches an address that only a proxy can
    // answer (loopback addresses never go through one).
    const QByteArray page = reportingPage(2, "report('wasm', typeof WebAssembly);\n"
                                             "fetch('http://poshost.invalid/probe').catch(function () {})"
                                             ".finally(function () { report('probe', 'done'); });\n");
    test::RecordingServer server([&](const test::HttpRequest& r) { return servePage(r, page); });
    // The proxy answers any request with "proxied" and records it.
    test::RecordingServer proxy(test::httpReply("200 OK", "proxied"));
    ASSERT_TRUE(server.listening());
    ASSERT_TRUE(proxy.listening());
    struct Case {
        std::string proxy;
        bool proxied;
    };
    // The first value would hide WebAssembly if its second part became a switch of its own. The
    // second value points at the recording proxy.
    const Case cases[] = {
        {"127.0.0.1:1 --js-flags=--noexpose_wasm", false}, // no second switch hides WebAssembly
        {"127.0.0.1:" + std::to_string(proxy.port()), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.proxy);
        // Cleared so reported() and the proxy check see only this run.
        server.requests.clear();
        proxy.requests.clear();
        test::TempDir home;
        RealHost host(home, server);
        // Written after RealHost has put the start address into the same pos.ini.
        platform::IniFile(home.file("pos.ini")).writeString(H("系统设置"), H("代理"), c.proxy);
        ASSERT_TRUE(host.run()) << "the page did not end the host";
        // "object" means WebAssembly is still there, so the value did not become a second switch.
        EXPECT_EQ(reported(server, "wasm"), "object");
        // The probe's result arrives either way, since a failure of the fetch is caught.
        EXPECT_EQ(reported(server, "probe"), "done");
        EXPECT_EQ(!proxy.requests.empty(), c.proxied);
        if (c.proxied) {
            // A proxy receives the full address as the request target.
            EXPECT_EQ(proxy.requests.front().target, "http://poshost.invalid/probe");
        }
    }
}

TEST(RealHost, HandshakeNamesTheExecutableInAChineseFolderAndTheHostsOwnParameters)
{
    const QByteArray page = reportingPage(1, "function pos_run(v, p) { report('run', JSON.stringify(p)); }\n"
                                             "console.log('pos_run://');\n");
    test::RecordingServer server([&](const test::HttpRequest& r) { return servePage(r, page); });
    ASSERT_TRUE(server.listening());
    test::TempDir home;
    RealHost host(home, server);
    // The host program, linked (or copied) into a folder whose name is not ASCII.
    const QString folder = QString::fromStdString(home.path()) + QStringLiteral("/收银 淺嘰");
    ASSERT_TRUE(QDir().mkpath(folder));
    // The folder's path contains non-ASCII characters and a blank.
    host.exe = folder + QStringLiteral("/poshost");
    const std::string built = POSHOST_BINARY_DIR "/src/app/poshost";
    // A hard link needs the same file system; when it fails, the built program is copied instead.
    if (::link(built.c_str(), host.exe.toStdString().c_str()) != 0) {
        ASSERT_TRUE(QFile::copy(QString::fromStdString(built), host.exe));
    }
    // A non-ASCII argument and one with a blank, each of which must arrive as a single parameter.
    host.args = {QStringLiteral("甲"), QStringLiteral("b c")};
    ASSERT_TRUE(host.run()) << "the page did not end the host";

    const QJsonObject p = QJsonDocument::fromJson(reported(server, "run")).object();
    EXPECT_EQ(p.value("p0").toString().toStdString(), host.exe.toStdString());
    EXPECT_EQ(p.value("p1").toString().toStdString(), "甲");
    EXPECT_EQ(p.value("p2").toString().toStdString(), "b c");
    EXPECT_EQ(p.value("p3").toString().toStdString(), "") << "the browser's switches are no parameters of the host";
    EXPECT_EQ(p.value("p4").toString().toStdString(), "");
}

TEST(RealHost, ProgramsStartWithTheEnvironmentTheHostWasStartedWith)
{
    // The page asks the host to run env through "cmd". Its output lands in envOut, and the return
    // script reports it.
    const QByteArray page = reportingPage(1, "console.log('cmd=cmd\\r\\ncommand_line=env\\r\\nvariable="
                                             "envOut\\r\\nreturn=report(\"env\", [val])\\r\\n');\n");
    test::RecordingServer server([&](const test::HttpRequest& r) { return servePage(r, page); });
    ASSERT_TRUE(server.listening());
    test::TempDir home;
    RealHost host(home, server);
    // The child must see the user's browser switches as given, not the ones the host adds, such as
    // its proxy.
    host.env.insert(QStringLiteral("QTWEBENGINE_CHROMIUM_FLAGS"), QStringLiteral("--disable-gpu"));
    // As root the host turns the browser's sandbox off for itself.
    if (::geteuid() == 0) host.env.remove(QStringLiteral("QTWEBENGINE_DISABLE_SANDBOX"));
    // A proxy in pos.ini, so the host has switches of its own to add.
    platform::IniFile(home.file("pos.ini")).writeString(H("系统设置"), H("代理"), "127.0.0.1:3128");
    ASSERT_TRUE(host.run()) << "the page did not end the host";

    // The answer of "cmd" comes escaped for a script: its line ends read "\\r\\n".
    const QStringList lines = QString::fromUtf8(reported(server, "env")).split(QStringLiteral("\\r\\n"));
    EXPECT_TRUE(lines.contains(QStringLiteral("QTWEBENGINE_CHROMIUM_FLAGS=--disable-gpu")))
        << lines.join('|').toStdString();
    EXPECT_TRUE(lines.contains(QStringLiteral("POSHOST_HOME=") + QString::fromStdString(home.path())));
    const bool sandboxSetting = std::any_of(
        lines.begin(), lines.end(), [](const QString& l) { return l.startsWith("QTWEBENGINE_DISABLE_SANDBOX="); });
    // The sandbox variable appears in the child only if it was in the start environment. This
    // shows the host's own setting is not passed on.
    EXPECT_EQ(sandboxSetting, host.env.contains(QStringLiteral("QTWEBENGINE_DISABLE_SANDBOX")));
}

} // namespace
