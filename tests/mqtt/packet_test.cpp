// Byte-exact encoding of the packets the client sends, strict UTF-8 decoding, cutting a stream into
// packets and decoding received packets.
#include "mqtt/packet.h"

#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>

using namespace poshost::mqtt;

namespace {

// Parses whitespace-separated hex tokens into bytes, so "C1 02" gives {0xC1, 0x02}; a token stoul
// cannot read throws, and a value above 0xFF keeps only its low 8 bits through the cast.
Bytes hex(const std::string& s)
{
    Bytes out;
    std::istringstream in(s);
    std::string b;
    while (in >> b) out.push_back(static_cast<uint8_t>(std::stoul(b, nullptr, 16)));
    return out;
}

// Copies the string's chars one for one into bytes, with no encoding step.
Bytes bytesOf(const std::string& s) { return Bytes(s.begin(), s.end()); }

} // namespace

TEST(MqttEncoding, RemainingLength)
{
    // Each case pairs a length with its variable-length encoding: seven value bits per byte, low
    // group first, bit 7 set while more bytes follow.
    struct Case {
        size_t value;
        const char* bytes;
    } cases[] = {{0, "00"},
                 {127, "7F"},
                 {128, "80 01"},
                 {321, "C1 02"},
                 {16383, "FF 7F"},
                 {16384, "80 80 01"},
                 {2097151, "FF FF 7F"},
                 {2097152, "80 80 80 01"},
                 {268435455, "FF FF FF 7F"}};
    for (const auto& c : cases) {
        EXPECT_EQ(encodeRemainingLength(c.value), hex(c.bytes)) << c.value;
        EXPECT_EQ(decodeRemainingLength(hex(c.bytes)), c.value) << c.value;
    }
    // 268435455 is the largest value four bytes can hold, so one more must be refused.
    EXPECT_THROW(encodeRemainingLength(268435456), std::length_error);
}

TEST(MqttEncoding, Packets)
{
    ConnectFields defaults; // ClientID "ShowTestID" is the component's default
    defaults.clientId = "ShowTestID";
    ConnectFields notClean = defaults;
    notClean.cleanSession = false;
    notClean.keepAlive = 300;
    ConnectFields gbkPassword = defaults;
    gbkPassword.clientId = "c";
    gbkPassword.password = "\xD6\xD0\xCE\xC4"; // 中文 in code page 936, sent as given

    struct Case {
        const char* name;
        Bytes packet;
        const char* bytes;
    } cases[] = {
        {"connect defaults", buildConnect(defaults),
         "10 1A 00 04 4D 51 54 54 04 C2 00 3C 00 0A 53 68 6F 77 54 65 73 74 49 44 00 00 00 00"},
        {"connect not clean, keep-alive 300", buildConnect(notClean),
         "10 1A 00 04 4D 51 54 54 04 C0 01 2C 00 0A 53 68 6F 77 54 65 73 74 49 44 00 00 00 00"},
        {"connect GBK password", buildConnect(gbkPassword),
         "10 15 00 04 4D 51 54 54 04 C2 00 3C 00 01 63 00 00 00 04 D6 D0 CE C4"},
        {"publish", buildPublish("a", "abc"), "30 06 00 01 61 61 62 63"},
        {"publish empty message", buildPublish("a", ""), "30 03 00 01 61"},
        {"publish U+4E2D", buildPublish("\xE4\xB8\xAD", "\xE4\xB8\xAD"), "30 08 00 03 E4 B8 AD E4 B8 AD"},
        {"subscribe", buildSubscribe(1, "a"), "82 06 00 01 00 01 61 00"},
        {"subscribe id 256", buildSubscribe(256, "a"), "82 06 01 00 00 01 61 00"},
        {"unsubscribe", buildUnsubscribe(2, "a"), "A2 05 00 02 00 01 61"},
        {"pingreq", buildPingReq(), "C0 00"},
    };
    // A case name is streamed into the failure message, so a mismatch names its packet.
    for (const auto& c : cases) EXPECT_EQ(c.packet, hex(c.bytes)) << c.name;

    // Type 3 shifted to 0x30, dup adds 0x08, QoS 1 adds 0x02, retain adds 0x01: 0x3B.
    EXPECT_EQ(fixedHeader(3, true, 1, true), 0x3B);
    // 16 shifted left by four is 0x100, whose low byte is 0x00.
    EXPECT_EQ(fixedHeader(16, false, 0, false), 0x00); // kept to 8 bits
}

TEST(MqttEncoding, LongPayloadAndTooLongTexts)
{
    std::string payload(200, 'x');
    Bytes p = buildPublish("t", payload);
    // One fixed-header byte, two remaining-length bytes, the topic's two-byte length plus "t", and
    // the 200 payload bytes.
    ASSERT_EQ(p.size(), 1u + 2u + 3u + 200u);
    // Remaining length 203 = 128 + 75: 75 with bit 7 set is CB, then 01.
    EXPECT_EQ(p[1], 0xCB); // 203 = CB 01
    EXPECT_EQ(p[2], 0x01);

    // Text lengths travel in two bytes, so 65535 fits and 65536 must throw, whether the text is a
    // topic, a subscription filter or a password.
    std::string max(65535, 'a');
    EXPECT_NO_THROW(buildPublish(max, ""));
    std::string tooLong(65536, 'a');
    EXPECT_THROW(buildPublish(tooLong, ""), std::length_error);
    EXPECT_THROW(buildSubscribe(1, tooLong), std::length_error);
    ConnectFields f;
    f.password = tooLong;
    EXPECT_THROW(buildConnect(f), std::length_error);
}

TEST(MqttEncoding, StrictUtf8Decoding)
{
    struct Case {
        const char* name;
        const char* bytes;
        std::string text; // expected; empty for refused input
    } cases[] = {
        {"ascii", "61 62", "ab"},
        {"zero byte is a character", "61 00", std::string("a\0", 2)},
        {"chinese", "E4 B8 AD", "\xE4\xB8\xAD"},
        {"four bytes", "F0 9F 98 80", "\xF0\x9F\x98\x80"},
        {"invalid second byte", "C3 28", ""},
        {"stray continuation", "80", ""},
        {"truncated", "E4 B8", ""},
        {"overlong two bytes", "C0 AF", ""},
        {"overlong three bytes", "E0 80 AF", ""},
        {"overlong four bytes", "F0 80 80 AF", ""},
        {"surrogate", "ED A0 80", ""},
        {"above U+10FFFF", "F4 90 80 80", ""},
        {"F5", "F5 80 80 80", ""},
        {"valid then invalid", "61 62 FF", ""},
    };
    // An input with any bad byte yields an empty string as a whole, so a valid prefix such as "ab"
    // is not kept.
    for (const auto& c : cases) EXPECT_EQ(bytesToText(hex(c.bytes)), c.text) << c.name;

    Bytes b = bytesOf("hello");
    // The arguments are a start index and a count: from index 1, three bytes.
    EXPECT_EQ(bytesRangeToText(b, 1, 3), "ell");
    EXPECT_EQ(bytesRangeToText(b, 0, 0), "");
    // Negative starts or counts, and ranges running past the end (3 + 3 > 5), all give an empty
    // string instead of throwing.
    EXPECT_EQ(bytesRangeToText(b, -1, 2), "");
    EXPECT_EQ(bytesRangeToText(b, 0, -1), "");
    EXPECT_EQ(bytesRangeToText(b, 3, 3), "");
    EXPECT_EQ(bytesRangeToText(Bytes{}, 0, 1), "");
}

TEST(MqttReading, CutsStreamIntoPackets)
{
    // Two packets in one buffer, then a packet with a two-byte remaining length.
    Bytes stream = hex("20 02 00 00 D0 00");
    Message m;
    size_t used = 0;
    ASSERT_EQ(parsePacket(stream, m, used), ParseResult::Complete);
    // Header byte, one length byte and two data bytes: 4 bytes used.
    EXPECT_EQ(used, 4u);
    EXPECT_EQ(m.header, 0x20);
    EXPECT_EQ(m.data, hex("00 00"));
    // The second packet is parsed from where the first one ended.
    ASSERT_EQ(parsePacket(std::span<const uint8_t>(stream).subspan(4), m, used), ParseResult::Complete);
    EXPECT_EQ(m.header, 0xD0);
    EXPECT_TRUE(m.data.empty());

    Bytes big = hex("30 C1 02");
    // Remaining length C1 02 is 321, so the packet holds 3 + 321 bytes; bytes 3 and 4 become a
    // topic length of 1 and the rest are 'a'.
    big.resize(3 + 321, 0x61);
    big[3] = 0x00;
    big[4] = 0x01;
    // Every prefix shorter than the whole packet, the empty one included, must ask for more bytes.
    for (size_t cut = 0; cut < big.size(); ++cut)
        EXPECT_EQ(parsePacket(std::span<const uint8_t>(big).first(cut), m, used), ParseResult::NeedMore) << cut;
    ASSERT_EQ(parsePacket(big, m, used), ParseResult::Complete);
    EXPECT_EQ(m.lengthBytes, hex("C1 02"));
    EXPECT_EQ(m.data.size(), 321u);

    // The fourth length byte still has bit 7 set, so no valid length can end here.
    EXPECT_EQ(parsePacket(hex("30 FF FF FF FF 01"), m, used), ParseResult::Malformed);
    // A claimed length far beyond the bytes present allocates nothing and waits.
    EXPECT_EQ(parsePacket(hex("30 FF FF FF 7F 00"), m, used), ParseResult::NeedMore);
}

TEST(MqttReading, DecodesReceivedPackets)
{
    // Checks that the bytes form exactly one complete packet before decoding it.
    auto decode = [](const char* bytes) {
        Message m;
        size_t used = 0;
        Bytes b = hex(bytes);
        EXPECT_EQ(parsePacket(b, m, used), ParseResult::Complete) << bytes;
        return decodeMessage(m);
    };
    struct ConnAckCase {
        const char* bytes;
        std::string text;
        bool accepted;
        bool malformed;
    } connAcks[] = {
        {"20 02 00 00", "连接已接受", true, false},
        {"20 02 01 00", "连接已接受", true, false}, // the acknowledge flags are not looked at
        {"20 02 00 01", "连接已拒绝，不支持的协议版本", false, false},
        {"20 02 00 02", "连接已拒绝，不合格的客户端标识符", false, false},
        {"20 02 00 03", "连接已拒绝，服务端不可用", false, false},
        {"20 02 00 04", "连接已拒绝，无效的用户名或密码", false, false},
        {"20 02 00 05", "连接已拒绝，未授权", false, false},
        {"20 02 00 06", "", false, false},
        {"20 00", "其他错误", false, true},
        {"2F 01 00", "其他错误", false, true},
    };
    for (const auto& c : connAcks) {
        Event ev = decode(c.bytes);
        auto* a = std::get_if<ConnAck>(&ev);
        ASSERT_NE(a, nullptr) << c.bytes;
        EXPECT_EQ(a->text, c.text) << c.bytes;
        EXPECT_EQ(a->accepted, c.accepted) << c.bytes;
        EXPECT_EQ(a->malformed, c.malformed) << c.bytes;
    }

    struct PublishCase {
        const char* bytes;
        std::string topic, payload;
    } publishes[] = {
        {"30 08 00 01 61 E4 B8 AD 62 63", "a",
         "\xE4\xB8\xAD"
         "bc"},
        {"30 05 00 01 61 C3 28", "a", ""},
        {"30 05 00 02 C3 28 62", "", "b"},
        {"30 03 00 01 61", "a", ""},
        {"32 05 00 01 61 00 07", "a", std::string("\0\x07", 2)}, // QoS bits ignored: no identifier read
    };
    for (const auto& c : publishes) {
        Event ev = decode(c.bytes);
        auto* p = std::get_if<Publish>(&ev);
        ASSERT_NE(p, nullptr) << c.bytes;
        EXPECT_EQ(p->topic, c.topic) << c.bytes;
        EXPECT_EQ(p->payload, c.payload) << c.bytes;
    }

    Event ev = decode("90 03 00 01 00");
    ASSERT_TRUE(std::holds_alternative<SubAck>(ev));
    EXPECT_EQ(std::get<SubAck>(ev).messageId, 1);
    EXPECT_EQ(std::get<SubAck>(ev).grantedQos, 0);
    // The identifier is read big-endian, 0x0102 = 258; 0x80 comes through as 128.
    ev = decode("90 03 01 02 80");
    EXPECT_EQ(std::get<SubAck>(ev).messageId, 258);
    EXPECT_EQ(std::get<SubAck>(ev).grantedQos, 128);
    // Without a fourth byte the granted QoS stays 0.
    ev = decode("90 02 00 07");
    EXPECT_EQ(std::get<SubAck>(ev).grantedQos, 0);
    ev = decode("B0 02 00 02");
    ASSERT_TRUE(std::holds_alternative<UnsubAck>(ev));
    EXPECT_EQ(std::get<UnsubAck>(ev).messageId, 2);
    EXPECT_TRUE(std::holds_alternative<PingResp>(decode("D0 00")));

    // Dropped without an event: too short, topic longer than the packet, header 0, unknown type.
    for (const char* none : {"30 01 00", "30 04 00 09 61 62", "90 01 00", "B0 00", "00 00", "F0 00", "40 02 00 01"})
        EXPECT_TRUE(std::holds_alternative<std::monostate>(decode(none))) << none;
}
