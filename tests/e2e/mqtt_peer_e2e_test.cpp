// The MQTT bridge through the real browser and a real broker: the page connects, subscribes and
// publishes with console commands and receives the broker's answers as calls of its functions.
#include "e2e/host_fixture.h"
#include "host/host_page.h"
#include "support/mosquitto.h"
#include "support/test_support.h"

#include <QProcess>
#include <QWebEnginePage>

#include <memory>
#include <string>
#include <vector>

using namespace poshost;
using poshost::test::consoleMessage;
using poshost::test::HostFixture;

namespace {

class MqttBridgeE2eTest : public HostFixture {
protected:
    void SetUp() override
    {
        HostFixture::SetUp();
        eval(kRecorder);
    }
    // Page functions that record every MQTT event in `ev`.
    const QString kRecorder =
        QStringLiteral("window.ev = [];"
                       "window.MQTT_ConnAck = function(t){ ev.push('connack:' + t); };"
                       "window.MQTT_SubAck = function(id, q){ ev.push('suback:' + id + ',' + q); };"
                       "window.MQTT_UnSubAck = function(id, q){ ev.push('unsuback:' + id + ',' + q); };"
                       "window.MQTT_Publish = function(topic, body){ ev.push('publish:' + topic + '|' + body); };"
                       "window.MQTT_Ping = function(){ ev.push('ping'); }; true");
    // The page's client connected to the broker (with the keep-alive interval given, else the default)
    // and subscribed to each topic.
    void connectAndSubscribe(const std::vector<std::string>& topics, const std::string& keepAlive = "")
    {
        std::vector<std::pair<std::string, std::string>> lines = {{"cmd", "连接MQTT"},
                                                                  {"Host", "127.0.0.1"},
                                                                  {"Port", std::to_string(broker.port())},
                                                                  {"ClientID", "till-storm"},
                                                                  {"CleanSession", "1"}};
        if (!keepAlive.empty()) lines.emplace_back("keepAliveInterval", keepAlive);
        console(consoleMessage(lines));
        ASSERT_TRUE(waitJs(QStringLiteral("ev.indexOf('connack:连接已接受') >= 0"), 15000));
        for (size_t i = 0; i < topics.size(); ++i) {
            console(consoleMessage({{"cmd", "订阅MQTT"}, {"Topic", topics[i]}}));
            const QString subAcks = QStringLiteral("ev.filter(function(e){return e.indexOf('suback:')===0;}).length");
            ASSERT_TRUE(waitJs(subAcks + QStringLiteral(" > %1").arg(i), 15000));
        }
    }
    // Loads the test page again and gives it the event recorder.
    void reloadStartPage()
    {
        bool loaded = false;
        const auto watch =
            QObject::connect(window->page(), &QWebEnginePage::loadFinished, [&loaded](bool) { loaded = true; });
        window->page()->setUrl(QUrl(QString::fromStdString(pageUrl(startPage()))));
        ASSERT_TRUE(test::waitUntil([&] { return loaded; }, 30000));
        QObject::disconnect(watch);
        ASSERT_TRUE(waitJs(QStringLiteral("typeof calls !== 'undefined'"), 30000));
        eval(kRecorder);
    }
    // mosquitto_pub -l publishing `count` short lines to `topic`, as fast as the broker takes them.
    std::unique_ptr<QProcess> publishLines(const std::string& topic, int count)
    {
        std::string lines;
        for (int i = 0; i < count; ++i) lines += "message " + std::to_string(i) + "\n";
        test::writeFile(appFile("lines.txt"), lines);
        auto pub = std::make_unique<QProcess>();
        pub->setStandardInputFile(QString::fromStdString(appFile("lines.txt")));
        pub->start(QStringLiteral("mosquitto_pub"),
                   {QStringLiteral("-h"), QStringLiteral("127.0.0.1"), QStringLiteral("-p"),
                    QString::number(broker.port()), QStringLiteral("-t"), QString::fromStdString(topic),
                    QStringLiteral("-l")});
        return pub;
    }
    // A page that takes about 1 ms per message, far slower than the broker delivers; it counts them in
    // `got` and then calls onMessage.
    const QString kSlowPage = QStringLiteral("window.got = 0; window.onMessage = function(){};"
                                             "window.MQTT_Publish = function(topic, body){"
                                             "  var until = performance.now() + 1; while (performance.now() < until) {}"
                                             "  got++; onMessage();"
                                             "};");

    test::Mosquitto broker;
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
    pub.start(QStringLiteral("mosquitto_pub"),
              {QStringLiteral("-h"), QStringLiteral("127.0.0.1"), QStringLiteral("-p"), QString::number(broker.port()),
               QStringLiteral("-t"), QStringLiteral("shop/收银"), QStringLiteral("-m"), payload});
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
    // At its 200th message the slow page sends a console command and notes how many messages it has
    // handled when the answer runs.
    eval(kSlowPage +
         QStringLiteral(
             "window.sentAt = -1; window.answeredAt = -1;"
             "window.onMessage = function(){"
             "  if (got === 200) { sentAt = got; console.log('cmd=chdir\\r\\nreturn=answeredAt = got\\r\\n'); }"
             "}; true"));
    connectAndSubscribe({"storm"});
    auto storm = publishLines("storm", 4000);

    // The answer waits behind the messages the host has already handed to the page, and the host hands
    // over no more than a bounded number ahead of what the page has run.
    ASSERT_TRUE(waitJs(QStringLiteral("answeredAt >= 0"), 60000));
    const int sentAt = eval(QStringLiteral("sentAt")).toInt();
    const int answeredAt = eval(QStringLiteral("answeredAt")).toInt();
    EXPECT_EQ(sentAt, 200);
    EXPECT_LT(answeredAt - sentAt, 1000) << "messages run between the command and its answer";
}

TEST_F(MqttBridgeE2eTest, PageThatWaitsKeepsItsSubscriptionAndGetsEveryMessage)
{
    // Keep-alive 2 s: the broker drops a client that stays silent for 3 s (this broker notices within
    // about 5 s).
    console(consoleMessage({{"cmd", "连接MQTT"},
                            {"Host", "127.0.0.1"},
                            {"Port", std::to_string(broker.port())},
                            {"ClientID", "till-held"},
                            {"CleanSession", "1"},
                            {"keepAliveInterval", "2"}}));
    ASSERT_TRUE(waitJs(QStringLiteral("ev.indexOf('connack:连接已接受') >= 0"), 15000));
    console(consoleMessage({{"cmd", "订阅MQTT"}, {"Topic", "held"}}));
    ASSERT_TRUE(waitJs(QStringLiteral("ev.indexOf('suback:1,0') >= 0"), 15000));
    const auto publish = [&](const QString& message) {
        QProcess pub;
        pub.start(QStringLiteral("mosquitto_pub"),
                  {QStringLiteral("-h"), QStringLiteral("127.0.0.1"), QStringLiteral("-p"),
                   QString::number(broker.port()), QStringLiteral("-t"), QStringLiteral("held"), QStringLiteral("-m"),
                   message});
        return pub.waitForFinished(10000);
    };

    // The page waits (as inside a dialog) and runs none of the scripts the host hands it meanwhile: more
    // than the host lets wait pile up, and the host holds the rest back.
    eval(QStringLiteral("window.busyUntil = Date.now() + 10000;"
                        "setTimeout(function(){ while (Date.now() < busyUntil) {} }, 0); true"));
    auto storm = publishLines("held", 600);
    ASSERT_TRUE(storm->waitForFinished(10000));
    test::waitUntil([] { return false; }, 7000); // longer than the broker waits for the client
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(publish(QStringLiteral("late %1").arg(i)));

    // Once the page runs again it gets every message, and the subscription it made still holds.
    const QString publishes = QStringLiteral("ev.filter(function(e){return e.indexOf('publish:')===0;})");
    ASSERT_TRUE(waitJs(publishes + QStringLiteral(".length >= 603"), 30000));
    EXPECT_EQ(eval(publishes + QStringLiteral(".length")).toInt(), 603);
    EXPECT_EQ(eval(publishes + QStringLiteral(".slice(-4).join()")).toString(),
              QStringLiteral("publish:held|message 599,publish:held|late 0,publish:held|late 1,publish:held|late 2"));
    ASSERT_TRUE(publish(QStringLiteral("after")));
    EXPECT_TRUE(waitJs(QStringLiteral("ev.indexOf('publish:held|after') >= 0"), 10000));
    EXPECT_EQ(eval(QStringLiteral("ev.filter(function(e){return e.indexOf('connack:')===0;}).length")).toInt(), 1);
}

TEST_F(MqttBridgeE2eTest, PageThatOnlyReceivesKeepsItsConnectionThroughASteadyStream)
{
    // Keep-alive 2 s: the broker drops a client that writes nothing for 3 s (this broker notices within
    // about 5 s). The page only listens while messages arrive every 40 ms for 8 s.
    ASSERT_NO_FATAL_FAILURE(connectAndSubscribe({"feed"}, "2"));

    QProcess pub;
    pub.start(QStringLiteral("mosquitto_pub"),
              {QStringLiteral("-h"), QStringLiteral("127.0.0.1"), QStringLiteral("-p"), QString::number(broker.port()),
               QStringLiteral("-t"), QStringLiteral("feed"), QStringLiteral("-l")});
    ASSERT_TRUE(pub.waitForStarted(10000));
    constexpr int kMessages = 200;
    for (int i = 0; i < kMessages; ++i) {
        pub.write(QStringLiteral("message %1\n").arg(i).toUtf8());
        test::waitUntil([] { return false; }, 40);
    }
    pub.closeWriteChannel();
    ASSERT_TRUE(pub.waitForFinished(10000));

    const QString publishes = QStringLiteral("ev.filter(function(e){return e.indexOf('publish:')===0;})");
    ASSERT_TRUE(waitJs(publishes + QStringLiteral(".length >= %1").arg(kMessages), 30000))
        << eval(publishes + QStringLiteral(".length")).toInt() << " messages";
    QStringList expected;
    for (int i = 0; i < kMessages; ++i) expected << QStringLiteral("publish:feed|message %1").arg(i);
    EXPECT_EQ(eval(publishes + QStringLiteral(".join('\\n')")).toString(), expected.join(QLatin1Char('\n')));
    EXPECT_EQ(eval(QStringLiteral("ev.filter(function(e){return e.indexOf('connack:')===0;}).length")).toInt(), 1);
}

TEST_F(MqttBridgeE2eTest, MessagesGoOnAfterTheRendererCrashedDuringAStorm)
{
    eval(kSlowPage + QStringLiteral("true"));
    connectAndSubscribe({"storm", "mark"});
    auto storm = publishLines("storm", 4000);
    ASSERT_TRUE(waitJs(QStringLiteral("got >= 100"), 30000));

    // The scripts that wait in the browser go away with the renderer, unanswered; the page is loaded again.
    bool crashed = false;
    const auto watch =
        QObject::connect(window->page(), &QWebEnginePage::renderProcessTerminated, [&crashed] { crashed = true; });
    window->page()->setUrl(QUrl(QStringLiteral("chrome://crash")));
    ASSERT_TRUE(test::waitUntil([&] { return crashed; }, 30000));
    QObject::disconnect(watch);
    ASSERT_NO_FATAL_FAILURE(reloadStartPage());
    eval(QStringLiteral("window.marks = [];"
                        "window.MQTT_Publish = function(topic, body){"
                        "  if (topic === 'mark') marks.push(body);"
                        "}; true"));

    // Messages published now still reach the page (the broker may drop some while the host catches up,
    // so the mark is sent until one arrives).
    bool marked = false;
    for (int i = 0; i < 20 && !marked; ++i) {
        QProcess pub;
        pub.start(QStringLiteral("mosquitto_pub"),
                  {QStringLiteral("-h"), QStringLiteral("127.0.0.1"), QStringLiteral("-p"),
                   QString::number(broker.port()), QStringLiteral("-t"), QStringLiteral("mark"), QStringLiteral("-m"),
                   QStringLiteral("after")});
        ASSERT_TRUE(pub.waitForFinished(10000));
        marked = waitJs(QStringLiteral("marks.length > 0"), 1500);
    }
    EXPECT_TRUE(marked);
}

} // namespace
