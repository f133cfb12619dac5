// The start of the main window: cover, network hint, developer tools in debug mode, browser switches,
// and the cookie store the host leaves behind.
#include "e2e/host_fixture.h"
#include "platform/codepage.h"
#include "platform/folders.h"
#include "platform/ini_file.h"
#include "support/http_server.h"

#include <QLabel>
#include <QProcess>
#include <QTimer>
#include <QWebEngineView>

#include <sqlite3.h>

#include <optional>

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

// What the host says on stderr at start, run as a user runs it: the app folder, whether pos.ini was
// found, the code page and the start address in one line; a second line for each thing that keeps the
// page from loading. No secret is ever in them.
TEST(StartLog, OneLineNamesTheSetUpAndEachFaultOneMore)
{
    const std::string refused = "http://127.0.0.1:" + std::to_string(test::freePort()) + "/";
    const std::string secret = H("[服务地址]\r\n市场签名=s3cret\r\n");
    struct Case {
        const char* what;
        std::optional<std::string> posIni; // bytes; none: no file
        const char* codePage;              // POSHOST_CODEPAGE, or null
        std::vector<std::string> lines;    // "@" stands for the app folder
    };
    const std::string noPage = "poshost: start: no page is requested: the start address needs a scheme and host, "
                               "e.g. https://pos.example.com/ (pos.ini 系统设置/url or 服务地址/登录页)";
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
        {"user and password in the address",
         H("[系统设置]\r\nurl=" + std::string(refused).insert(7, "till:pw@") + "\r\n") + secret,
         nullptr,
         {"poshost: start: app folder @; pos.ini found; code page 936; start address " + refused,
          "poshost: page: cannot load " + refused + ": net::ERR_CONNECTION_REFUSED"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::TempDir home;
        if (c.posIni) test::writeFile(home.file("pos.ini"), *c.posIni);
        QProcess host;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("POSHOST_HOME"), QString::fromStdString(home.path()));
        env.insert(QStringLiteral("TMPDIR"), QString::fromStdString(home.path()));
        env.remove(QStringLiteral("POSHOST_CODEPAGE"));
        if (c.codePage) env.insert(QStringLiteral("POSHOST_CODEPAGE"), QString::fromLatin1(c.codePage));
        host.setProcessEnvironment(env);
        host.start(QStringLiteral(POSHOST_BINARY_DIR "/src/app/poshost"), {});
        ASSERT_TRUE(host.waitForStarted());
        std::vector<std::string> lines;
        QByteArray pending;
        auto read = [&] {
            pending += host.readAllStandardError();
            for (qsizetype nl; (nl = pending.indexOf('\n')) >= 0; pending.remove(0, nl + 1)) {
                const std::string line = pending.left(nl).toStdString();
                if (line.rfind("poshost: ", 0) == 0) lines.push_back(line);
            }
            return lines.size() >= c.lines.size();
        };
        test::waitUntil(read, 30000);
        // Lines that should not come have a moment to come.
        test::waitUntil([&] { return read() && lines.size() > c.lines.size(); }, 1000);
        host.kill();
        host.waitForFinished();
        std::vector<std::string> expected = c.lines;
        for (std::string& e : expected)
            if (const size_t at = e.find('@'); at != std::string::npos && e.rfind("poshost: start: app", 0) == 0)
                e.replace(at, 1, home.path());
        EXPECT_EQ(lines, expected);
    }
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
