// The client against a scripted broker on loopback: exact bytes written, what received bytes raise,
// queueing until acceptance, keep-alive and reconnection.
#include "mqtt_fixture.h"

#include "host/main_thread_runner.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <QThread>

#include <algorithm>

using namespace poshost::mqtt;
using namespace poshost::mqtt::test;
using poshost::host::QtMainThreadRunner;
using poshost::test::waitUntil;

namespace {

// A CONNACK with return code 0. Tests that construct the FakeBroker with it have the broker answer
// each CONNECT with it, so the client is accepted without the test sending anything.
const Bytes kAccept = hex("20 02 00 00");

// Builds a client on the given port with the chosen keep-alive and a Recorder attached to its
// events. `c` is declared before `rec`, so the client exists by the time `attach` runs in the
// constructor body.
struct Client {
    explicit Client(int port, int keepAlive = 60) : c(std::make_unique<QtMainThreadRunner>())
    {
        c.SetPort(port);
        c.SetKeepAliveInterval(keepAlive);
        rec.attach(c);
    }
    TShowMQTT c;
    Recorder rec;
};

// Polls the broker's list of parsed packets on connection number `conn` (0 for the first, 1 for
// the one after a reconnection) until it holds at least `n`. It gives up after `ms` and returns
// false.
bool waitPackets(const FakeBroker& b, size_t conn, size_t n, int ms = 5000)
{
    return waitUntil([&] { return b.packets(conn).size() >= n; }, ms);
}

} // namespace

// The fixed header is two bytes and the remaining length is 0x1A = 26, which makes the 28 bytes.
// Only the port differs from the defaults checked first.
TEST(MqttClient, DefaultsSendThe28ByteConnect)
{
    FakeBroker broker;
    TShowMQTT c(std::make_unique<QtMainThreadRunner>());
    EXPECT_EQ(c.ClientID(), "ShowTestID");
    EXPECT_EQ(c.Host(), "127.0.0.1");
    EXPECT_EQ(c.Port(), 1883);
    EXPECT_EQ(c.KeepAliveInterval(), 60);
    EXPECT_TRUE(c.CleanSession());
    EXPECT_FALSE(c.Active());
    c.SetPort(broker.port());
    c.SetActive(true);
    EXPECT_TRUE(c.Active());
    ASSERT_TRUE(waitPackets(broker, 0, 1));
    EXPECT_EQ(broker.received(0),
              hex("10 1A 00 04 4D 51 54 54 04 C2 00 3C 00 0A 53 68 6F 77 54 65 73 74 49 44 00 00 00 00"));
}

// Bytes 10 and 11 of a CONNECT are its big-endian keep-alive field, so both being 0xFF shows that
// the clamped 65535 is what goes on the wire. A negative interval clamps to 0.
TEST(MqttClient, KeepAliveOutsideSixteenBitsIsClamped)
{
    FakeBroker broker;
    TShowMQTT c(std::make_unique<QtMainThreadRunner>());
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

// `SetActive` connects synchronously. Because nothing answers at this port, `Active` is already
// false when it returns, with no waiting.
TEST(MqttClient, FailedConnectLeavesActiveFalse)
{
    int port = poshost::test::freePort(); // nothing listens there
    TShowMQTT c(std::make_unique<QtMainThreadRunner>());
    c.SetPort(port);
    c.SetActive(true);
    EXPECT_FALSE(c.Active());
    c.MQTTPublish("t", "queued"); // still accepted: it waits in the queue
    EXPECT_EQ(c.queuedPackets(), 1u);
}

// The same refused address is used twice to show that every activation logs its own line, not just
// the first. The `.invalid` host can never resolve, which gives the second kind of failure.
TEST(MqttClient, EachRefusedActivationGivesOneLine)
{
    const int refused = poshost::test::freePort(); // nothing listens there
    TShowMQTT c(std::make_unique<QtMainThreadRunner>());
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
        // `rfind(prefix, 0) == 0` tests whether `log` starts with `prefix`. The count of newlines
        // then shows that nothing beyond that one line was written.
        EXPECT_EQ(log.rfind(k.lineStart, 0), 0u) << log;
        EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
    }
}

// Two publishes, a subscribe and an unsubscribe are queued while switched off. Queued packets must
// wait through CONNECT until the CONNACK accepts the connection, and then go out in the order they
// were queued.
TEST(MqttClient, QueuedPacketsGoOutInOrderAfterConnAck)
{
    FakeBroker broker;
    Client cl(broker.port());
    cl.c.MQTTPublish("a", "1");
    cl.c.MQTTSubscribe("s");
    cl.c.MQTTPublish("a", "2");
    cl.c.MQTTUnsubscribe("s");
    cl.c.SetActive(true);
    ASSERT_TRUE(waitPackets(broker, 0, 1));
    // Gives the client 300 ms in which any packet written too early would reach the broker before
    // the count below is taken.
    QThread::msleep(300);
    EXPECT_EQ(broker.packets(0).size(), 1u) << "nothing but CONNECT before the acceptance";
    EXPECT_EQ(cl.c.queuedPackets(), 4u);

    broker.send(0, kAccept);
    ASSERT_TRUE(waitPackets(broker, 0, 5));
    auto p = broker.packets(0);
    EXPECT_EQ(p[1], hex("30 04 00 01 61 31"));
    EXPECT_EQ(p[2], hex("82 06 00 01 00 01 73 00")); // identifier taken when it was queued
    EXPECT_EQ(p[3], hex("30 04 00 01 61 32"));
    // The unsubscribe carries identifier 2. Subscribe and unsubscribe draw identifiers in call
    // order from one counter, and the publishes take none.
    EXPECT_EQ(p[4], hex("A2 05 00 02 00 01 73"));
    EXPECT_EQ(cl.rec.texts(), std::vector<std::string>{"connack:连接已接受"});
    EXPECT_TRUE(cl.rec.events[0].onMainThread);
    EXPECT_TRUE(cl.c.connAccepted());

    // Accepted: written at once.
    cl.c.MQTTPublish("a", "3");
    ASSERT_TRUE(waitPackets(broker, 0, 6));
    EXPECT_EQ(broker.packets(0)[5], hex("30 04 00 01 61 33"));
}

// Each case opens its own broker and client with one publish queued. `accepted` says whether that
// publish is written out, and `staysConnected` says whether the client keeps the connection after
// the CONNACK.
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
            QThread::msleep(300);
            EXPECT_TRUE(cl.c.Active());
            EXPECT_EQ(broker.connections(), 1u);
            // The queued publish is sent only after an accepting CONNACK. A refusal that keeps the
            // connection leaves it waiting in the queue.
            EXPECT_EQ(cl.c.queuedPackets(), k.accepted ? 0u : 1u);
        } else {
            // Closed at once; switched on, so a new connection follows about 100 ms later.
            auto closedAt = std::chrono::steady_clock::now();
            ASSERT_TRUE(waitUntil([&] { return broker.connections() == 2; }, 3000));
            EXPECT_LT(std::chrono::steady_clock::now() - closedAt, std::chrono::milliseconds(1000));
            ASSERT_TRUE(waitPackets(broker, 1, 1));
        }
    }
}

TEST(MqttClient, ReceivedPacketsRaiseEvents)
{
    // The remaining length uses MQTT's variable-length encoding: 0xC1 carries 0x41 = 65 with its
    // continuation bit, and 0x02 adds 2 × 128, giving 321. After the 2-byte topic length and the
    // topic "t", 318 payload bytes remain.
    Bytes big = hex("30 C1 02 00 01 74");
    // Three header bytes plus the 321 bytes counted by the remaining length. The resize pads the
    // payload with 'x'.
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
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        cl.rec.events.clear();
        broker.send(0, k.bytes);
        ASSERT_TRUE(waitUntil([&] { return cl.rec.events.size() >= k.events.size(); }, 3000));
        // A short extra wait so that any event raised beyond the expected ones is also recorded
        // before the comparison.
        QThread::msleep(50);
        EXPECT_EQ(cl.rec.texts(), k.events);
        // Every received packet puts the idle count back to -1.
        EXPECT_EQ(cl.c.idleCount(), -1);
    }
    EXPECT_EQ(broker.connections(), 1u);
}

TEST(MqttClient, PacketArrivingDuringAnIdleWaitIsReadAtOnce)
{
    FakeBroker broker(kAccept);
    Client cl(broker.port());
    cl.c.SetActive(true);
    ASSERT_TRUE(waitUntil([&] { return cl.rec.count("connack:") == 1; }));
    QThread::msleep(300); // the reader is inside an idle second now
    auto sent = std::chrono::steady_clock::now();
    broker.send(0, hex("D0 00"));
    ASSERT_TRUE(waitUntil([&] { return cl.rec.count("ping") == 1; }));
    // The packet must be handed on within 200 ms, not when the idle second the reader was in has
    // run out.
    EXPECT_LT(cl.rec.events.back().at - sent, std::chrono::milliseconds(200));
}

TEST(MqttClient, LostPacketBoundariesReopenTheConnection)
{
    struct Case {
        const char* name;
        const char* bytes;
        // A cut packet keeps the reader waiting at least 2.5 s for the rest before it gives up. A
        // length whose fourth byte still has bit 7 set is malformed at once, so the client
        // reconnects without that wait.
        int minMs; // earliest reconnection after the bytes were sent
    } cases[] = {
        {"packet cut in the middle", "30 0A 00 01 61", 2500},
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
        // The new connection must follow within 1.5 s of the earliest allowed moment.
        EXPECT_LT(took, std::chrono::milliseconds(k.minMs + 1500));
        // The new connection reads packets from their start again.
        ASSERT_TRUE(waitUntil([&] { return cl.rec.count("connack:") == 2; }));
        broker.send(1, hex("30 04 00 01 61 62"));
        ASSERT_TRUE(waitUntil([&] { return cl.rec.count("publish:") == 1; }));
        EXPECT_EQ(cl.rec.texts().back(), "publish:a|b");
    }
}

TEST(MqttClient, PacketsArrivingWhileTheMainThreadIsBusyFollowInOrder)
{
    // The first event holds the main thread; meanwhile the reader reads on. What it read is delivered
    // after that event, in order, before the end of the connection or its broken bytes take effect.
    struct Case {
        const char* name;
        const char* after; // sent while the main thread is held, after two more publishes
        bool close;        // the broker ends the connection after that
    } cases[] = {
        {"nothing more", "", false},
        {"the broker closes", "", true},
        {"boundaries lost", "30 FF FF FF FF 01", false},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        FakeBroker broker(kAccept);
        Client cl(broker.port());
        bool held = false;
        // `record` is the Recorder's own handler, kept so that the wrapper below still records
        // every publish.
        auto record = cl.c.OnPublish;
        // Only the first call holds the main thread, for 300 ms. During that time the broker sends
        // two more publishes, then the broken bytes or the close, so they all arrive while
        // delivery is blocked.
        cl.c.OnPublish = [&](const std::string& t, const std::string& p) {
            record(t, p);
            if (held) return;
            held = true;
            broker.send(0, hex("30 04 00 01 62 32 30 04 00 01 63 33"));
            if (*k.after) broker.send(0, hex(k.after));
            if (k.close) broker.close(0);
            QThread::msleep(300);
        };
        cl.c.SetActive(true);
        ASSERT_TRUE(waitUntil([&] { return cl.rec.count("connack:") == 1; }));
        broker.send(0, hex("30 04 00 01 61 31"));
        ASSERT_TRUE(waitUntil([&] { return cl.rec.count("publish:") == 3; }));
        std::vector<std::string> publishes;
        for (const std::string& t : cl.rec.texts())
            if (t.rfind("publish:", 0) == 0) publishes.push_back(t);
        EXPECT_EQ(publishes, (std::vector<std::string>{"publish:a|1", "publish:b|2", "publish:c|3"}));
        // Broken bytes or a close by the broker must lead to a second connection within 5 s.
        // Without either, none may appear within 500 ms.
        const bool reopened = *k.after || k.close;
        EXPECT_EQ(waitUntil([&] { return broker.connections() == 2; }, reopened ? 5000 : 500), reopened);
    }
}

TEST(MqttClient, DeliveryHeldBackKeepsTheConnectionAliveAndLosesNothing)
{
    // Once holding, every hand-over stays under way until the test ends it, as while the page waits in a
    // dialog and runs none of the scripts made of the events: after two, the reader must wait.
    bool holding = false;
    std::vector<std::function<void()>> held;
    FakeBroker broker(kAccept);
    // The runner's hold function gets each hand-over's release. While `holding` is set, releases
    // are stored instead of called, so those deliveries stay under way until the test calls them.
    TShowMQTT c(std::make_unique<QtMainThreadRunner>([&](std::function<void()> release) {
        if (holding)
            held.push_back(std::move(release));
        else
            release();
    }));
    Recorder rec;
    rec.attach(c);
    c.SetPort(broker.port());
    // Keep-alive 1 means a ping in each idle second, so the connection relies on pings alone while
    // the hold lasts.
    c.SetKeepAliveInterval(1); // a broker drops the client after 1.5 s without a packet from it
    c.SetActive(true);
    ASSERT_TRUE(waitUntil([&] { return rec.count("connack:") == 1; }));
    holding = true;
    for (const char* p : {"30 04 00 01 61 31", "30 04 00 01 61 32"}) {
        const size_t before = rec.count("publish:");
        broker.send(0, hex(p));
        ASSERT_TRUE(waitUntil([&] { return rec.count("publish:") == before + 1; }));
    }
    ASSERT_EQ(held.size(), 2u);
    // Counts the PINGREQ packets (C0 00) the broker has received on the first connection.
    const auto pings = [&] {
        size_t n = 0;
        for (const Bytes& p : broker.packets(0)) n += p == hex("C0 00");
        return n;
    };
    // From here the third publish can no longer be handed over. Pings must still be written while
    // it waits.
    const size_t pingsBefore = pings();
    broker.send(0, hex("30 04 00 01 61 33"));

    // Held back for longer than the broker waits: pings go on, and the connection stays.
    ASSERT_TRUE(waitUntil([&] { return pings() >= pingsBefore + 3; }, 5000));
    // A fourth publish and a PINGRESP in one segment, sent while the earlier publish is still
    // held. Neither raises an event until the hold ends.
    broker.send(0, hex("30 04 00 01 61 34 D0 00"));
    ASSERT_TRUE(waitUntil([&] { return pings() >= pingsBefore + 4; }, 3000));
    EXPECT_EQ(rec.count("publish:"), 2u);
    EXPECT_EQ(broker.connections(), 1u);

    // Back: what arrived meanwhile follows in order, on the same connection.
    holding = false;
    // Runs the stored releases in the order they were held. The reader then hands over what it
    // kept back, in arrival order.
    for (auto& release : held) release();
    ASSERT_TRUE(waitUntil([&] { return rec.count("ping") == 1; }));
    EXPECT_EQ(rec.texts(), (std::vector<std::string>{"connack:连接已接受", "publish:a|1", "publish:a|2", "publish:a|3",
                                                      "publish:a|4", "ping"}));
    EXPECT_EQ(broker.connections(), 1u);
}

TEST(MqttClient, PingSendsPingReqFromTheThreshold)
{
    FakeBroker broker(kAccept);
    Client cl(broker.port(), 60);
    cl.c.SetActive(true);
    ASSERT_TRUE(waitUntil([&] { return cl.rec.count("connack:") == 1; }));
    // Count -1 after the CONNACK: the 56th call (count 55 = 60 - 5) is the first to send.
    for (int i = 0; i < 55; ++i) cl.c.MQTTPing();
    // Gives a PINGREQ written too early time to reach the broker before the packet count is
    // checked.
    QThread::msleep(100);
    EXPECT_EQ(broker.packets(0).size(), 1u);
    cl.c.MQTTPing();
    cl.c.MQTTPing();
    ASSERT_TRUE(waitPackets(broker, 0, 3));
    EXPECT_EQ(broker.packets(0)[1], hex("C0 00"));
    EXPECT_EQ(broker.packets(0)[2], hex("C0 00"));

    // At keep-alive 5 the send threshold is 5 − 5 = 0. Once the PINGRESP puts the count back to
    // -1, the next call raises it to 0 and sends.
    cl.c.SetKeepAliveInterval(5);
    broker.send(0, hex("D0 00"));
    ASSERT_TRUE(waitUntil([&] { return cl.c.idleCount() == -1; }));
    cl.c.MQTTPing(); // count 0 >= 5 - 5
    ASSERT_TRUE(waitPackets(broker, 0, 4));
}

TEST(MqttClient, SilentBrokerGetsPingsThenTheConnectionIsReopened)
{
    FakeBroker broker(kAccept);
    // The elapsed time is checked against a window of 2.5 to 4.5 s, counted from the CONNACK.
    Client cl(broker.port(), 1); // pings every idle second, reconnects after two silent ones
    cl.c.SetActive(true);
    ASSERT_TRUE(waitUntil([&] { return cl.rec.count("connack:") == 1; }));
    auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(waitPackets(broker, 0, 2, 3000));
    EXPECT_EQ(broker.packets(0)[1], hex("C0 00"));
    ASSERT_TRUE(waitUntil([&] { return broker.connections() == 2; }, 6000));
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, std::chrono::milliseconds(2500));
    EXPECT_LT(took, std::chrono::milliseconds(4500));
}

TEST(MqttClient, ReactivationReopensAndKeepsQueueAndIdentifiers)
{
    FakeBroker broker;
    Client cl(broker.port());
    // The subscribe takes identifier 1 when queued, and keeps it across the reconnection.
    cl.c.MQTTSubscribe("x"); // identifier 1, queued
    cl.c.SetActive(true);
    ASSERT_TRUE(waitPackets(broker, 0, 1));
    // Activating again while active drops connection 0 and opens connection 1. The queue, never
    // sent for lack of a CONNACK, stays whole.
    cl.c.SetActive(true);
    ASSERT_TRUE(waitUntil([&] { return broker.connections() == 2; }));
    ASSERT_TRUE(waitPackets(broker, 1, 1));
    cl.c.MQTTSubscribe("y"); // identifier 2
    broker.send(1, kAccept);
    ASSERT_TRUE(waitPackets(broker, 1, 3));
    EXPECT_EQ(broker.packets(1)[1], hex("82 06 00 01 00 01 78 00"));
    // The packet queued before the reactivation goes out first, then the one queued on the new
    // connection, each with the identifier it took at call time.
    EXPECT_EQ(broker.packets(1)[2], hex("82 06 00 02 00 01 79 00"));

    cl.c.SetActive(false);
    EXPECT_FALSE(cl.c.Active());
    QThread::msleep(400);
    // After `SetActive(false)` no reconnection may follow within 400 ms.
    EXPECT_EQ(broker.connections(), 2u) << "switched off: no reconnection";
}

TEST(MqttClient, ReactivationRightAfterTheFirstConnectionIsNotReopenedAgain)
{
    // The reader thread starts with the first connection; a second activation at once replaces that
    // connection while the thread takes its first look. The thread must not take the moment between
    // the two connections for a lost connection and open a third one over the fresh second one.
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        FakeBroker broker;
        Client cl(broker.port());
        cl.c.SetActive(true);
        cl.c.SetActive(true);
        ASSERT_TRUE(waitUntil([&] { return broker.connections() >= 2; }));
        QThread::msleep(250); // a mistaken reconnection would follow about 100 ms later
        ASSERT_EQ(broker.connections(), 2u);
    }
}

TEST(MqttClient, IdentifiersRunOutAfter65534)
{
    TShowMQTT c(std::make_unique<QtMainThreadRunner>());
    // Odd rounds subscribe and even rounds unsubscribe, taking identifiers 1 to 65534 between
    // them. Everything stays queued because the client is never activated.
    for (int i = 1; i <= 65534; ++i) {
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
    // A publish takes no identifier, so it is still queued after they run out: 65534 + 1 = 65535
    // packets.
    EXPECT_NO_THROW(c.MQTTPublish("t", "p"));
    EXPECT_EQ(c.queuedPackets(), 65535u);
}

TEST(MqttClient, TooLongTextIsRefused)
{
    TShowMQTT c(std::make_unique<QtMainThreadRunner>());
    // 65536 bytes is one more than a two-byte length prefix can state.
    std::string tooLong(65536, 'a');
    EXPECT_THROW(c.MQTTPublish(tooLong, "p"), std::length_error);
    EXPECT_THROW(c.MQTTSubscribe(tooLong), std::length_error);
    EXPECT_EQ(c.queuedPackets(), 0u);
    EXPECT_EQ(c.NextMessageID(), hex("00 01")) << "a refused text takes no identifier";
}

TEST(MqttClient, DestroyingWhileTheReaderWaitsForTheMainThreadDoesNotHang)
{
    FakeBroker broker(kAccept);
    auto c = std::make_unique<TShowMQTT>(std::make_unique<QtMainThreadRunner>());
    c->SetPort(broker.port());
    bool raised = false;
    c->OnConnAck = [&](const std::string&) { raised = true; };
    c->SetActive(true);
    ASSERT_TRUE(waitPackets(broker, 0, 1));
    QThread::msleep(200); // CONNACK read; its delivery waits for the main thread, which does not turn
    auto start = std::chrono::steady_clock::now();
    // Destroying the client must cancel the pending hand-over instead of waiting for the main
    // thread to run it.
    c.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1000));
    waitUntil([] { return false; }, 100); // the cancelled delivery must not run now
    // `raised` stays false because destroying the client cancelled the pending CONNACK delivery
    // before it ran.
    EXPECT_FALSE(raised);
}
