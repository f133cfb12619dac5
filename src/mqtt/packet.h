#pragma once
// MQTT 3.1.1 packets as this client writes and reads them: encoding of the five packets it sends
// (CONNECT, PUBLISH QoS 0, SUBSCRIBE, UNSUBSCRIBE, PINGREQ), cutting a byte stream into packets, and
// decoding the five packets it understands (CONNACK, PUBLISH, SUBACK, UNSUBACK, PINGRESP).
//
// Texts are std::string: UTF-8 for client identifier, user name, topics and payloads; the password is
// written as the caller's bytes (the host code page). Received texts are decoded strictly: a text that is
// not well-formed UTF-8 becomes empty.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace poshost::mqtt {

using Bytes = std::vector<uint8_t>;

constexpr size_t kMaxStringLength = 65535;        // what a 2-byte length prefix holds
constexpr size_t kMaxRemainingLength = 268435455; // what four remaining-length bytes hold

// PacketType * 16 + Dup * 8 + QoS * 2 + Retain, low 8 bits.
uint8_t fixedHeader(int packetType, bool dup, int qos, bool retain);
// 1 to 4 bytes, 7 bits each, low digits first, bit 7 set while more follow.
// Throws std::length_error above kMaxRemainingLength.
Bytes encodeRemainingLength(size_t value);
// The bytes of `text`, preceded by their 2-byte big-endian count when withLength is set.
// Throws std::length_error when a prefixed text is longer than 65535 bytes.
Bytes strToBytes(std::string_view text, bool withLength);
void appendToBytes(Bytes& dest, std::span<const uint8_t> source);
// Header byte, remaining length, variable header, payload.
Bytes buildPacket(uint8_t headerByte, std::span<const uint8_t> remainingLength, std::span<const uint8_t> variableHeader,
                  std::span<const uint8_t> payload);
// The 10-byte CONNECT variable header: "MQTT", level 4, flags C2/C0, keep-alive high byte first.
Bytes buildConnectHeader(bool cleanSession, uint16_t keepAlive);
// Length-prefixed topic name (PUBLISH variable header).
Bytes buildTopicHeader(std::string_view topic);

struct ConnectFields {
    std::string clientId; // UTF-8
    std::string user;     // UTF-8
    std::string password; // bytes as given
    bool cleanSession = true;
    uint16_t keepAlive = 60;
};
Bytes buildConnect(const ConnectFields& fields);
Bytes buildPublish(std::string_view topic, std::string_view payload);
Bytes buildSubscribe(uint16_t packetId, std::string_view filter);
Bytes buildUnsubscribe(uint16_t packetId, std::string_view filter);
Bytes buildPingReq();

// Strict UTF-8 check: no stray continuation bytes, no truncated or overlong sequences, no encoded
// surrogates, nothing above U+10FFFF. A zero byte is valid.
bool isWellFormedUtf8(std::span<const uint8_t> bytes);
// The range as text when it is well-formed UTF-8; empty otherwise, and empty for a range outside `bytes`.
std::string bytesRangeToText(std::span<const uint8_t> bytes, long long start, long long count);
std::string bytesToText(std::span<const uint8_t> bytes);

// One received packet as read from the stream.
struct Message {
    uint8_t header = 0;
    Bytes lengthBytes; // 1 to 4 bytes as received
    Bytes data;        // variable header and payload
};

// Remaining length from up to four length bytes (only the low 7 bits of each count).
size_t decodeRemainingLength(std::span<const uint8_t> lengthBytes);

enum class ParseResult {
    NeedMore,  // the buffer ends inside the packet
    Complete,  // `out` holds one packet, `used` bytes were taken
    Malformed, // a fourth remaining-length byte has bit 7 set: packet boundaries are lost
};
// Takes one packet from the front of `buffer`. Allocates only for bytes that are present.
ParseResult parsePacket(std::span<const uint8_t> buffer, Message& out, size_t& used);

// What a received packet means to the client.
struct ConnAck {
    std::string text;       // UTF-8 result text, empty for an unknown return code
    bool accepted = false;  // return code 0
    bool malformed = false; // fewer than two bytes: the connection is to be closed
};
struct Publish {
    std::string topic;
    std::string payload;
};
struct SubAck {
    int messageId = 0;
    int grantedQos = 0;
};
struct UnsubAck {
    int messageId = 0;
};
struct PingResp {};
using Event = std::variant<std::monostate, ConnAck, Publish, SubAck, UnsubAck, PingResp>;

// Decodes one packet; std::monostate for packets that raise nothing (unknown types, a header of 0,
// PUBLISH/SUBACK/UNSUBACK too short to hold their fields).
Event decodeMessage(const Message& message);

} // namespace poshost::mqtt
