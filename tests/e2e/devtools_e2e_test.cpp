// The developer-tools lock on the real main window, with a token-check service on loopback.
#include "e2e/host_fixture.h"
#include "host/commands/devtools_lock.h"
#include "support/http_client.h"
#include "support/http_server.h"

#include <QAction>
#include <QApplication>
#include <QTest>
#include <QWebEngineView>

using namespace poshost;
using poshost::test::HostFixture;
using poshost::test::httpReply;
using poshost::test::RecordingServer;

namespace {

// Points pos.ini's token-check address at a local recording server and replaces the lock's token
// prompt, so each test chooses the typed token and the service reply.
class DevtoolsE2eTest : public HostFixture {
protected:
    std::vector<std::array<std::string, 3>> posIniEntries() override
    {
        // An empty path gives the server's base address; the lock adds /token_check.php?token=...
        // to it.
        return {{"服务地址", "令牌校验", service.url(QString()).toStdString()}};
    }
    void SetUp() override
    {
        HostFixture::SetUp();
        // The lock belongs to the main window's commands, so the pointer stays valid as long as
        // the window exists.
        lock = &window->commands().devtoolsLock();
        ASSERT_NE(lock, nullptr);
        // std::nullopt stands for a cancelled prompt and an empty QString for a prompt with
        // nothing typed; asked counts the prompts.
        lock->askToken = [this]() -> std::optional<QString> {
            ++asked;
            return typed;
        };
    }
    // devTools() can be null until the tools have been opened.
    bool toolsOpen() const { return window->devTools() && window->devTools()->isVisible(); }

    // Each case changes this reply, and the server reads it when a request arrives.
    QByteArray answer = "code=0\r\n";
    RecordingServer service{[this](const test::HttpRequest&) { return httpReply("200 OK", answer); }};
    host::DevtoolsLock* lock = nullptr;
    std::optional<QString> typed;
    int asked = 0;
};

TEST_F(DevtoolsE2eTest, ShortcutAsksEveryTime)
{
    ASSERT_NE(lock->action(), nullptr);
    EXPECT_EQ(lock->action()->shortcut(), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_F12));
    EXPECT_EQ(lock->action()->text(), QStringLiteral("Console"));
    EXPECT_TRUE(lock->action()->isEnabled());

    // The key clicks reach the shortcut only while the main window is the active window.
    window->activateWindow();
    QApplication::setActiveWindow(window.get());
    typed = std::nullopt;
    for (int i = 1; i <= 2; ++i) {
        QTest::keyClick(window.get(), Qt::Key_F12, Qt::ControlModifier | Qt::ShiftModifier);
        // asked going up by one on each press shows that the token is not kept between presses.
        EXPECT_EQ(asked, i);
    }
    // Cancelled: nothing asked of the service, nothing shown.
    EXPECT_TRUE(service.requests.empty());
    EXPECT_TRUE(boxes.calls.empty());
    EXPECT_FALSE(toolsOpen());
}

TEST_F(DevtoolsE2eTest, OnlyAnAcceptedTokenOpensTheTools)
{
    struct Case {
        const char* name;
        std::optional<QString> token;
        QByteArray reply;
        QByteArray target; // the request the service receives; empty: none
        bool invalidBox;
    };
    // Judging by the cases, a reply is accepted only when it contains "code=1" followed by CRLF:
    // "code=0", or "code=1" without a line end, is refused, while "errcode=1\r\n" contains it and
    // is accepted. Blanks become %20, # becomes %23, % becomes %25, + becomes %2B and the Chinese
    // character becomes its code-page bytes, while & and = go out as typed.
    const std::vector<Case> cases = {
        {"cancel", std::nullopt, "code=1\r\n", "", false},
        {"nothing typed", QString(), "code=1\r\n", "", false},
        {"refused", QStringLiteral("abc"), "code=0\r\n", "/token_check.php?token=abc", true},
        {"no line end", QStringLiteral("abc"), "code=1", "/token_check.php?token=abc", true},
        {"blank and & sent as typed", QStringLiteral("a b&c=d"), "x=1\r\n", "/token_check.php?token=a%20b&c=d", true},
        {"# kept in the value", QStringLiteral("ab#cd"), "x=1\r\n", "/token_check.php?token=ab%23cd", true},
        {"escapes and code-page bytes", QStringLiteral("令%41+~"), "x=1\r\n", "/token_check.php?token=%C1%EE%2541%2B~",
         true},
        {"accepted inside a longer name", QStringLiteral("t1"), "errcode=1\r\ncode=0\r\n", "/token_check.php?token=t1",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        service.requests.clear();
        boxes.calls.clear();
        typed = c.token;
        answer = c.reply;
        lock->action()->trigger();
        // An empty target means the lock must not call the service, as happens when the prompt is
        // cancelled or nothing is typed.
        if (c.target.isEmpty()) {
            EXPECT_TRUE(service.requests.empty());
        } else {
            ASSERT_EQ(service.requests.size(), 1u);
            EXPECT_EQ(service.requests[0].method, "GET");
            EXPECT_EQ(service.requests[0].target, c.target);
        }
        if (c.invalidBox) {
            ASSERT_EQ(boxes.calls.size(), 1u);
            EXPECT_EQ(boxes.calls[0].text, QStringLiteral("无效Token"));
            EXPECT_EQ(boxes.calls[0].caption, QStringLiteral("系统提示"));
            EXPECT_EQ(boxes.calls[0].icon, boxes::BoxIcon::Information);
        } else {
            EXPECT_TRUE(boxes.calls.empty());
        }
        // Only the last case opens the tools, so every earlier case can check that they are still
        // closed.
        if (std::string(c.name) == "accepted inside a longer name") {
            EXPECT_TRUE(toolsOpen());
            EXPECT_EQ(window->devTools()->windowTitle(), QStringLiteral("DevTools"));
        } else {
            EXPECT_FALSE(toolsOpen());
        }
    }
}

// The service's address points where nobody listens, or is not configured at all.
class DevtoolsNoServiceTest : public DevtoolsE2eTest {
protected:
    // Each test gets a freshly chosen port where nothing listens, and NotConfigured gets no entry
    // at all.
    std::vector<std::array<std::string, 3>> posIniEntries() override
    {
        const int port = test::freePort();
        // The test name chooses the entries because SetUp reads them before the test body runs.
        if (std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) == "NotConfigured") return {};
        return {{"服务地址", "令牌校验", "http://127.0.0.1:" + std::to_string(port)}};
    }
};

// A service that cannot be reached counts as a refusal and shows the same box.
TEST_F(DevtoolsNoServiceTest, Unreachable)
{
    typed = QStringLiteral("abc");
    lock->action()->trigger();
    ASSERT_EQ(boxes.calls.size(), 1u);
    EXPECT_EQ(boxes.calls[0].text, QStringLiteral("无效Token"));
    EXPECT_FALSE(toolsOpen());
}

TEST_F(DevtoolsNoServiceTest, NotConfigured)
{
    typed = QStringLiteral("abc");
    lock->action()->trigger();
    ASSERT_EQ(boxes.calls.size(), 1u);
    EXPECT_EQ(boxes.calls[0].text, QStringLiteral("无效Token"));
    // The fixture's server still runs but is not in pos.ini, so it gets no request.
    EXPECT_TRUE(service.requests.empty());
    EXPECT_FALSE(toolsOpen());
}

} // namespace
