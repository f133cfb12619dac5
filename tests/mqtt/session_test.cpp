// The client's decisions without a socket or a clock: the test feeds bytes and timer expiries to a
// session and checks what it writes, raises and asks for.
#include "mqtt_fixture.h"

#include "mqtt/session.h"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace poshost::mqtt;
using namespace poshost::mqtt::test;

namespace {

// Records what the session writes; fails every write from failAfter on (-1: never).
struct Wire {
    std::vector<Bytes> packets;
    int failAfter = -1;
    Session::Writer writer()
    {
        return [this](std::span<const uint8_t> b) {
            if (failAfter >= 0 && static_cast<int>(packets.size()) >= failAfter)
                throw std::runtime_error("write failed");
            packets.emplace_back(b.begin(), b.end());
        };
    }
};

std::vector<std::string> eventTexts(const std::vector<Event>& events)
{
    std::vector<std::string> out;
    for (const Event& ev : events) {
        if (auto* a = std::get_if<ConnAck>(&ev))
            out.push_back("connack:" + a->text);
        else if (auto* p = std::get_if<Publish>(&ev))
            out.push_back("publish:" + p->topic + "|" + p->payload);
        else if (auto* s = std::get_if<SubAck>(&ev))
            out.push_back("suback:" + std::to_string(s->messageId) + "," + std::to_string(s->grantedQos));
        else if (auto* u = std::get_if<UnsubAck>(&ev))
            out.push_back("unsuback:" + std::to_string(u->messageId));
        else if (std::holds_alternative<PingResp>(ev))
            out.push_back("ping");
    }
    return out;
}

// A session switched on with an open connection whose CONNECT was written.
Session openSession(int keepAlive = 60)
{
    Session s;
    s.settings().keepAlive = static_cast<uint16_t>(keepAlive);
    s.setActive(true);
    s.opened();
    return s;
}

} // namespace

TEST(MqttSession, PacketsWaitForTheAcceptanceOfTheirConnection)
{
    Session s;
    Wire w;
    s.publish("a", "1", w.writer());
    s.subscribe("s", w.writer());
    EXPECT_TRUE(w.packets.empty());
    EXPECT_EQ(s.queued(), 2u);

    s.setActive(true);
    EXPECT_EQ(s.opened(), hex("10 1A 00 04 4D 51 54 54 04 C2 00 3C 00 0A 53 68 6F 77 54 65 73 74 49 44 00 00 00 00"));
    s.unsubscribe("s", w.writer());
    EXPECT_TRUE(w.packets.empty()) << "open but not accepted: still queued";

    // A refusal keeps them queued; the acceptance lets them out in order, then new ones go at once.
    EXPECT_FALSE(s.connAck(ConnAck{"refused", false, false}));
    s.flush(w.writer());
    EXPECT_TRUE(w.packets.empty());
    EXPECT_FALSE(s.connAck(ConnAck{"ok", true, false}));
    s.publish("a", "2", w.writer());
    ASSERT_EQ(w.packets.size(), 4u);
    EXPECT_EQ(w.packets[0], hex("30 04 00 01 61 31"));
    EXPECT_EQ(w.packets[1], hex("82 06 00 01 00 01 73 00"));
    EXPECT_EQ(w.packets[2], hex("A2 05 00 02 00 01 73"));
    EXPECT_EQ(w.packets[3], hex("30 04 00 01 61 32"));
    EXPECT_EQ(s.queued(), 0u);

    // A lost connection takes the acceptance with it; the next one needs its own.
    s.closed();
    EXPECT_FALSE(s.accepted());
    s.publish("a", "3", w.writer());
    EXPECT_EQ(s.queued(), 1u);
    s.opened();
    EXPECT_FALSE(s.accepted());
    EXPECT_TRUE(s.connAck(ConnAck{"其他错误", false, true})) << "a malformed CONNACK closes the connection";
    EXPECT_FALSE(s.accepted());
}

TEST(MqttSession, FailedWritesKeepQueuedPacketsAndLoseTheNewOne)
{
    Session s = openSession();
    Wire w;
    s.publish("a", "1", w.writer());
    s.publish("a", "2", w.writer());
    s.connAck(ConnAck{"ok", true, false});

    w.failAfter = 1; // the first queued packet goes out, the second fails
    EXPECT_THROW(s.flush(w.writer()), std::runtime_error);
    EXPECT_EQ(s.queued(), 1u) << "the failed packet stays first";
    EXPECT_THROW(s.publish("a", "3", w.writer()), std::runtime_error);
    EXPECT_EQ(s.queued(), 1u) << "the new packet is not queued behind it";

    w.failAfter = -1;
    s.flush(w.writer());
    ASSERT_EQ(w.packets.size(), 2u);
    EXPECT_EQ(w.packets[0], hex("30 04 00 01 61 31"));
    EXPECT_EQ(w.packets[1], hex("30 04 00 01 61 32"));
}

TEST(MqttSession, KeepAliveStepsAndTheTimersTheyLeadTo)
{
    struct Case {
        const char* name;
        int keepAlive;
        bool connected;
        int steps;
        int pings;                // PINGREQs written by those steps
        Session::Timer afterward; // the timer asked for after them
    } cases[] = {
        {"below the threshold", 60, true, 55, 0, Session::Timer::IdleSecond},
        {"from keep-alive - 5 on", 60, true, 57, 2, Session::Timer::IdleSecond},
        {"at the keep-alive interval", 60, true, 61, 6, Session::Timer::IdleSecond},
        {"one idle second more: lost", 60, true, 62, 7, Session::Timer::Reconnect},
        {"keep-alive 1 pings every second", 1, true, 2, 2, Session::Timer::IdleSecond},
        {"keep-alive 1 lost after two more", 1, true, 3, 3, Session::Timer::Reconnect},
        {"keep-alive 0: lost after the second", 0, true, 2, 2, Session::Timer::Reconnect},
        {"not connected: counted, not sent", 5, false, 3, 0, Session::Timer::Reconnect},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        Session s;
        s.settings().keepAlive = static_cast<uint16_t>(k.keepAlive);
        s.setActive(true);
        if (k.connected) s.opened();
        Wire w;
        for (int i = 0; i < k.steps; ++i) s.keepAliveStep(w.writer());
        EXPECT_EQ(s.idleCount(), k.steps - 1);
        EXPECT_EQ(w.packets.size(), static_cast<size_t>(k.pings));
        for (const Bytes& p : w.packets) EXPECT_EQ(p, hex("C0 00"));
        EXPECT_EQ(s.nextTimer(), k.afterward);
        EXPECT_TRUE(s.active());
    }
}

TEST(MqttSession, HeldSecondsPingButNeverJudgeTheConnectionLost)
{
    // Seconds in which received packets wait for the main thread: the broker's answers may wait unread
    // behind them, so the count stops at the keep-alive interval; once the wait is over, idle seconds
    // count on from there.
    struct Case {
        const char* name;
        int keepAlive;
        bool connected;
        int heldSeconds;
        int pings;
        int count;
        bool lostAfterOneIdleSecond;
    } cases[] = {
        {"below the threshold", 60, true, 55, 0, 54, false},
        {"from keep-alive - 5 on", 60, true, 57, 2, 56, false},
        {"far beyond the keep-alive interval", 6, true, 20, 19, 6, true},
        {"keep-alive 0", 0, true, 5, 5, 0, true},
        {"not connected: counted, not sent", 5, false, 3, 0, 2, true},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        Session s;
        s.settings().keepAlive = static_cast<uint16_t>(k.keepAlive);
        s.setActive(true);
        if (k.connected) s.opened();
        Wire w;
        for (int i = 0; i < k.heldSeconds; ++i) s.heldSecond(w.writer());
        EXPECT_EQ(w.packets.size(), static_cast<size_t>(k.pings));
        for (const Bytes& p : w.packets) EXPECT_EQ(p, hex("C0 00"));
        EXPECT_EQ(s.idleCount(), k.count);
        EXPECT_EQ(s.nextTimer(), k.connected ? Session::Timer::IdleSecond : Session::Timer::Reconnect);
        s.keepAliveStep(w.writer());
        EXPECT_EQ(s.nextTimer() == Session::Timer::Reconnect, k.lostAfterOneIdleSecond);
    }
}

TEST(MqttSession, TheSendCountPingsAClientThatOnlyReceives)
{
    // A script of what happens on an accepted connection, one letter each: r a packet is received,
    // p the client publishes, and the seconds the reader counts: b busy (packets arrived), h held,
    // i idle (a second since the last write ended with it), j idle (none did).
    const auto repeat = [](const std::string& part, int times) {
        std::string out;
        for (int i = 0; i < times; ++i) out += part;
        return out;
    };
    struct Case {
        const char* name;
        int keepAlive;
        std::string script;
        std::vector<int> pings; // the seconds (counted from 1) that wrote PINGREQ
    } cases[] = {
        {"packets every quarter second, three intervals", 8, repeat("rrrrb", 24), {4, 8, 12, 16, 20, 24}},
        {"the same at keep-alive 60", 60, repeat("rrrrb", 180), {56, 112, 168}},
        {"a written packet sets the count back", 8, "rrrrb rrrrb rrprrb" + repeat("rrrrb", 7), {6, 10}},
        {"keep-alive 0: a ping every second", 0, repeat("rrrrb", 4), {1, 2, 3, 4}},
        {"quiet: one ping for both counts", 8, "iiii r iiii r", {4, 8}},
        {"an idle second that ends no second since a write", 8, "jjj bbbb", {7}},
        {"held seconds count too", 8, "rrrrb rrrrb hh", {4}},
        {"keep-alive 0, idle seconds: a ping in each", 0, "r i r j", {1, 2}},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        Session s = openSession(k.keepAlive);
        s.connAck(ConnAck{"ok", true, false});
        Wire w;
        std::vector<Event> events;
        std::vector<int> pings;
        int second = 0;
        for (char c : k.script) {
            const size_t before = w.packets.size();
            switch (c) {
            case 'r':
                s.received(hex("30 03 00 01 61"));
                ASSERT_EQ(s.take(events, 256), Session::Take::Packets);
                continue;
            case 'p': s.publish("a", "", w.writer()); continue;
            case 'b': s.busySecond(w.writer()); break;
            case 'h': s.heldSecond(w.writer()); break;
            case 'i': s.idleSecond(true, w.writer()); break;
            case 'j': s.idleSecond(false, w.writer()); break;
            default: continue;
            }
            ++second;
            ASSERT_LE(w.packets.size(), before + 1) << "one PINGREQ at most per second";
            if (w.packets.size() > before) {
                EXPECT_EQ(w.packets.back(), hex("C0 00"));
                pings.push_back(second);
            }
        }
        EXPECT_EQ(pings, k.pings);
        EXPECT_EQ(s.nextTimer(), Session::Timer::IdleSecond) << "never judged lost";
    }
}

TEST(MqttSession, SecondsOfAClosedConnectionWriteNothing)
{
    Session s;
    s.settings().keepAlive = 0;
    s.setActive(true);
    Wire w;
    s.busySecond(w.writer());
    s.heldSecond(w.writer());
    s.idleSecond(true, w.writer());
    EXPECT_TRUE(w.packets.empty());
    EXPECT_EQ(s.sendCount(), 2);
    EXPECT_EQ(s.opened()[0], 0x10);
    EXPECT_EQ(s.sendCount(), -1) << "CONNECT is the first write on a connection";
}

TEST(MqttSession, TimersFollowTheConnectionAndTheBufferedBytes)
{
    Session s;
    EXPECT_EQ(s.timerMs(Session::Timer::IdleSecond), 1000);
    EXPECT_EQ(s.timerMs(Session::Timer::RestOfPacket), 3000);
    EXPECT_EQ(s.timerMs(Session::Timer::Reconnect), 100);
    Session shortened;
    shortened.timerLengths() = {20, 30, 5};
    EXPECT_EQ(shortened.timerMs(Session::Timer::IdleSecond), 20);
    EXPECT_EQ(shortened.timerMs(Session::Timer::RestOfPacket), 30);
    EXPECT_EQ(shortened.timerMs(Session::Timer::Reconnect), 5);

    EXPECT_EQ(s.nextTimer(), Session::Timer::Reconnect);
    s.setActive(true);
    s.opened();
    EXPECT_EQ(s.nextTimer(), Session::Timer::IdleSecond);
    s.received(hex("30 0A 00 01"));
    EXPECT_EQ(s.nextTimer(), Session::Timer::RestOfPacket);

    // Bytes reset the idle count, also when their packet is not whole yet.
    Wire w;
    for (int i = 0; i < 10; ++i) s.keepAliveStep(w.writer());
    std::vector<Event> events;
    EXPECT_EQ(s.take(events, 256), Session::Take::NeedMore);
    EXPECT_EQ(s.idleCount(), -1);

    // A closed connection drops what was buffered of it; switching off also restarts the count.
    s.closed();
    EXPECT_FALSE(s.hasInput());
    EXPECT_EQ(s.nextTimer(), Session::Timer::Reconnect);
    s.keepAliveStep(w.writer());
    s.setActive(false);
    EXPECT_EQ(s.idleCount(), -1);
    EXPECT_FALSE(s.active());
    EXPECT_FALSE(s.connected());
}

TEST(MqttSession, ReceivedBytesAreTakenAsPackets)
{
    struct Case {
        const char* name;
        std::vector<Bytes> arrivals; // each followed by one take
        size_t maxPackets;
        std::vector<Session::Take> takes;
        std::vector<std::string> events; // all takes together
        bool leftOver;                   // bytes still buffered after the last take
    } cases[] = {
        {"one publish", {hex("30 04 00 01 61 62")}, 256, {Session::Take::Packets}, {"publish:a|b"}, false},
        {"cut in the middle, then whole",
         {hex("30 04 00"), hex("01 61 62")},
         256,
         {Session::Take::NeedMore, Session::Take::Packets},
         {"publish:a|b"},
         false},
        {"two packets in one arrival",
         {hex("90 03 00 01 00 B0 02 00 02")},
         256,
         {Session::Take::Packets},
         {"suback:1,0", "unsuback:2"},
         false},
        {"the run stops at the asked number",
         {hex("D0 00 D0 00 D0 00")},
         2,
         {Session::Take::Packets},
         {"ping", "ping"},
         true},
        {"a CONNACK ends the run",
         {hex("20 02 00 00 D0 00")},
         256,
         {Session::Take::Packets},
         {"connack:连接已接受"},
         true},
        {"whole packets before a cut one", {hex("D0 00 30 0A 00")}, 256, {Session::Take::Packets}, {"ping"}, true},
        {"dropped packets raise nothing", {hex("30 01 00 90 01 00")}, 256, {Session::Take::Packets}, {}, false},
        {"fourth length byte with bit 7", {hex("30 FF FF FF FF 01")}, 256, {Session::Take::Malformed}, {}, true},
        {"whole packets before lost boundaries",
         {hex("D0 00 30 FF FF FF FF 01")},
         256,
         {Session::Take::Packets},
         {"ping"},
         true},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        Session s = openSession();
        std::vector<Event> events;
        for (size_t i = 0; i < k.arrivals.size(); ++i) {
            s.received(k.arrivals[i]);
            EXPECT_EQ(s.take(events, k.maxPackets), k.takes[i]);
        }
        EXPECT_EQ(eventTexts(events), k.events);
        EXPECT_EQ(s.hasInput(), k.leftOver);
    }
}

TEST(MqttSession, BytesLeftBehindAreTakenWithTheNextArrival)
{
    Session s = openSession();
    std::vector<Event> events;
    s.received(hex("20 02 00 00 30 04 00 01 61"));
    EXPECT_EQ(s.take(events, 256), Session::Take::Packets);
    EXPECT_EQ(s.take(events, 256), Session::Take::NeedMore);
    s.received(hex("62 D0"));
    EXPECT_EQ(s.take(events, 256), Session::Take::Packets);
    s.received(hex("00"));
    EXPECT_EQ(s.take(events, 256), Session::Take::Packets);
    EXPECT_FALSE(s.hasInput());
    EXPECT_EQ(eventTexts(events), (std::vector<std::string>{"connack:连接已接受", "publish:a|b", "ping"}));
}

TEST(MqttSession, PacketIdentifiersAreFreedByTheirAcknowledgement)
{
    // Identifiers run 1 ... 65535 and on from 1; one waits from the request until its SUBACK or UNSUBACK
    // has been read, or until the connection its packet was written on has ended (no acknowledgement can
    // come on another one). Only when all of them wait does a request fail.
    struct Case {
        const char* name;
        bool accepted;         // packets are written at once (else they wait in the queue)
        int taken;             // requests made first, subscriptions and unsubscriptions taking turns
        std::vector<int> acks; // identifiers then acknowledged by the broker
        bool closedAfter;      // then the connection ends
        std::vector<int> next; // identifiers of the following requests; 0: the request fails
    } cases[] = {
        {"counting up from 1", true, 0, {}, false, {1, 2, 3}},
        {"65535 is used, then 1 again", true, 65534, {1, 2}, false, {65535, 1, 2, 0}},
        {"waiting identifiers are skipped", true, 65535, {3, 5}, false, {3, 5, 0}},
        {"all waiting: every request fails", true, 65535, {}, false, {0, 0}},
        {"an acknowledgement frees its identifier", true, 65535, {65535}, false, {65535, 0}},
        {"an acknowledgement of nothing taken frees nothing", true, 3, {9}, false, {4, 5}},
        {"queued packets are not acknowledged", false, 65535, {3}, false, {0}},
        {"an ended connection frees what it wrote", true, 65535, {}, true, {1, 2}},
        {"an ended connection keeps what is queued", false, 65535, {}, true, {0}},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        Session s = openSession();
        if (k.accepted) s.connAck(ConnAck{"ok", true, false});
        Wire w;
        for (int i = 0; i < k.taken; ++i) {
            if (i % 2)
                s.unsubscribe("t", w.writer());
            else
                s.subscribe("t", w.writer());
        }
        Bytes acks;
        for (int id : k.acks) {
            const Bytes ack = id % 2 ? hex("90 03 00 00 00") : hex("B0 02 00 00");
            acks.insert(acks.end(), ack.begin(), ack.end());
            acks[acks.size() - ack.size() + 2] = static_cast<uint8_t>(id / 256);
            acks[acks.size() - ack.size() + 3] = static_cast<uint8_t>(id % 256);
        }
        if (!acks.empty()) {
            s.received(acks);
            std::vector<Event> events;
            ASSERT_EQ(s.take(events, 65536), Session::Take::Packets);
            ASSERT_EQ(events.size(), k.acks.size());
        }
        if (k.closedAfter) {
            s.closed();
            s.opened();
            s.connAck(ConnAck{"ok", true, false});
        }
        for (int expected : k.next) {
            const size_t written = w.packets.size(), queued = s.queued();
            if (expected == 0) {
                try {
                    s.subscribe("t", w.writer());
                    ADD_FAILURE() << "no error";
                } catch (const std::runtime_error& e) {
                    EXPECT_STREQ(e.what(), "Message ID has gotten too big");
                }
                EXPECT_EQ(w.packets.size(), written) << "nothing sent";
                EXPECT_EQ(s.queued(), queued) << "nothing queued";
                continue;
            }
            s.subscribe("t", w.writer());
            ASSERT_EQ(w.packets.size(), written + 1);
            EXPECT_EQ(w.packets.back()[2] * 256 + w.packets.back()[3], expected);
        }
    }
}
