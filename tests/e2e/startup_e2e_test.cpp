// The start of the main window: cover, network hint, developer tools in debug mode, browser switches,
// the cookie store the host leaves behind, and the windows the page opens.
#include "e2e/host_fixture.h"
#include "platform/codepage.h"
#include "platform/folders.h"
#include "platform/ini_file.h"
#include "support/http_server.h"

#include <QApplication>
#include <QLabel>
#include <QNetworkCookie>
#include <QPointer>
#include <QWebEngineCookieStore>
#include <QWebEngineProfile>
#include <QProcess>
#include <QTimer>
#include <QWebEngineView>

#include <sqlite3.h>

using namespace poshost;
using poshost::test::HostFixture;

namespace {

class StartupTest : public HostFixture {};

TEST_F(StartupTest, CoverShowsUntilInitialisationAndTheNetworkHintFollows)
{
    EXPECT_TRUE(window->cover()->isVisible());
    EXPECT_EQ(window->coverCaption()->text(), QStringLiteral("系统启动中......"));
    EXPECT_EQ(window->coverHint()->text(), QString());
    EXPECT_EQ(window->windowTitle(), QStringLiteral("..."));
    EXPECT_EQ(window->browser()->contextMenuPolicy(), Qt::NoContextMenu);
    EXPECT_EQ(window->devTools(), nullptr) << "no debug mode: no developer tools";

    // The one-shot hint timer, shortened: its texts and that it runs once.
    QTimer* hint = nullptr;
    for (QTimer* t : window->findChildren<QTimer*>())
        if (t->isSingleShot() && t->interval() == 10000) hint = t;
    ASSERT_NE(hint, nullptr);
    hint->start(1);
    ASSERT_TRUE(test::waitUntil([&] { return !window->coverHint()->text().isEmpty(); }));
    EXPECT_EQ(window->coverCaption()->text(), QStringLiteral("网络连接失败，请检查网络！"));
    EXPECT_EQ(window->coverHint()->text(), QStringLiteral(" 如果网络正常，请检查是否有系统防火墙或其他安全软件拦截"));
    EXPECT_FALSE(hint->isActive());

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
    bool cookieSet = false;
    QObject::connect(window->profile()->cookieStore(), &QWebEngineCookieStore::cookieAdded, window.get(),
                     [&cookieSet](const QNetworkCookie& c) { cookieSet = cookieSet || c.name() == "till"; });
    QNetworkCookie cookie("till", "1");
    cookie.setDomain(QStringLiteral("127.0.0.1"));
    cookie.setPath(QStringLiteral("/"));
    window->profile()->cookieStore()->setCookie(cookie, server.url());
    ASSERT_TRUE(test::waitUntil([&] { return cookieSet; }));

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
        const QString path = QStringLiteral("/opened%1.html").arg(++n);
        eval(c.open.arg(server.url(path)) + QStringLiteral(";true"));
        ASSERT_TRUE(test::waitUntil([&] {
            return !server.requests.empty() && server.requests.back().path() == path.toUtf8() && opened(path) &&
                   opened(path)->title() == QLatin1String("opened");
        }));
        EXPECT_EQ(server.requests.back().header("Cookie"), QByteArray("till=1"));
        QPointer<QWebEngineView> view = opened(path);
        EXPECT_TRUE(view->isWindow());
        EXPECT_TRUE(view->isVisible());
        EXPECT_EQ(view->page()->profile(), window->profile());
        // Its console is no command channel.
        settle();
        EXPECT_EQ(window->windowTitle(), QStringLiteral("..."));
        EXPECT_EQ(eval(QStringLiteral("calls.length")).toInt(), 0);

        if (c.byPage)
            eval(QStringLiteral("w.close();true"));
        else
            view->close();
        EXPECT_TRUE(test::waitUntil([&] { return view.isNull(); })) << "the window is deleted once closed";
    }
}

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
    const Case cases[] = {{"1", true}, {"$10", true}, {" -3", true}, {"true", false}, {"0", false}, {"", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        mode = c.value;
        TearDown();
        SetUp();
        ASSERT_NE(window, nullptr);
        EXPECT_EQ(window->debugMode(), c.opens);
        EXPECT_EQ(window->devTools() != nullptr && window->devTools()->isVisible(), c.opens);
    }
}

TEST(CookieStore, CookiesWithoutAnExpiryDateAreNotKeptAfterTheHostEnds)
{
    // A loopback page that sets one cookie with and one without an expiry date, then ends the host.
    const QByteArray body = "<script>setTimeout(function(){console.log('cmd=APP_Terminate\\r\\n')},100)</script>";
    test::RecordingServer server(test::httpReply("200 OK", body,
                                                 "Content-Type: text/html\r\nSet-Cookie: session=1; Path=/\r\n"
                                                 "Set-Cookie: kept=1; Max-Age=3600; Path=/\r\n"));
    ASSERT_TRUE(server.listening());

    test::TempDir home;
    platform::IniFile(home.file("pos.ini"))
        .writeString(H("系统设置"), "url", "http://127.0.0.1:" + std::to_string(server.port()) + "/");
    QProcess host;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("POSHOST_HOME"), QString::fromStdString(home.path()));
    env.insert(QStringLiteral("TMPDIR"), QString::fromStdString(home.path()));
    host.setProcessEnvironment(env);
    host.setProcessChannelMode(QProcess::ForwardedChannels);
    host.start(QStringLiteral(POSHOST_BINARY_DIR "/src/app/poshost"), {});
    ASSERT_TRUE(host.waitForStarted());
    const bool ended = test::waitUntil([&] { return host.state() == QProcess::NotRunning; }, 60000);
    if (!ended) host.kill();
    ASSERT_TRUE(ended) << "the page did not end the host";

    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open_v2(home.file("torvanel/Cookies").c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    std::vector<std::string> names;
    sqlite3_exec(
        db, "SELECT name FROM cookies ORDER BY name",
        [](void* out, int, char** values, char**) {
            static_cast<std::vector<std::string>*>(out)->push_back(values[0] ? values[0] : "");
            return 0;
        },
        &names, nullptr);
    sqlite3_close(db);
    EXPECT_EQ(names, std::vector<std::string>{"kept"});
}

TEST(BrowserSwitches, WebSecurityOffAndTheProxyAlwaysGiven)
{
    const QByteArray saved = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
    test::TempDir dir;
    platform::setAppFolder(dir.path());
    struct Case {
        const char* proxy;
        const char* expected;
    };
    const Case cases[] = {{nullptr, "--disable-web-security --proxy-server="},
                          {"127.0.0.1:3128", "--disable-web-security --proxy-server=127.0.0.1:3128"}};
    for (const Case& c : cases) {
        if (c.proxy) platform::IniFile(dir.file("pos.ini")).writeString(H("系统设置"), H("代理"), c.proxy);
        qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu");
        host::prepareBrowserSwitches();
        EXPECT_EQ(qgetenv("QTWEBENGINE_CHROMIUM_FLAGS"), QByteArray("--disable-gpu ") + c.expected);
    }
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", saved);
}

} // namespace
