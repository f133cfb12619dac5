// The MQTT bridge through the real browser and a real broker: the page connects, subscribes and
// publishes with console commands and receives the broker's answers as calls of its functions.
#include "e2e/host_fixture.h"
#include "mqtt/mqtt_fixture.h"
#include "support/test_support.h"

#include <QProcess>

using namespace poshost;
using poshost::test::consoleMessage;
using poshost::test::HostFixture;

namespace {

class MqttBridgeE2eTest : public HostFixture {
protected:
    void SetUp() override
    {
        HostFixture::SetUp();
        broker.start();
        eval(QStringLiteral(
            "window.ev = [];"
            "window.MQTT_ConnAck = function(t){ ev.push('connack:' + t); };"
            "window.MQTT_SubAck = function(id, q){ ev.push('suback:' + id + ',' + q); };"
            "window.MQTT_UnSubAck = function(id, q){ ev.push('unsuback:' + id + ',' + q); };"
            "window.MQTT_Publish = function(topic, body){ ev.push('publish:' + topic + '|' + body); };"
            "window.MQTT_Ping = function(){ ev.push('ping'); }; true"));
    }
    mqtt::test::Mosquitto broker;
};

TEST_F(MqttBridgeE2eTest, PageTalksToTheBrokerAndHearsBack)
{
    console(consoleMessage({{"cmd", "连接MQTT"},
                            {"Host", "127.0.0.1"},
                            {"Port", std::to_string(broker.port())},
                            {"ClientID", "till-7"},
                            {"keepAliveInterval", "5"},
                            {"CleanSession", "1"}}));
    ASSERT_TRUE(waitJs(QStringLiteral("ev.some(function(e){return e.indexOf('connack:')===0;})"), 15000));
    console(consoleMessage({{"cmd", "订阅MQTT"}, {"Topic", "shop/收银"}}));
    ASSERT_TRUE(waitJs(QStringLiteral("ev.some(function(e){return e.indexOf('suback:')===0;})"), 15000));

    // Another client of the broker publishes a Chinese payload with quotes and a backslash.
    const QString payload = QStringLiteral("价格 \"12.5\" \\ 元'");
    QProcess pub;
    pub.start(QStringLiteral("mosquitto_pub"), {QStringLiteral("-h"), QStringLiteral("127.0.0.1"), QStringLiteral("-p"),
                                              QString::number(broker.port()), QStringLiteral("-t"),
                                              QStringLiteral("shop/收银"), QStringLiteral("-m"), payload});
    ASSERT_TRUE(pub.waitForFinished(10000));
    ASSERT_TRUE(waitJs(QStringLiteral("ev.some(function(e){return e.indexOf('publish:')===0;})"), 15000));
    const QVariant got = eval(QStringLiteral("ev.filter(function(e){return e.indexOf('publish:')===0;})[0]"));
    EXPECT_EQ(got.toString(), QStringLiteral("publish:shop/收银|") + payload);

    // The page's own publish goes to the topic named by "ClientID" and comes back through the subscription.
    console(consoleMessage({{"cmd", "推送MQTT"}, {"ClientID", "shop/收银"}, {"Body", "回声"}}));
    ASSERT_TRUE(waitJs(QStringLiteral("ev.indexOf('publish:shop/收银|回声') >= 0"), 15000));

    // With a keep-alive of 5 s the idle count has reached the threshold: the ping goes out at once.
    console(consoleMessage({{"cmd", "发送心跳MQTT"}}));
    ASSERT_TRUE(waitJs(QStringLiteral("ev.indexOf('ping') >= 0"), 15000));
    console(consoleMessage({{"cmd", "取消订阅MQTT"}, {"Topic", "shop/收银"}}));
    ASSERT_TRUE(waitJs(QStringLiteral("ev.some(function(e){return e.indexOf('unsuback:')===0;})"), 15000));
}

TEST_F(MqttBridgeE2eTest, PublishStormLeavesThePageAnswering)
{
    // A page that takes about 1 ms per message, far slower than the broker delivers. At its 200th message
    // it sends a console command and notes how many messages it has handled when the answer runs.
    eval(QStringLiteral(
        "window.got = 0; window.sentAt = -1; window.answeredAt = -1;"
        "window.MQTT_Publish = function(topic, body){"
        "  var until = performance.now() + 1; while (performance.now() < until) {}"
        "  got++;"
        "  if (got === 200) { sentAt = got; console.log('cmd=chdir\\r\\nreturn=answeredAt = got\\r\\n'); }"
        "}; true"));
    console(consoleMessage({{"cmd", "连接MQTT"}, {"Host", "127.0.0.1"}, {"Port", std::to_string(broker.port())},
                            {"ClientID", "till-storm"}, {"CleanSession", "1"}}));
    ASSERT_TRUE(waitJs(QStringLiteral("ev.indexOf('connack:连接已接受') >= 0"), 15000));
    console(consoleMessage({{"cmd", "订阅MQTT"}, {"Topic", "storm"}}));
    ASSERT_TRUE(waitJs(QStringLiteral("ev.some(function(e){return e.indexOf('suback:')===0;})"), 15000));

    const int messages = 4000;
    std::string lines;
    for (int i = 0; i < messages; ++i) lines += "message " + std::to_string(i) + "\n";
    test::writeFile(appFile("storm.txt"), lines);
    QProcess pub;
    pub.setStandardInputFile(QString::fromStdString(appFile("storm.txt")));
    pub.start(QStringLiteral("mosquitto_pub"), {QStringLiteral("-h"), QStringLiteral("127.0.0.1"), QStringLiteral("-p"),
                                              QString::number(broker.port()), QStringLiteral("-t"),
                                              QStringLiteral("storm"), QStringLiteral("-l")});

    // The answer waits behind the messages the host has already handed to the page, and the host hands
    // over no more than a bounded number ahead of what the page has run.
    ASSERT_TRUE(waitJs(QStringLiteral("answeredAt >= 0"), 60000));
    const int sentAt = eval(QStringLiteral("sentAt")).toInt();
    const int answeredAt = eval(QStringLiteral("answeredAt")).toInt();
    EXPECT_EQ(sentAt, 200);
    EXPECT_LT(answeredAt - sentAt, 1000) << "messages run between the command and its answer";
    pub.kill();
    pub.waitForFinished();
}

} // namespace
