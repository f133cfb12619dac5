// The client against a scripted broker on loopback: exact bytes written, what received bytes raise,
// queueing until acceptance, keep-alive and reconnection. The client's timers are shortened, so seconds
// pass quickly; that something did not happen is shown by a marker packet that went the same way later.
#include "mqtt_fixture.h"

#include "host/main_thread_runner.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <thread>

using namespace poshost::mqtt;
using namespace poshost::mqtt::test;
using poshost::host::QtMainThreadRunner;
using poshost::test::waitUntil;

namespace {

const Bytes kAccept = hex("20 02 00 00");
const Bytes kPingResp = hex("D0 00");
const Bytes kPingReq = hex("C0 00");

// Timer lengths for the tests. With kNoIdleSecond no idle second ends during a test, so a fault that
// makes the reader wait for one shows as a wait of seconds; kQuickSeconds lets idle seconds pass.
constexpr Session::TimerLengths kNoIdleSecond{60000, 300, 20};
constexpr Session::TimerLengths kQuickSeconds{100, 300, 20};

struct Client {
    explicit Client(int port, int keepAlive = 60, Session::TimerLengths lengths = kNoIdleSecond,
                    poshost::host::HandOverHold hold = {})
        : c(std::make_unique<QtMainThreadRunner>(std::move(hold)))
    {
        c.SetPort(port);
        c.SetKeepAliveInterval(keepAlive);
        c.setTimerLengths(lengths);
        rec.attach(c);
    }
    MqttClient c;
    Recorder rec;
};

bool waitPackets(const FakeBroker& b, size_t conn, size_t n, int ms = 5000)
{
    return waitUntil([&] { return b.packets(conn).size() >= n; }, ms);
}

// Waits without letting the main thread handle its events (as while it runs a long event handler).
bool spinUntil(const std::function<bool()>& pred, int ms = 5000)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!pred()) {
        if (std::chrono::steady_clock::now() > deadline) return pred();
        QThread::msleep(1);
    }
    return true;
}

// The broker answers a ping it was not asked for; the client raises "ping" once its reader has read
// that far on the connection.
bool pingThrough(FakeBroker& b, size_t conn, Client& cl)
{
    const size_t before = cl.rec.count("ping");
    b.send(conn, kPingResp);
    return waitUntil([&] { return cl.rec.count("ping") > before; }, 5000);
}

size_t pingReqs(const FakeBroker& b, size_t conn)
{
    size_t n = 0;
    for (const Bytes& p : b.packets(conn)) n += p == kPingReq;
    return n;
}

// A client whose hand-overs, once holding, stay under way until the test ends them, as while the page
// waits in a dialog and runs none of the scripts made of the events.
struct HeldClient {
    HeldClient(int port, int keepAlive, Session::TimerLengths lengths)
        : cl(port, keepAlive, lengths, [this](std::function<void()> release) {
              if (holding)
                  held.push_back(std::move(release));
              else
                  release();
          })
    {}
    // Connects, then holds the two hand-overs of two publishes: no room is left for a third.
    void connectAndFill(FakeBroker& broker)
    {
        cl.c.SetActive(true);
        ASSERT_TRUE(waitUntil([&] { return cl.rec.count("connack:") == 1; }));
        holding = true;
        for (const char* p : {"30 04 00 01 61 31", "30 04 00 01 61 32"}) {
            const size_t before = cl.rec.count("publish:");
            broker.send(0, hex(p));
            ASSERT_TRUE(waitUntil([&] { return cl.rec.count("publish:") == before + 1; }));
        }
        ASSERT_EQ(held.size(), 2u);
    }
    void releaseAll()
    {
        holding = false;
        for (auto& release : held) release();
    }

    bool holding = false;
    std::vector<std::function<void()>> held;
    Client cl;
};

} // namespace

TEST(MqttClient, DefaultsSendThe28ByteConnect)
{
    FakeBroker broker;
    MqttClient c(std::make_unique<QtMainThreadRunner>());
    EXPECT_EQ(c.ClientID(), "ShowTestID");
    EXPECT_EQ(c.Host(), "127.0.0.1");
    EXPECT_EQ(c.Port(), 1883);
    EXPECT_EQ(c.KeepAliveInterval(), 60);
    EXPECT_TRUE(c.CleanSession());
    EXPECT_FALSE(c.Active());
    EXPECT_EQ(c.timerLengths().idleSecondMs, 1000);
    EXPECT_EQ(c.timerLengths().restOfPacketMs, 3000);
    EXPECT_EQ(c.timerLengths().reconnectMs, 100);
    c.SetPort(broker.port());
    c.SetActive(true);
    EXPECT_TRUE(c.Active());
    ASSERT_TRUE(waitPackets(broker, 0, 1));
    EXPECT_EQ(broker.received(0),
              hex("10 1A 00 04 4D 51 54 54 04 C2 00 3C 00 0A 53 68 6F 77 54 65 73 74 49 44 00 00 00 00"));
}

TEST(MqttClient, KeepAliveOutsideSixteenBitsIsClamped)
{
    FakeBroker broker;
    MqttClient c(std::make_unique<QtMainThreadRunner>());
    c.SetPort(broker.port());
    c.SetKeepAliveInterval(70000);
    EXPECT_EQ(c.KeepAliveInterval(), 65535);
    c.SetActive(true);
    ASSERT_TRUE(waitPackets(broker, 0, 1));
    EXPECT_EQ(broker.received(0)[10], 0xFF);
    EXPECT_EQ(broker.received(0)[11], 0xFF);
    c.SetKeepAliveInterval(-3);
    EXPECT_EQ(c.KeepAliveInterval(), 0);
}

TEST(MqttClient, FailedConnectLeavesActiveFalse)
{
    int port = poshost::test::freePort(); // nothing listens there
    MqttClient c(std::make_unique<QtMainThreadRunner>());
    c.SetPort(port);
    c.SetActive(true);
    EXPECT_FALSE(c.Active());
    c.MQTTPublish("t", "queued"); // still accepted: it waits in the queue
    EXPECT_EQ(c.queuedPackets(), 1u);
}

TEST(MqttClient, EachRefusedActivationGivesOneLine)
{
    const int refused = poshost::test::freePort(); // nothing listens there
    MqttClient c(std::make_unique<QtMainThreadRunner>());
    struct Case {
        std::string host;
        std::string lineStart;
    };
    const std::vector<Case> cases = {
        {"127.0.0.1",
         "poshost: mqtt: cannot connect to 127.0.0.1:" + std::to_string(refused) + ": connect: Connection refused\n"},
        {"127.0.0.1",
         "poshost: mqtt: cannot connect to 127.0.0.1:" + std::to_string(refused) + ": connect: Connection refused\n"},
        {"no-such-host.invalid", "poshost: mqtt: cannot connect to no-such-host.invalid:" + std::to_string(refused) +
                                     ": cannot resolve no-such-host.invalid: "},
    };
    for (const Case& k : cases) {
        c.SetHost(k.host);
        c.SetPort(refused);
        ::testing::internal::CaptureStderr();
        c.SetActive(true);
        const std::string log = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(log.rfind(k.lineStart, 0), 0u) << log;
        EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
    }
}

TEST(MqttClient, QueuedPacketsGoOutInOrderAfterConnAck)
{
    FakeBroker broker;
    Client cl(broker.port(), 5); // a keep-alive step right after a received packet pings
    cl.c.MQTTPublish("a", "1");
    cl.c.MQTTSubscribe("s");
    cl.c.MQTTPublish("a", "2");
    cl.c.MQTTUnsubscribe("s");
    cl.c.SetActive(true);
    ASSERT_TRUE(waitPackets(broker, 0, 1));
    // The reader has read the broker's ping answer, so it has looked at its queue since the connection
    // opened; what it would have written goes before the ping the test writes afterwards.
    ASSERT_TRUE(pingThrough(broker, 0, cl));
    cl.c.MQTTPing();
    ASSERT_TRUE(waitPackets(broker, 0, 2));
    EXPECT_EQ(broker.packets(0).size(), 2u) << "nothing but CONNECT and the ping before the acceptance";
    EXPECT_EQ(broker.packets(0)[1], kPingReq);
    EXPECT_EQ(cl.c.queuedPackets(), 4u);
    cl.rec.events.clear();

    broker.send(0, kAccept);
    ASSERT_TRUE(waitPackets(broker, 0, 6));
    auto p = broker.packets(0);
    EXPECT_EQ(p[2], hex("30 04 00 01 61 31"));
    EXPECT_EQ(p[3], hex("82 06 00 01 00 01 73 00")); // identifier taken when it was queued
    EXPECT_EQ(p[4], hex("30 04 00 01 61 32"));
    EXPECT_EQ(p[5], hex("A2 05 00 02 00 01 73"));
    EXPECT_EQ(cl.rec.texts(), std::vector<std::string>{"connack:连接已接受"});
    EXPECT_TRUE(cl.rec.events[0].onMainThread);
    EXPECT_TRUE(cl.c.connAccepted());

    // Accepted: written at once.
    cl.c.MQTTPublish("a", "3");
    ASSERT_TRUE(waitPackets(broker, 0, 7));
    EXPECT_EQ(broker.packets(0)[6], hex("30 04 00 01 61 33"));
}

TEST(MqttClient, ConnAckResults)
{
    struct Case {
        const char* name;
        const char* bytes;
        const char* text;
        bool accepted;
        bool staysConnected;
    } cases[] = {
        {"accepted", "20 02 00 00", "连接已接受", true, true},
        {"bad password", "20 02 00 04", "连接已拒绝，无效的用户名或密码", false, true},
        {"unknown code", "20 02 00 06", "", false, true},
        {"too short", "20 00", "其他错误", false, false},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        FakeBroker broker;
        Client cl(broker.port());
        cl.c.MQTTPublish("a", "q");
        cl.c.SetActive(true);
        ASSERT_TRUE(waitPackets(broker, 0, 1));
        broker.send(0, hex(k.bytes));
        ASSERT_TRUE(waitUntil([&] { return cl.rec.count("connack:") == 1; }));
        EXPECT_EQ(cl.rec.texts()[0], std::string("connack:") + k.text);
        EXPECT_EQ(cl.c.connAccepted(), k.accepted);
        if (k.staysConnected) {
            // A connection closed over the CONNACK would leave the broker's next packet unread.
            ASSERT_TRUE(pingThrough(broker, 0, cl));
            EXPECT_TRUE(cl.c.Active());
            EXPECT_EQ(broker.connections(), 1u);
            EXPECT_EQ(cl.c.queuedPackets(), k.accepted ? 0u : 1u);
        } else {
            // Closed at once; switched on, so a new connection follows after the reconnection wait, not
            // after an idle second.
            auto closedAt = std::chrono::steady_clock::now();
            ASSERT_TRUE(waitUntil([&] { return broker.connections() == 2; }, 5000));
            EXPECT_LT(std::chrono::steady_clock::now() - closedAt, std::chrono::milliseconds(5000));
            ASSERT_TRUE(waitPackets(broker, 1, 1));
        }
    }
}

TEST(MqttClient, ReceivedPacketsRaiseEvents)
{
    Bytes big = hex("30 C1 02 00 01 74");
    big.resize(3 + 321, 'x');
    struct Case {
        const char* name;
        Bytes bytes;
        std::vector<std::string> events;
    } cases[] = {
        {"publish with chinese", hex("30 08 00 01 61 E4 B8 AD 62 63"), {"publish:a|中bc"}},
        {"321-byte remaining length", big, {"publish:t|" + std::string(318, 'x')}},
        {"ill-formed payload", hex("30 05 00 01 61 C3 28"), {"publish:a|"}},
        {"two packets in one segment", hex("90 03 00 01 00 B0 02 00 02"), {"suback:1,0", "unsuback:2,0"}},
        {"suback failure code", hex("90 03 00 05 80"), {"suback:5,128"}},
        {"pingresp", hex("D0 00"), {"ping"}},
        {"dropped ones raise nothing", hex("30 01 00 90 01 00 00 00 D0 00"), {"ping"}},
    };
    FakeBroker broker(kAccept);
    Client cl(broker.port());
    cl.c.SetActive(true);
    ASSERT_TRUE(waitUntil([&] { return cl.rec.count("connack:") == 1; }));
    // Each case's bytes are followed by a marker publish: what the bytes raise comes before it.
    const Bytes marker = hex("30 03 00 01 6D");
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        cl.rec.events.clear();
        Bytes bytes = k.bytes;
        bytes.insert(bytes.end(), marker.begin(), marker.end());
        broker.send(0, bytes);
        ASSERT_TRUE(waitUntil([&] { return cl.rec.count("publish:m|") == 1; }, 5000));
        std::vector<std::string> expected = k.events;
        expected.push_back("publish:m|");
        EXPECT_EQ(cl.rec.texts(), expected);
        EXPECT_EQ(cl.c.idleCount(), -1);
    }
    EXPECT_EQ(broker.connections(), 1u);
}

TEST(MqttClient, PacketArrivingDuringAnIdleWaitIsReadAtOnce)
{
    // Idle seconds of a minute: each packet arrives while the reader waits inside one, and a reader that
    // read only when its second ended would keep it a minute.
    FakeBroker broker(kAccept);
    Client cl(broker.port());
    cl.c.SetActive(true);
    ASSERT_TRUE(waitUntil([&] { return cl.rec.count("connack:") == 1; }));
    for (size_t round = 1; round <= 3; ++round) {
        SCOPED_TRACE(round);
        auto sent = std::chrono::steady_clock::now();
        broker.send(0, kPingResp);
        ASSERT_TRUE(waitUntil([&] { return cl.rec.count("ping") == round; }, 20000));
        EXPECT_LT(cl.rec.events.back().at - sent, std::chrono::milliseconds(10000));
    }
}

TEST(MqttClient, LostPacketBoundariesReopenTheConnection)
{
    // The rest of a packet is waited for 300 ms (kNoIdleSecond), then the connection is reopened after the
    // reconnection wait; an idle second would last a minute.
    struct Case {
        const char* name;
        const char* bytes;
        int minMs; // earliest reconnection after the bytes were sent
    } cases[] = {
        {"packet cut in the middle", "30 0A 00 01 61", 250},
        {"fourth length byte with bit 7", "30 FF FF FF FF 01", 0},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        FakeBroker broker(kAccept);
        Client cl(broker.port());
        cl.c.SetActive(true);
        ASSERT_TRUE(waitUntil([&] { return cl.rec.count("connack:") == 1; }));
        auto sent = std::chrono::steady_clock::now();
        broker.send(0, hex(k.bytes));
        ASSERT_TRUE(waitUntil([&] { return broker.connections() == 2; }, 6000));
        auto took = std::chrono::steady_clock::now() - sent;
        EXPECT_GE(took, std::chrono::milliseconds(k.minMs));
        EXPECT_LT(took, std::chrono::milliseconds(k.minMs + 1500));
        // The new connection reads packets from their start again.
        ASSERT_TRUE(waitUntil([&] { return cl.rec.count("connack:") == 2; }));
        broker.send(1, hex("30 04 00 01 61 62"));
        ASSERT_TRUE(waitUntil([&] { return cl.rec.count("publish:") == 1; }));
        EXPECT_EQ(cl.rec.texts().back(), "publish:a|b");
    }
}

namespace {

// What arrives after the first publish while delivery cannot go on at once: two more publishes, then
// broken bytes or the end of the connection.
struct LateArrival {
    const char* name;
    const char* after; // sent after the two publishes
    bool close;        // the broker ends the connection after that
    bool reopened() const { return *after || close; }
} const kLateArrivals[] = {
    {"nothing more", "", false},
    {"the broker closes", "", true},
    {"boundaries lost", "30 FF FF FF FF 01", false},
};

// Ten keep-alive steps raise the idle count to 9 (no ping at keep-alive 60); the reader's next take of
// received bytes sets it back to -1, while idle seconds alone would need ten to raise it to 9 again.
void raiseIdleCount(MqttClient& c)
{
    for (int i = 0; i < 10; ++i) c.MQTTPing();
}

bool takenSinceRaised(const MqttClient& c) { return c.idleCount() < 9; }

std::vector<std::string> publishTexts(const Recorder& rec)
{
    std::vector<std::string> out;
    for (const std::string& t : rec.texts())
        if (t.rfind("publish:", 0) == 0) out.push_back(t);
    return out;
}

} // namespace

TEST(MqttClient, PacketsArrivingWhileTheMainThreadIsBusyFollowInOrder)
{
    // The first event holds the main thread; meanwhile the reader reads on. What it read is delivered
    // after that event, in order, before the end of the connection or its broken bytes take effect.
    for (const LateArrival& k : kLateArrivals) {
        SCOPED_TRACE(k.name);
        FakeBroker broker(kAccept);
        Client cl(broker.port(), 60, kQuickSeconds);
        bool held = false;
        bool readWhileHeld = false;
        auto record = cl.c.OnPublish;
        cl.c.OnPublish = [&](const std::string& t, const std::string& p) {
            record(t, p);
            if (held) return;
            held = true;
            raiseIdleCount(cl.c);
            broker.send(0, hex("30 04 00 01 62 32 30 04 00 01 63 33"));
            if (*k.after) broker.send(0, hex(k.after));
            if (k.close) broker.close(0);
            // The main thread stays here until the reader has read them, and the end of the connection
            // or its broken bytes have made it open a new one.
            readWhileHeld = spinUntil([&] { return takenSinceRaised(cl.c); }) &&
                            (!k.reopened() || spinUntil([&] { return broker.connections() == 2; }));
        };
        cl.c.SetActive(true);
        ASSERT_TRUE(waitUntil([&] { return cl.rec.count("connack:") == 1; }));
        broker.send(0, hex("30 04 00 01 61 31"));
        ASSERT_TRUE(waitUntil([&] { return cl.rec.count("publish:") == 3; }));
        EXPECT_TRUE(readWhileHeld);
        EXPECT_EQ(publishTexts(cl.rec), (std::vector<std::string>{"publish:a|1", "publish:b|2", "publish:c|3"}));
        if (k.reopened()) {
            EXPECT_EQ(broker.connections(), 2u);
        } else {
            ASSERT_TRUE(pingThrough(broker, 0, cl)) << "the connection is still read";
            EXPECT_EQ(broker.connections(), 1u);
        }
    }
}

TEST(MqttClient, PacketsArrivingWhileNoHandOverHasRoomFollowInOrder)
{
    // Both hand-overs stay under way (the page runs none of the scripts made of them): the reader keeps
    // the third publish, and takes the broken bytes behind it, until one ends; then the publish follows
    // the others, before the broken bytes or the end of the connection take effect.
    for (const LateArrival& k : kLateArrivals) {
        SCOPED_TRACE(k.name);
        FakeBroker broker(kAccept);
        HeldClient h(broker.port(), 60, kQuickSeconds);
        Client& cl = h.cl;
        ASSERT_NO_FATAL_FAILURE(h.connectAndFill(broker));

        raiseIdleCount(cl.c);
        broker.send(0, hex("30 04 00 01 63 33"));
        ASSERT_TRUE(waitUntil([&] { return takenSinceRaised(cl.c); }, 5000));
        if (*k.after) {
            raiseIdleCount(cl.c);
            broker.send(0, hex(k.after));
            ASSERT_TRUE(waitUntil([&] { return takenSinceRaised(cl.c); }, 5000));
        }
        if (k.close) broker.close(0);
        EXPECT_EQ(cl.rec.count("publish:"), 2u);
        EXPECT_EQ(broker.connections(), 1u) << "nothing takes effect while delivery is held back";

        h.releaseAll();
        ASSERT_TRUE(waitUntil([&] { return cl.rec.count("publish:") == 3; }));
        EXPECT_EQ(publishTexts(cl.rec), (std::vector<std::string>{"publish:a|1", "publish:a|2", "publish:c|3"}));
        if (k.reopened()) {
            EXPECT_TRUE(waitUntil([&] { return broker.connections() == 2; }, 5000));
        } else {
            ASSERT_TRUE(pingThrough(broker, 0, cl)) << "the connection is still read";
            EXPECT_EQ(broker.connections(), 1u);
        }
    }
}

TEST(MqttClient, DeliveryHeldBackKeepsTheConnectionAliveAndLosesNothing)
{
    // After two hand-overs that stay under way, the reader must wait. Keep-alive 1: a broker drops the
    // client after one and a half seconds without a packet from it; the client judges the connection
    // lost after three silent ones. Seconds here last 200 ms.
    FakeBroker broker(kAccept);
    HeldClient h(broker.port(), 1, {200, 300, 20});
    Recorder& rec = h.cl.rec;
    ASSERT_NO_FATAL_FAILURE(h.connectAndFill(broker));
    const auto pings = [&] { return pingReqs(broker, 0); };
    const size_t pingsBefore = pings();
    broker.send(0, hex("30 04 00 01 61 33"));

    // Held back for longer than the broker waits: pings go on, and the connection stays. After what
    // arrives meanwhile has been read, three more held seconds pass; had they counted as idle seconds, the
    // connection would be judged lost as soon as the hold ends.
    ASSERT_TRUE(waitUntil([&] { return pings() >= pingsBefore + 3; }, 5000));
    const size_t pingsBeforeLast = pings();
    broker.send(0, hex("30 04 00 01 61 34 D0 00"));
    ASSERT_TRUE(waitUntil([&] { return pings() >= pingsBeforeLast + 3; }, 5000));
    EXPECT_EQ(rec.count("publish:"), 2u);
    EXPECT_EQ(broker.connections(), 1u);

    // Back: what arrived meanwhile follows in order, on the same connection, which is still read.
    h.releaseAll();
    ASSERT_TRUE(waitUntil([&] { return rec.count("ping") == 1; }));
    EXPECT_EQ(rec.texts(), (std::vector<std::string>{"connack:连接已接受", "publish:a|1", "publish:a|2", "publish:a|3",
                                                     "publish:a|4", "ping"}));
    broker.send(0, kPingResp);
    ASSERT_TRUE(waitUntil([&] { return rec.count("ping") == 2; }, 5000));
    EXPECT_EQ(broker.connections(), 1u);
}

TEST(MqttClient, PingSendsPingReqFromTheThreshold)
{
    FakeBroker broker(kAccept);
    Client cl(broker.port(), 60);
    cl.c.SetActive(true);
    ASSERT_TRUE(waitUntil([&] { return cl.rec.count("connack:") == 1; }));
    // Count -1 after the CONNACK: the 56th call (count 55 = 60 - 5) is the first to send. A publish
    // after the first 55 shows that they wrote nothing.
    for (int i = 0; i < 55; ++i) cl.c.MQTTPing();
    cl.c.MQTTPublish("m", "");
    cl.c.MQTTPing();
    cl.c.MQTTPing();
    ASSERT_TRUE(waitPackets(broker, 0, 4));
    EXPECT_EQ(broker.packets(0)[1], hex("30 03 00 01 6D"));
    EXPECT_EQ(broker.packets(0)[2], kPingReq);
    EXPECT_EQ(broker.packets(0)[3], kPingReq);

    // The count goes back to -1 before the interval is lowered: a reader that found the count of 56
    // above a keep-alive interval of 5 would judge the connection lost.
    broker.send(0, kPingResp);
    ASSERT_TRUE(waitUntil([&] { return cl.c.idleCount() == -1; }));
    cl.c.SetKeepAliveInterval(5);
    cl.c.MQTTPing(); // count 0 >= 5 - 5
    ASSERT_TRUE(waitPackets(broker, 0, 5));
    EXPECT_EQ(broker.packets(0)[4], kPingReq);
}

TEST(MqttClient, SilentBrokerGetsPingsThenTheConnectionIsReopened)
{
    // Keep-alive 1: a ping every idle second (here 200 ms); the third silent second judges the
    // connection lost.
    FakeBroker broker(kAccept);
    Client cl(broker.port(), 1, {200, 300, 20});
    cl.c.SetActive(true);
    ASSERT_TRUE(waitUntil([&] { return cl.rec.count("connack:") == 1; }));
    auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(waitPackets(broker, 0, 2, 3000));
    EXPECT_EQ(broker.packets(0)[1], kPingReq);
    ASSERT_TRUE(waitUntil([&] { return broker.connections() == 2; }, 6000));
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, std::chrono::milliseconds(500));
    // Written before the connection was closed: the pings of three idle seconds and no more.
    ASSERT_TRUE(waitPackets(broker, 0, 4));
    EXPECT_EQ(pingReqs(broker, 0), 3u);
    EXPECT_EQ(broker.packets(0).size(), 4u);
}

TEST(MqttClient, AClientThatOnlyReceivesStillPingsInEveryInterval)
{
    // Keep-alive 8 with seconds of 100 ms: a broker drops a client that writes nothing for one and a half
    // intervals (1.2 s). Here the broker sends something every quarter of a second for three intervals
    // and the client has nothing to write, so it must ping of its own accord: K - 4 seconds after what it
    // wrote last, however busy reading keeps it.
    constexpr int kKeepAlive = 8;
    constexpr Session::TimerLengths kLengths{100, 300, 20};
    const std::chrono::milliseconds second(kLengths.idleSecondMs);
    Bytes trickled = hex("30 C8 01 00 01 74"); // one publish of 200 bytes, topic "t"
    trickled.resize(3 + 200, 'x');
    struct Case {
        const char* name;
        bool whole; // every quarter second a whole publish, or one byte of the long one
    } cases[] = {
        {"whole packets", true},
        {"one packet trickling in (the reader waits for its rest)", false},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        FakeBroker broker(kAccept);
        Client cl(broker.port(), kKeepAlive, kLengths);
        cl.c.SetActive(true);
        ASSERT_TRUE(waitUntil([&] { return cl.rec.count("connack:") == 1; }));

        std::atomic<bool> stop{false};
        size_t sent = 0; // read once the feed has ended
        const auto start = std::chrono::steady_clock::now();
        std::thread feed([&] {
            for (; !stop && (k.whole || sent + 1 < trickled.size()); ++sent) {
                broker.send(0, k.whole ? hex("30 04 00 01 61 62") : Bytes{trickled[sent]});
                std::this_thread::sleep_for(second / 4);
            }
        });
        std::vector<std::chrono::steady_clock::time_point> pings;
        waitUntil(
            [&] {
                for (size_t n = pingReqs(broker, 0); pings.size() < n;)
                    pings.push_back(std::chrono::steady_clock::now());
                return std::chrono::steady_clock::now() - start >= 3 * kKeepAlive * second;
            },
            20000);
        stop = true;
        feed.join();
        const auto end = std::chrono::steady_clock::now();

        // A ping in every interval, and about one per K - 4 seconds (the times are those at which the test
        // saw them, up to a few milliseconds late).
        ASSERT_FALSE(pings.empty());
        EXPECT_LT(pings.front() - start, kKeepAlive * second);
        EXPECT_LT(end - pings.back(), kKeepAlive * second);
        for (size_t i = 1; i < pings.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_LT(pings[i] - pings[i - 1], kKeepAlive * second);
            EXPECT_GE(pings[i] - pings[i - 1], (kKeepAlive - 4) * second - second / 2);
        }

        // What was read meanwhile is all there, on the one connection.
        if (k.whole) {
            EXPECT_TRUE(waitUntil([&] { return cl.rec.count("publish:a|b") == sent; }));
        } else {
            broker.send(0, Bytes(trickled.begin() + static_cast<std::ptrdiff_t>(sent), trickled.end()));
            EXPECT_TRUE(waitUntil([&] { return cl.rec.count("publish:t|" + std::string(197, 'x')) == 1; }));
        }
        EXPECT_EQ(broker.connections(), 1u);
    }
}

TEST(MqttClient, ReactivationReopensAndKeepsQueueAndIdentifiers)
{
    // The reader finds its connection closed by the reactivation and lets the rest of that idle second
    // pass before it reads the new one: seconds are short here.
    FakeBroker broker;
    Client cl(broker.port(), 60, kQuickSeconds);
    cl.c.MQTTSubscribe("x"); // identifier 1, queued
    cl.c.SetActive(true);
    ASSERT_TRUE(waitPackets(broker, 0, 1));
    cl.c.SetActive(true);
    ASSERT_TRUE(waitUntil([&] { return broker.connections() == 2; }));
    ASSERT_TRUE(waitPackets(broker, 1, 1));
    cl.c.MQTTSubscribe("y"); // identifier 2
    broker.send(1, kAccept);
    ASSERT_TRUE(waitPackets(broker, 1, 3));
    EXPECT_EQ(broker.packets(1)[1], hex("82 06 00 01 00 01 78 00"));
    EXPECT_EQ(broker.packets(1)[2], hex("82 06 00 02 00 01 79 00"));

    cl.c.SetActive(false);
    EXPECT_FALSE(cl.c.Active());
    // Switched off, the reader looks again after every reconnection wait (20 ms here) and finds nothing
    // to do; ten of them pass.
    EXPECT_FALSE(waitUntil([&] { return broker.connections() > 2; }, 200)) << "switched off: no reconnection";
}

TEST(MqttClient, ReactivationRightAfterTheFirstConnectionIsNotReopenedAgain)
{
    // The reader thread starts with the first connection; a second activation at once replaces that
    // connection while the thread takes its first look. The thread must not take the moment between
    // the two connections for a lost connection and open a third one over the fresh second one.
    // A mistaken reconnection would come from the reader's first look, after its reconnection wait and
    // before it reads the second connection: a packet read from that connection shows it did not happen.
    // A reader that was already waiting on the first connection finds it closed and lets the rest of
    // that idle second pass first: seconds are short here.
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        FakeBroker broker;
        Client cl(broker.port(), 60, kQuickSeconds);
        cl.c.SetActive(true);
        cl.c.SetActive(true);
        ASSERT_TRUE(waitUntil([&] { return broker.connections() >= 2; }));
        ASSERT_TRUE(pingThrough(broker, 1, cl));
        ASSERT_EQ(broker.connections(), 2u);
    }
}

TEST(MqttClient, IdentifiersRunOutOnlyWhileAll65535Wait)
{
    // Switched off: every packet waits in the queue, and its identifier with it.
    MqttClient c(std::make_unique<QtMainThreadRunner>());
    for (int i = 1; i <= 65535; ++i) {
        if (i % 2)
            c.MQTTSubscribe("t");
        else
            c.MQTTUnsubscribe("t");
    }
    try {
        c.MQTTSubscribe("t");
        FAIL() << "no error";
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "Message ID has gotten too big");
    }
    EXPECT_THROW(c.MQTTUnsubscribe("t"), std::runtime_error);
    EXPECT_THROW(c.NextMessageID(), std::runtime_error);
    EXPECT_NO_THROW(c.MQTTPublish("t", "p"));
    EXPECT_EQ(c.queuedPackets(), 65536u);
}

TEST(MqttClient, TooLongTextIsRefused)
{
    MqttClient c(std::make_unique<QtMainThreadRunner>());
    std::string tooLong(65536, 'a');
    EXPECT_THROW(c.MQTTPublish(tooLong, "p"), std::length_error);
    EXPECT_THROW(c.MQTTSubscribe(tooLong), std::length_error);
    EXPECT_EQ(c.queuedPackets(), 0u);
    EXPECT_EQ(c.NextMessageID(), hex("00 01")) << "a refused text takes no identifier";
}

namespace {

// The host's runner, counting what the reader has handed over.
class CountingRunner : public MainThreadRunner {
public:
    explicit CountingRunner(std::atomic<int>& handed) : handed_(handed) {}
    bool handOver(std::function<void()> fn, std::function<void()> ended) override
    {
        const bool handed = inner_.handOver(std::move(fn), std::move(ended));
        ++handed_;
        return handed;
    }
    void cancel() override { inner_.cancel(); }
    bool isMainThread() const override { return inner_.isMainThread(); }
    void processEvents() override { inner_.processEvents(); }

private:
    QtMainThreadRunner inner_;
    std::atomic<int>& handed_;
};

} // namespace

TEST(MqttClient, DestroyingWhileTheReaderWaitsForTheMainThreadDoesNotHang)
{
    FakeBroker broker(kAccept);
    std::atomic<int> handed{0};
    auto c = std::make_unique<MqttClient>(std::make_unique<CountingRunner>(handed));
    c->SetPort(broker.port());
    bool raised = false;
    c->OnConnAck = [&](const std::string&) { raised = true; };
    c->SetActive(true);
    // The CONNACK is handed over; the reader waits for the main thread to run it, which does not turn.
    ASSERT_TRUE(spinUntil([&] { return handed > 0; }));
    auto start = std::chrono::steady_clock::now();
    c.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1000));
    // The cancelled delivery was queued before this marker: it would have run by the time the marker runs.
    bool marker = false;
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [&] { marker = true; }, Qt::QueuedConnection);
    ASSERT_TRUE(waitUntil([&] { return marker; }));
    EXPECT_FALSE(raised);
}
