// Embedded programs and window messages without an X server (offscreen): nothing can be embedded or
// registered, and every command answers the way a failure goes instead of breaking the channel.
#include "e2e/host_fixture.h"
#include "host/commands/embedded_apps.h"

#include <csignal>
#include <unistd.h>

using namespace poshost;
using poshost::test::consoleMessage;
using poshost::test::HostFixture;

namespace {

class EmbeddedOffscreenTest : public HostFixture {
protected:
    void SetUp() override
    {
        HostFixture::SetUp();
        apps = &window->commands().embeddedApps();
        ASSERT_NE(apps, nullptr);
    }
    void TearDown() override
    {
        if (started > 0) ::kill(started, SIGKILL);
        HostFixture::TearDown();
    }
    std::string ask(std::vector<std::pair<std::string, std::string>> pairs)
    {
        eval("window.r = undefined; window.done = false; true");
        pairs.push_back({"variable", "r"});
        pairs.push_back({"return", "window.done = true;"});
        console(consoleMessage(pairs));
        EXPECT_TRUE(waitJs("window.done"));
        return eval("String(window.r)").toString().toStdString();
    }
    void send(const std::vector<std::pair<std::string, std::string>>& pairs)
    {
        console(consoleMessage(pairs));
        ask({{"cmd", "GetWindowMessageId"}});
    }

    host::EmbeddedApps* apps = nullptr;
    pid_t started = 0;
};

TEST_F(EmbeddedOffscreenTest, NothingIsEmbeddedOrRegistered)
{
    EXPECT_EQ(ask({{"cmd", "AppIn_Hand_Get"}}), "0");
    // The program starts, but no window can be found: "0" at once, and the process id is kept.
    EXPECT_EQ(ask({{"cmd", "AppIn_Create"}, {"AppPath", "/bin/sleep 30"}}), "0");
    started = static_cast<pid_t>(apps->embeddedAppPid());
    EXPECT_GT(started, 0);
    EXPECT_EQ(window->embeddedWindow(), 0u);
    EXPECT_EQ(ask({{"cmd", "AppIn_Hand_Get"}}), "0");

    EXPECT_EQ(ask({{"cmd", "RegisterWindowMessage"}, {"mes_id", "POS_SIGNAL"}, {"WndProc", "show([val])"}}), "0");
    EXPECT_EQ(ask({{"cmd", "GetWindowMessageId"}}), "0");
    EXPECT_EQ(apps->wndProcMessageId(), 0u);

    // A message number that is no whole number ends the command; the channel goes on.
    send({{"cmd", "SendWindowMessage"}, {"mes_id", "abc"}});
    EXPECT_EQ(eval("calls.length").toInt(), 0);
}

TEST_F(EmbeddedOffscreenTest, HeldWindowCommandsDoNotBreakWithoutAServer)
{
    // A window held from before: a launch answers "-1" even without "return", and starts nothing.
    window->setEmbeddedWindow(4242);
    eval("window.r2 = undefined; true");
    console(consoleMessage({{"cmd", "AppIn_Create"}, {"AppPath", "/bin/sleep 30"}, {"variable", "r2"}}));
    EXPECT_TRUE(waitJs("window.r2 === '-1'"));
    EXPECT_EQ(apps->embeddedAppPid(), 0u);

    send({{"cmd", "AppIn_WinSize_Set"}, {"x", "10"}, {"y", "20"}});
    send({{"cmd", "AppIn_WinMax_Set"}});
    EXPECT_EQ(window->embeddedWindow(), 4242u);
    send({{"cmd", "AppIn_Close"}});
    EXPECT_EQ(window->embeddedWindow(), 0u);
}

TEST_F(EmbeddedOffscreenTest, HideAndShowTheMainWindow)
{
    send({{"cmd", "隐藏窗口"}});
    EXPECT_FALSE(window->isVisible());
    send({{"cmd", "显示窗口"}});
    EXPECT_TRUE(window->isVisible());
}

TEST(EmbeddedNumbers, PageNumbersKeepTheirLow32Bits)
{
    struct Case {
        const char* text;
        std::optional<uint32_t> value;
    };
    const Case cases[] = {
        {"10", 10u},
        {"-1", 0xFFFFFFFFu},
        {"+7", 7u},
        {"  42", 42u},
        {"$1F", 31u},
        {"0x1f", 31u},
        {"0X10", 16u},
        {"4294967306", 10u},
        {"49152", 49152u},
        {"", std::nullopt},
        {"abc", std::nullopt},
        {"12 ", std::nullopt},
        {"1.5", std::nullopt},
        {"-", std::nullopt},
        {"$", std::nullopt},
        {"0x", std::nullopt},
        {"99999999999999999999999", std::nullopt},
        {"x1F", 31u},
        {" -X10", 0xFFFFFFF0u},
        {"x", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(host::wholeNumberLow32(c.text), c.value);
    }
}

} // namespace
