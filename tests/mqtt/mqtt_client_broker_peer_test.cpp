// The client against a real mosquitto broker on a free loopback port. Where a test waits for idle
// seconds or reconnections, the client's timers are shortened.
#include "mqtt_fixture.h"

#include "host/main_thread_runner.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <QProcess>
#include <QThread>

using namespace poshost::mqtt;
using namespace poshost::mqtt::test;
using poshost::host::QtMainThreadRunner;
using poshost::test::waitUntil;
using std::chrono::milliseconds;

namespace {

// Idle seconds of 400 ms, the wait before reconnecting 20 ms.
constexpr Session::TimerLengths kShortSeconds{400, 3000, 20};

struct Client {
    explicit Client(int port, const std::string& id, int keepAlive = 60, Session::TimerLengths lengths = {})
        : c(std::make_unique<QtMainThreadRunner>())
    {
        c.SetPort(port);
        c.SetClientID(id);
        c.SetKeepAliveInterval(keepAlive);
        c.setTimerLengths(lengths);
        rec.attach(c);
    }
    bool connect()
    {
        c.SetActive(true);
        return waitUntil([&] { return rec.count("connack:连接已接受") >= 1; });
    }
    MqttClient c;
    Recorder rec;
};

} // namespace

TEST(MqttBroker, SubscribePublishReceiveRoundTrip)
{
    Mosquitto broker;
    Client a(broker.port(), "client-a");
    Client b(broker.port(), "client-b");
    ASSERT_TRUE(a.connect());
    ASSERT_TRUE(b.connect());
    a.c.MQTTSubscribe("shop/中文/#");
    ASSERT_TRUE(waitUntil([&] { return a.rec.count("suback:") == 1; }));
    EXPECT_EQ(a.rec.texts().back(), "suback:1,0");

    const std::string payload = "价格 \"12.50\" \\ 元\r\n";
    b.c.MQTTPublish("shop/中文/1", payload);
    b.c.MQTTPublish("shop/中文/2", "");
    ASSERT_TRUE(waitUntil([&] { return a.rec.count("publish:") == 2; }));
    EXPECT_EQ(a.rec.texts()[2], "publish:shop/中文/1|" + payload);
    EXPECT_EQ(a.rec.texts()[3], "publish:shop/中文/2|");
    for (const auto& e : a.rec.events) EXPECT_TRUE(e.onMainThread);

    // A message from another client program reaches the subscription too.
    QProcess pub;
    pub.start("mosquitto_pub",
              {"-h", "127.0.0.1", "-p", QString::number(broker.port()), "-t", "shop/中文/3", "-m", "外部"});
    ASSERT_TRUE(pub.waitForFinished(10000));
    ASSERT_TRUE(waitUntil([&] { return a.rec.count("publish:") == 3; }));
    EXPECT_EQ(a.rec.texts().back(), "publish:shop/中文/3|外部");

    a.c.MQTTUnsubscribe("shop/中文/#");
    ASSERT_TRUE(waitUntil([&] { return a.rec.count("unsuback:") == 1; }));
    EXPECT_EQ(a.rec.texts().back(), "unsuback:2,0");
    // The broker keeps the order of one client's messages: a marker published after the message to the
    // dropped subscription arrives after it would have.
    a.c.MQTTSubscribe("mark");
    ASSERT_TRUE(waitUntil([&] { return a.rec.count("suback:3,0") == 1; }));
    b.c.MQTTPublish("shop/中文/1", "after");
    b.c.MQTTPublish("mark", "");
    ASSERT_TRUE(waitUntil([&] { return a.rec.count("publish:mark|") == 1; }));
    EXPECT_EQ(a.rec.count("publish:"), 4u);
}

TEST(MqttBroker, PacketsQueuedBeforeConnectingGoOutInOrder)
{
    Mosquitto broker;
    Client a(broker.port(), "queue-a");
    a.c.MQTTSubscribe("q");
    for (int i = 0; i < 20; ++i) a.c.MQTTPublish("q", std::to_string(i));
    ASSERT_TRUE(a.connect());
    ASSERT_TRUE(waitUntil([&] { return a.rec.count("publish:") == 20; }));
    std::vector<std::string> expected{"connack:连接已接受", "suback:1,0"};
    for (int i = 0; i < 20; ++i) expected.push_back("publish:q|" + std::to_string(i));
    EXPECT_EQ(a.rec.texts(), expected);
}

TEST(MqttBroker, RefusedLoginIsReportedAgainAfterEachReconnection)
{
    Mosquitto broker("till", "秘密");
    Client a(broker.port(), "login", 60, kShortSeconds);
    a.c.SetUser("till");
    a.c.SetPwd("wrong");
    a.c.SetActive(true);
    ASSERT_TRUE(waitUntil([&] { return a.rec.count("connack:") >= 3; }, 8000));
    auto texts = a.rec.texts();
    EXPECT_EQ(texts[0], texts[1]);
    EXPECT_EQ(texts[0], texts[2]);
    EXPECT_TRUE(texts[0] == "connack:连接已拒绝，未授权" || texts[0] == "connack:连接已拒绝，无效的用户名或密码")
        << texts[0];
    // Each refusal is followed by an idle second and the reconnection wait before the next attempt.
    auto gap = a.rec.events[2].at - a.rec.events[1].at;
    EXPECT_GE(gap, milliseconds(kShortSeconds.idleSecondMs - 100));
    EXPECT_LT(gap, milliseconds(kShortSeconds.idleSecondMs + kShortSeconds.reconnectMs + 900));

    // The right password (bytes as given: here the UTF-8 the password file holds) is accepted.
    Client b(broker.port(), "login-b");
    b.c.SetUser("till");
    b.c.SetPwd("秘密");
    ASSERT_TRUE(b.connect());
}

TEST(MqttBroker, ReconnectsByItselfAfterTheBrokerRestarts)
{
    Mosquitto broker;
    Client a(broker.port(), "restart", 60, kShortSeconds);
    ASSERT_TRUE(a.connect());
    broker.stop();
    ASSERT_TRUE(waitUntil([&] { return !a.c.Active(); }, 5000));
    a.c.MQTTPublish("r", "while down"); // queued until the next acceptance
    // The rest of the idle second in which the connection ended, then refused attempts while the broker
    // is down, one after every reconnection wait.
    QThread::msleep(static_cast<unsigned long>(kShortSeconds.idleSecondMs + 5 * kShortSeconds.reconnectMs));
    broker.start();
    ASSERT_TRUE(waitUntil([&] { return a.rec.count("connack:连接已接受") == 2; }, 10000));
    EXPECT_TRUE(a.c.Active());
    EXPECT_TRUE(waitUntil([&] { return a.c.queuedPackets() == 0; }));
}

TEST(MqttBroker, KeepAlivePingsFollowTheIdleCount)
{
    Mosquitto broker;
    // First PINGREQ at idle count 2: three idle seconds after a packet, and again three after the answer.
    Client a(broker.port(), "keepalive", 7, kShortSeconds);
    ASSERT_TRUE(a.connect());
    auto acceptedAt = a.rec.events[0].at;
    ASSERT_TRUE(waitUntil([&] { return a.rec.count("ping") == 2; }, 10000));
    auto first = a.rec.events[1].at - acceptedAt;
    auto second = a.rec.events[2].at - a.rec.events[1].at;
    const milliseconds idleSecond(kShortSeconds.idleSecondMs);
    EXPECT_GE(first, idleSecond * 5 / 2);
    EXPECT_LT(first, idleSecond * 4);
    EXPECT_GE(second, idleSecond * 5 / 2);
    EXPECT_LT(second, idleSecond * 4);
    EXPECT_EQ(broker.port(), a.c.Port());
}
