// The MQTT console commands against a real mosquitto broker: what the page functions are called with.
#include "host/commands/mqtt_bridge.h"
#include "host/page_scripts.h"
#include "host/recording_page_fixture.h"
#include "platform/codepage.h"
#include "support/mosquitto.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

using namespace poshost;
using namespace poshost::host;
using poshost::test::RecordingPage;
using poshost::test::waitUntil;

namespace {

// Builds the console message as one "key=value" line per pair, each ended by CR LF, in the order
// given; H turns keys and values into the host code page.
ConsoleRequest request(const std::vector<std::pair<std::string, std::string>>& pairs, PageScripts* page)
{
    ConsoleRequest r;
    for (const auto& [k, v] : pairs) r.message += H(k) + "=" + H(v) + "\r\n";
    r.page = page;
    return r;
}

} // namespace

TEST(MqttBridgeBroker, PageDrivesTheClientAndReceivesItsEvents)
{
    // Sets code page 936 before any H call so that the user name, password and expected scripts
    // all hold the same bytes.
    platform::setHostCodePage(936);
    test::Mosquitto broker("收银", H("密码")); // the password file holds the code-page bytes the page sends
    RecordingPage page;
    MqttBridge bridge(page);
    // The broker picks its own port, which the connect command takes as text.
    const std::string port = std::to_string(broker.port());
    // The reconnection after a refusal follows an idle second: here 200 ms.
    bridge.client()->setTimerLengths({200, 3000, 100});

    // The wrong password makes the broker refuse; with the short timers set above, the client
    // retries by itself and is refused again.
    bridge.connect(request({{"cmd", "连接MQTT"},
                            {"ClientID", "till-1"},
                            {"Host", "127.0.0.1"},
                            {"Port", port},
                            {"User", "收银"},
                            {"Pwd", "错误"},
                            {"CleanSession", "1"}},
                           &page));
    // Two scripts are needed: one for the first refusal and one for the refusal after the
    // automatic reconnection.
    ASSERT_TRUE(waitUntil([&] { return page.scripts.size() >= 2; }, 8000));
    EXPECT_EQ(page.scripts[0], page.scripts[1]) << "refused again after the automatic reconnection";
    // Either refusal reason is accepted, since both texts mean the credentials were not taken.
    EXPECT_TRUE(page.scripts[0] == H("MQTT_ConnAck(\"连接已拒绝，未授权\")") ||
                page.scripts[0] == H("MQTT_ConnAck(\"连接已拒绝，无效的用户名或密码\")"));

    page.scripts.clear();
    bridge.client()->setTimerLengths({});
    // The second connect reuses the client with the right password and keep-alive 0, which the
    // ping step below depends on.
    bridge.connect(request({{"cmd", "连接MQTT"},
                            {"ClientID", "till-1"},
                            {"Host", "127.0.0.1"},
                            {"Port", port},
                            {"User", "收银"},
                            {"Pwd", "密码"},
                            {"CleanSession", "1"},
                            {"keepAliveInterval", "0"}},
                           &page));
    ASSERT_TRUE(waitUntil([&] { return page.has(H("MQTT_ConnAck(\"连接已接受\")")); }));

    // Subscribing to "店/#" makes the broker deliver the later publish to "店/1" back to this same
    // client.
    bridge.subscribe(request({{"cmd", "订阅MQTT"}, {"Topic", "店/#"}}, &page));
    ASSERT_TRUE(waitUntil([&] { return page.has("MQTT_SubAck(1,0)"); }));

    // The "ClientID" key carries the topic for a publish; "#13#10" is plain text here and is not
    // turned into a line break.
    bridge.publish(request({{"cmd", "推送MQTT"}, {"Body", "价 \"9.5\" \\ 元#13#10"}, {"ClientID", "店/1"}}, &page));
    // In the page call each double quote and backslash of the body is escaped again, while
    // "#13#10" passes through unchanged.
    const std::string expected = H("MQTT_Publish(\"店/1\",\"价 \\\"9.5\\\" \\\\ 元#13#10\")");
    ASSERT_TRUE(waitUntil([&] { return page.has(expected); }));

    // Keep-alive 0: every heartbeat step sends PINGREQ at once.
    bridge.ping(request({{"cmd", "发送心跳MQTT"}}, &page));
    ASSERT_TRUE(waitUntil([&] { return page.has("MQTT_Ping()"); }));

    // The unsubscribe acknowledgement is expected with 2 as its first argument, after the
    // subscribe's 1.
    bridge.unsubscribe(request({{"cmd", "取消订阅MQTT"}, {"Topic", "店/#"}}, &page));
    ASSERT_TRUE(waitUntil([&] { return page.has("MQTT_UnSubAck(2,0)"); }));
}
