// The HTTP forwarder started by the page's "启动服务器", with a caller and an upstream on loopback.
#include "e2e/host_fixture.h"
#include "host/commands/forwarder.h"
#include "support/http_client.h"
#include "support/http_server.h"

#include <QTcpServer>
#include <nlohmann/json.hpp>

using namespace poshost;
using poshost::test::HostFixture;
using poshost::test::httpReply;
using poshost::test::RecordingServer;

namespace {

// Each test has its own upstream recording server, and the host's forwarder reads its route from
// the fixture's ini entries.
class ForwarderE2eTest : public HostFixture {
protected:
    // The first test expects the forwarder's route to start as this base URL with "/mst/api.php"
    // appended, before any start command.
    std::vector<std::array<std::string, 3>> posIniEntries() override
    {
        return {{"服务地址", "转发接口", upstream.url(QString()).toStdString()}};
    }
    void SetUp() override
    {
        HostFixture::SetUp();
        forwarder = &window->commands().forwarder();
        ASSERT_NE(forwarder, nullptr);
        // The receive scripts call got with the filled-in [return] and [val], so every script run
        // leaves one [reply, value] pair in calls.
        eval(QStringLiteral("window.got = function(r, v) { calls.push([r, v]); }; true"));
    }
    void command(const nlohmann::ordered_json& object) { alert("cmd_body=" + object.dump()); }
    // "cmd" is put first and the given keys follow in their order; an empty object sends the bare
    // command, which is how a start without a port is tested.
    void start(const nlohmann::ordered_json& keys)
    {
        nlohmann::ordered_json object{{"cmd", "启动服务器"}};
        for (auto& [k, v] : keys.items()) object[k] = v;
        command(object);
    }

    // The non-ASCII character makes the reply's UTF-8 bytes show up in its percent-encoded form on
    // the page.
    QByteArray upstreamReply = R"({"code":1,"msg":"好"})";
    // Every request gets "200 OK" with whatever upstreamReply holds when it arrives, and is
    // recorded for the checks.
    RecordingServer upstream{[this](const test::HttpRequest&) { return httpReply("200 OK", upstreamReply); }};
    host::Forwarder* forwarder = nullptr;
};

TEST_F(ForwarderE2eTest, RequestIsForwardedAndThePageIsTold)
{
    EXPECT_EQ(forwarder->route().apiUrl, upstream.url(QStringLiteral("/mst/api.php")).toStdString());
    EXPECT_FALSE(forwarder->isListening());

    const int port = test::freePort();
    start({{"回传URL", upstream.url(QStringLiteral("/api")).toStdString()},
           {"接收事件", "got('[return]','[val]')"},
           {"操作类型", "sale"},
           {"端口", std::to_string(port)}});
    ASSERT_TRUE(forwarder->isListening());
    EXPECT_TRUE(boxes.calls.empty());

    // The caller's body "a b中" arrives percent-encoded; the forwarded body must re-encode the
    // space as "+" and append cmd_type=sale from 操作类型.
    const test::HttpAnswer a = test::httpGet(port, "/anything?body=a%20b%E4%B8%AD&x=1");
    ASSERT_TRUE(a.complete);
    EXPECT_EQ(a.body, upstreamReply);
    ASSERT_EQ(upstream.requests.size(), 1u);
    // The upstream is asked at the path of 回传URL, not at the caller's path "/anything".
    EXPECT_EQ(upstream.requests[0].target, "/api");
    EXPECT_EQ(upstream.requests[0].body, "body=a+b%E4%B8%AD&x=1&cmd_type=sale");

    ASSERT_TRUE(waitJs(QStringLiteral("calls.length == 1")));
    EXPECT_EQ(eval(QStringLiteral("calls[0][0]")).toString(),
              QStringLiteral("%7B%22code%22%3A1%2C%22msg%22%3A%22%E5%A5%BD%22%7D"));
    // [val] is the posted body "a+b%E4%B8%AD" encoded once more: "+" becomes %2B and each "%"
    // becomes %25.
    EXPECT_EQ(eval(QStringLiteral("calls[0][1]")).toString(), QStringLiteral("a%2Bb%25E4%25B8%25AD"));
    // Decoded by the page: the reply as sent, and the body as it was posted.
    EXPECT_EQ(eval(QStringLiteral("decodeURIComponent(calls[0][0])")).toString(), QString::fromUtf8(upstreamReply));
    EXPECT_EQ(eval(QStringLiteral("decodeURIComponent(calls[0][1])")).toString(), QStringLiteral("a+b%E4%B8%AD"));

    // A request without body is answered locally; the page hears nothing of it.
    EXPECT_EQ(test::httpGet(port, "/?x=1").body, QByteArray("缺少body"));
    // settle lets any pending page script run, so the count below would catch a late call.
    settle();
    EXPECT_EQ(eval(QStringLiteral("calls.length")).toInt(), 1);
    EXPECT_EQ(upstream.requests.size(), 1u);
}

TEST_F(ForwarderE2eTest, SecondStartMovesThePortAndReplacesTheSettings)
{
    const int first = test::freePort();
    start({{"回传URL", upstream.url().toStdString()},
           {"接收事件", "got('[return]','1')"},
           {"端口", std::to_string(first)}});
    ASSERT_EQ(forwarder->port(), first);
    const int second = test::freePort();
    // The second start gives no 接收事件 or 操作类型, and the checks below show both are cleared rather
    // than kept.
    start({{"回传URL", upstream.url().toStdString()}, {"端口", std::to_string(second)}});
    EXPECT_EQ(forwarder->port(), second);
    EXPECT_EQ(forwarder->route().receiveScript, "");
    EXPECT_EQ(forwarder->route().cmdType, "");
    EXPECT_FALSE(test::httpGet(first, "/?body=1").complete);
    EXPECT_EQ(test::httpGet(second, "/?body=1&cmd_type=x").body, upstreamReply);
    // With no 操作类型 set, the caller's own cmd_type=x is not passed on either.
    EXPECT_EQ(upstream.requests.back().body, "body=1");
    settle();
    EXPECT_EQ(eval(QStringLiteral("calls.length")).toInt(), 0);
}

TEST_F(ForwarderE2eTest, PortInUseShowsTheBoxCaptionedWithTheTitle)
{
    // The title set here becomes the caption of the failure box.
    command({{"cmd", "初始化"}, {"标题", "前台收银"}});
    QTcpServer squatter;
    // The squatter holds the port, so the forwarder's listen on it must fail.
    ASSERT_TRUE(squatter.listen(QHostAddress::LocalHost, quint16(test::freePort())));
    start({{"回传URL", "http://127.0.0.1:1/x"},
           {"接收事件", "s"},
           {"操作类型", "t"},
           {"端口", std::to_string(squatter.serverPort())}});
    ASSERT_EQ(boxes.calls.size(), 1u);
    EXPECT_EQ(boxes.calls[0].text, QStringLiteral("端口开启失败，端口可能正在使用"));
    EXPECT_EQ(boxes.calls[0].caption, QStringLiteral("前台收银"));
    EXPECT_EQ(boxes.calls[0].icon, boxes::BoxIcon::Information);
    EXPECT_FALSE(forwarder->isListening());
    // The settings were taken before the start failed.
    EXPECT_EQ(forwarder->route().apiUrl, "http://127.0.0.1:1/x");
    EXPECT_EQ(forwarder->route().receiveScript, "s");
    EXPECT_EQ(forwarder->route().cmdType, "t");
    settle();
    EXPECT_EQ(eval(QStringLiteral("calls.length")).toInt(), 0);
}

TEST_F(ForwarderE2eTest, PortThatIsNoStringStopsTheServerAndFails)
{
    const int port = test::freePort();
    start({{"端口", std::to_string(port)}});
    ASSERT_TRUE(forwarder->isListening());
    // The same port given as a JSON number rather than a string stops the running listener and
    // shows the same failure box.
    start({{"端口", port}});
    EXPECT_FALSE(forwarder->isListening());
    ASSERT_EQ(boxes.calls.size(), 1u);
    EXPECT_EQ(boxes.calls[0].text, QStringLiteral("端口开启失败，端口可能正在使用"));
}

TEST_F(ForwarderE2eTest, WithoutPortListensOn8000)
{
    {
        QTcpServer probe;
        if (!probe.listen(QHostAddress::LocalHost, 8000)) GTEST_SKIP() << "port 8000 is taken on this machine";
    }
    // Both a missing port and one that is no whole number, such as "80x", fall back to 8000.
    for (const char* port : {"", "80x"}) {
        if (*port)
            start({{"端口", port}});
        else
            start(nlohmann::ordered_json::object());
        if (!boxes.calls.empty()) GTEST_SKIP() << "port 8000 was taken meanwhile";
        EXPECT_EQ(forwarder->port(), 8000);
    }
    // Moving the listener to a free port closes 8000 again, as the second-start test shows for an
    // old port.
    start({{"端口", std::to_string(test::freePort())}});
}

} // namespace
