// The MQTT console commands and the page calls built from the client's events, with a page that
// records the scripts it is given.
#include "host/commands/mqtt_bridge.h"
#include "host/page_scripts.h"
#include "host/recording_page_fixture.h"
#include "platform/codepage.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

using namespace poshost;
using namespace poshost::host;
using poshost::test::RecordingPage;

namespace {

// Builds the console message as "key=value" lines ended by CR LF, in host code page bytes, in the
// given order.
ConsoleRequest request(const std::vector<std::pair<std::string, std::string>>& pairs, PageScripts* page)
{
    ConsoleRequest r;
    for (const auto& [k, v] : pairs) r.message += H(k) + "=" + H(v) + "\r\n";
    r.page = page;
    return r;
}

} // namespace

// Members are initialised in declaration order, so the page exists before the bridge that writes
// to it, and c is bound to the bridge's client only after the bridge is built.
class MqttBridgeTest : public ::testing::Test {
protected:
    // Code page 936 is set before each test because H and the client's text conversions depend on
    // it.
    void SetUp() override { platform::setHostCodePage(936); }
    // Every MQTT command answers through direct scripts, so each test also checks that no page
    // variable was filled.
    void TearDown() override { EXPECT_TRUE(page.answers.empty()) << "the MQTT commands fill no page variable"; }
    RecordingPage page;
    MqttBridge bridge{page};
    mqtt::MqttClient& c = *bridge.client();
};

TEST_F(MqttBridgeTest, ClientStartsOffWithDefaults)
{
    EXPECT_FALSE(c.Active());
    EXPECT_EQ(c.ClientID(), "ShowTestID");
    EXPECT_EQ(c.Port(), 1883);
    // Commands before the first connect queue their packets; the heartbeat only counts.
    bridge.publish(request({{"cmd", "推送MQTT"}, {"ClientID", "shop/1"}, {"Body", "hello"}}, &page));
    bridge.subscribe(request({{"cmd", "订阅MQTT"}, {"Topic", "a/#"}}, &page));
    bridge.ping(request({{"cmd", "发送心跳MQTT"}}, &page));
    // The publish and the subscribe each queue one packet while the client is inactive; the
    // heartbeat adds no packet and leaves the idle count at 0.
    EXPECT_EQ(c.queuedPackets(), 2u);
    EXPECT_EQ(c.idleCount(), 0);
    EXPECT_TRUE(page.scripts.empty());
}

TEST_F(MqttBridgeTest, ConnectReadsItsKeys)
{
    // The cases show the rules: CleanSession is true only for "1" ("true" gives false); an
    // unreadable keep-alive falls back to 60; 99999 is clamped to 65535; a leading blank is
    // allowed but a trailing one makes the value unreadable.
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> keys;
        bool clean;
        int keepAlive;
    } cases[] = {
        {"clean 1, keep-alive 30", {{"CleanSession", "1"}, {"keepAliveInterval", "30"}}, true, 30},
        {"clean true", {{"CleanSession", "true"}}, false, 60},
        {"clean 0, keep-alive abc", {{"CleanSession", "0"}, {"keepAliveInterval", "abc"}}, false, 60},
        {"no clean line, keep-alive 0", {{"keepAliveInterval", "0"}}, false, 0},
        {"keep-alive too big", {{"keepAliveInterval", "99999"}}, false, 65535},
        // Leading blanks, and hexadecimal after "$", "x" or "0x".
        {"keep-alive with a blank", {{"keepAliveInterval", " 30"}}, false, 30},
        {"keep-alive $1E", {{"keepAliveInterval", "$1E"}}, false, 30},
        {"keep-alive 0x1E", {{"keepAliveInterval", "0x1E"}}, false, 30},
        {"keep-alive x1E", {{"keepAliveInterval", "x1E"}}, false, 30},
        {"keep-alive 30 and a blank", {{"keepAliveInterval", "30 "}}, false, 60},
    };
    // All cases run on the same bridge, so each connect must set every value again rather than
    // keep the previous case's.
    for (auto& k : cases) {
        SCOPED_TRACE(k.name);
        auto keys = k.keys;
        // The fixed keys go in front of each case's own keys, so the order of the message matches
        // a real connect command.
        keys.insert(keys.begin(), {{"cmd", "连接MQTT"},
                                   {"ClientID", "收银1"},
                                   {"Host", "127.0.0.1"},
                                   {"Port", "1"},
                                   {"User", "u"},
                                   {"Pwd", "密码"}});
        bridge.connect(request(keys, &page));
        EXPECT_EQ(c.ClientID(), "收银1"); // UTF-8 in the client
        EXPECT_EQ(c.Host(), "127.0.0.1");
        EXPECT_EQ(c.Port(), 1);
        EXPECT_EQ(c.User(), "u");
        EXPECT_EQ(c.Pwd(), H("密码")); // sent in the host code page as given
        EXPECT_EQ(c.CleanSession(), k.clean);
        EXPECT_EQ(c.KeepAliveInterval(), k.keepAlive);
        EXPECT_FALSE(c.Active()); // nothing listens on port 1
    }
}

TEST_F(MqttBridgeTest, PortThatIsNoNumberFailsAfterTheFirstThreeSettings)
{
    // This first connect sets the values that the failing connects below must leave alone.
    bridge.connect(request(
        {{"ClientID", "old"}, {"Host", "127.0.0.1"}, {"Port", "1"}, {"User", "old-user"}, {"keepAliveInterval", "30"}},
        &page));
    for (const char* port : {"abc", "", "12x", "1.5"}) {
        SCOPED_TRACE(port);
        // The settings are read in message order: CleanSession, ClientID and Host are stored
        // before the port fails, so User and keep-alive keep their old values.
        EXPECT_THROW(
            bridge.connect(request(
                {{"CleanSession", "1"}, {"ClientID", "new"}, {"Host", "h"}, {"Port", port}, {"User", "new-user"}},
                &page)),
            std::invalid_argument);
        EXPECT_TRUE(c.CleanSession());
        EXPECT_EQ(c.ClientID(), "new");
        EXPECT_EQ(c.Host(), "h");
        EXPECT_EQ(c.Port(), 1);
        EXPECT_EQ(c.User(), "old-user");
        EXPECT_EQ(c.KeepAliveInterval(), 30);
        EXPECT_FALSE(c.Active());
    }
}

TEST_F(MqttBridgeTest, EventsBecomePageCalls)
{
    // Calling ConnectMQTT directly attaches the page calls without the console message; port 1 has
    // no listener, so only the hand-fired events below reach the page.
    bridge.ConnectMQTT("id", "127.0.0.1", "1", "", "", true, 60); // attaches the page calls
    c.OnConnAck("连接已拒绝，无效的用户名或密码");
    c.OnConnAck("");
    c.OnSubAckEvent(3, 0);
    c.OnSubAckEvent(65534, 128);
    c.OnUnSubAckEvent(2, 0);
    // Quotes, backslash, CR and LF in the body all become escape sequences in the published text.
    c.OnPublish("shop/1", "say \"hi\" \\ ok\r\nnext");
    c.OnPublish("中", "");
    // The character is replaced by "?" when the body is converted to the host code page.
    c.OnPublish("t", "\xF0\x9F\x98\x80"); // a character the code page lacks
    c.OnPingRespEvent();
    std::vector<std::string> expected = {
        H("MQTT_ConnAck(\"连接已拒绝，无效的用户名或密码\")"),
        "MQTT_ConnAck(\"\")",
        "MQTT_SubAck(3,0)",
        "MQTT_SubAck(65534,128)",
        "MQTT_UnSubAck(2,0)",
        "MQTT_Publish(\"shop/1\",\"say \\\"hi\\\" \\\\ ok\\r\\nnext\")",
        H("MQTT_Publish(\"中\",\"\")"),
        "MQTT_Publish(\"t\",\"?\")",
        "MQTT_Ping()",
    };
    EXPECT_EQ(page.scripts, expected);
}

// The 70000-character body is accepted, while a topic of that length, whether subscribed to or
// published to, throws length_error.
TEST_F(MqttBridgeTest, TooLongTextFailsTheCommand)
{
    std::string body(70000, 'x');
    EXPECT_NO_THROW(bridge.publish(request({{"ClientID", "t"}, {"Body", body}}, &page)));
    EXPECT_THROW(bridge.subscribe(request({{"Topic", std::string(70000, 't')}}, &page)), std::length_error);
    EXPECT_THROW(bridge.publish(request({{"ClientID", std::string(70000, 't')}}, &page)), std::length_error);
}

// strToInt takes an optional sign, leading blanks and hexadecimal prefixes, and throws
// invalid_argument for trailing blanks, empty text, bare prefixes, decimals, non-digits and values
// beyond int.
TEST(MqttBridgeNumbers, StrToInt)
{
    EXPECT_EQ(strToInt("1883"), 1883);
    EXPECT_EQ(strToInt("-5"), -5);
    EXPECT_EQ(strToInt("+7"), 7);
    // Leading blanks, and hexadecimal after "$", "x" or "0x", as the class library reads them.
    EXPECT_EQ(strToInt(" 1"), 1);
    EXPECT_EQ(strToInt("0x10"), 16);
    // "$75B" is read as hexadecimal: 7·256 + 5·16 + 11 = 1883, the same as the decimal case above.
    EXPECT_EQ(strToInt("$75B"), 1883);
    EXPECT_EQ(strToInt("x75b"), 1883);
    for (const char* bad : {"", "1 ", "abc", "99999999999", "-", "$", "0x", "1.5"})
        EXPECT_THROW(strToInt(bad), std::invalid_argument) << bad;
}

// Each case resets the port to 0 first, so reading 1 afterwards proves that this connect parsed
// the text.
TEST_F(MqttBridgeTest, PortIsReadAsTheClassLibraryReadsWholeNumbers)
{
    for (const char* port : {" 1", "$1", "0x1", "X1", "+1"}) {
        SCOPED_TRACE(port);
        c.SetPort(0);
        EXPECT_NO_THROW(bridge.connect(request({{"Host", "127.0.0.1"}, {"Port", port}}, &page)));
        EXPECT_EQ(c.Port(), 1);
    }
}
