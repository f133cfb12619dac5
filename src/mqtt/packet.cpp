/*
 * Writes and reads MQTT 3.1.1 byte layouts. The builders turn texts and identifiers into
 * length-prefixed fields, then join fixed header, remaining length, variable header and payload
 * into one packet that is returned whole for the caller to write. On the reading side, parsePacket
 * cuts one framed packet from the front of a byte stream into a Message. decodeMessage then turns
 * that Message into an Event chosen by the high nibble of its header byte, using bytesRangeToText
 * so received topics and payloads are kept only when they are well-formed UTF-8. No state is kept
 * between calls.
 */
#include "mqtt/packet.h"

#include "base/ascii_scan.h"

#include <stdexcept>

namespace poshost::mqtt {

uint8_t fixedHeader(int packetType, bool dup, int qos, bool retain)
{
    // The type sits in the high four bits and the flags in the low four; PUBLISH as built below,
    // fixedHeader(3, false, 0, false), gives 48, that is 0x30.
    return static_cast<uint8_t>((packetType * 16 + (dup ? 8 : 0) + qos * 2 + (retain ? 1 : 0)) & 0xFF);
}

Bytes encodeRemainingLength(size_t value)
{
    // Checked before the loop, so the loop never emits a fifth byte.
    if (value > kMaxRemainingLength) throw std::length_error("packet longer than 268435455 bytes");
    Bytes out;
    // A do-while, so a length of 0 still yields the one byte 0x00; 321 gives 321 % 128 = 65 with 2
    // left, so 0xC1, then 0x02.
    do {
        uint8_t digit = value % 128;
        value /= 128;
        if (value > 0) digit |= 0x80;
        out.push_back(digit);
    } while (value > 0);
    return out;
}

Bytes strToBytes(std::string_view text, bool withLength)
{
    Bytes out;
    if (withLength) {
        // Checked before anything is written, so an oversized text throws without a partial
        // result; "abc" with its length becomes 00 03 61 62 63.
        if (text.size() > kMaxStringLength) throw std::length_error("text longer than 65535 bytes");
        out.reserve(text.size() + 2);
        out.push_back(static_cast<uint8_t>(text.size() >> 8));
        out.push_back(static_cast<uint8_t>(text.size() & 0xFF));
    }
    out.insert(out.end(), text.begin(), text.end());
    return out;
}

void appendToBytes(Bytes& dest, std::span<const uint8_t> source)
{
    dest.insert(dest.end(), source.begin(), source.end());
}

Bytes buildPacket(uint8_t headerByte, std::span<const uint8_t> remainingLength, std::span<const uint8_t> variableHeader,
                  std::span<const uint8_t> payload)
{
    Bytes out;
    // One reservation covers all four parts, so the appends below do not reallocate.
    out.reserve(1 + remainingLength.size() + variableHeader.size() + payload.size());
    out.push_back(headerByte);
    appendToBytes(out, remainingLength);
    appendToBytes(out, variableHeader);
    appendToBytes(out, payload);
    return out;
}

Bytes buildConnectHeader(bool cleanSession, uint16_t keepAlive)
{
    // 0xC2 sets the user name, password and clean session flags and 0xC0 only the first two, which
    // matches buildConnect writing both a user name and a password field every time, each 00 00
    // when empty.
    return Bytes{0x00,
                 0x04,
                 'M',
                 'Q',
                 'T',
                 'T',
                 0x04,
                 static_cast<uint8_t>(cleanSession ? 0xC2 : 0xC0),
                 static_cast<uint8_t>(keepAlive >> 8),
                 static_cast<uint8_t>(keepAlive & 0xFF)};
}

Bytes buildTopicHeader(std::string_view topic) { return strToBytes(topic, true); }

namespace {

Bytes assemble(uint8_t header, const Bytes& variableHeader, const Bytes& payload)
{
    // The remaining length counts the variable header and payload only, not the header byte or the
    // length bytes themselves.
    return buildPacket(header, encodeRemainingLength(variableHeader.size() + payload.size()), variableHeader, payload);
}

Bytes packetId(uint16_t id) { return Bytes{static_cast<uint8_t>(id >> 8), static_cast<uint8_t>(id & 0xFF)}; }

} // namespace

Bytes buildConnect(const ConnectFields& f)
{
    Bytes payload = strToBytes(f.clientId, true);
    appendToBytes(payload, strToBytes(f.user, true));
    appendToBytes(payload, strToBytes(f.password, true));
    return assemble(fixedHeader(1, false, 0, false), buildConnectHeader(f.cleanSession, f.keepAlive), payload);
}

Bytes buildPublish(std::string_view topic, std::string_view payload)
{
    // The payload carries no length prefix: its length follows from the remaining length less the
    // topic field.
    return assemble(fixedHeader(3, false, 0, false), buildTopicHeader(topic), strToBytes(payload, false));
}

Bytes buildSubscribe(uint16_t id, std::string_view filter)
{
    Bytes payload = strToBytes(filter, true);
    payload.push_back(0x00); // requested QoS 0
    // 0x82 is type 8 with the flag bits 0010 that SUBSCRIBE requires, the same byte as
    // fixedHeader(8, false, 1, false).
    return assemble(0x82, packetId(id), payload);
}

Bytes buildUnsubscribe(uint16_t id, std::string_view filter)
{
    // 0xA2 is type 10, UNSUBSCRIBE, with the same required flag bits 0010.
    return assemble(0xA2, packetId(id), strToBytes(filter, true));
}

// Type 12 with a remaining length of 0, so the packet is these two bytes alone.
Bytes buildPingReq() { return Bytes{0xC0, 0x00}; }

bool isWellFormedUtf8(std::span<const uint8_t> s)
{
    size_t i = 0, n = s.size();
    while (i < n) {
        uint8_t c = s[i];
        if (c < 0x80) {
            // An ASCII byte skips ahead by the run length asciiRun reports from there, and
            // checking resumes after it.
            i += ascii::asciiRun(s.data() + i, n - i);
            continue;
        }
        size_t len;
        uint8_t lo = 0x80, hi = 0xBF; // allowed range of the second byte
        // The lead byte fixes the sequence length and narrows the second byte's range: E0 80 80
        // fails because after E0 the second byte must be at least A0, and ED A0 80 fails because
        // after ED it must be at most 9F.
        if (c >= 0xC2 && c <= 0xDF) {
            len = 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            len = 3;
            if (c == 0xE0)
                lo = 0xA0; // overlong
            else if (c == 0xED)
                hi = 0x9F; // surrogates
        } else if (c >= 0xF0 && c <= 0xF4) {
            len = 4;
            if (c == 0xF0)
                lo = 0x90; // overlong
            else if (c == 0xF4)
                hi = 0x8F; // above U+10FFFF
        } else {
            return false; // continuation byte, C0/C1, F5..FF
        }
        // A sequence cut off by the end of the range is rejected before any byte past the end is
        // read.
        if (n - i < len) return false;
        if (s[i + 1] < lo || s[i + 1] > hi) return false;
        // Bytes after the second need only be continuation bytes, 10xxxxxx; for a 2-byte sequence
        // this loop does not run.
        for (size_t k = 2; k < len; ++k)
            if ((s[i + k] & 0xC0) != 0x80) return false;
        i += len;
    }
    return true;
}

std::string bytesRangeToText(std::span<const uint8_t> bytes, long long start, long long count)
{
    // A count of 0 returns empty without reading the bytes.
    if (start < 0 || count <= 0) return {};
    // The second test compares count with what lies after start instead of adding start and count,
    // so no sum can wrap; with 10 bytes, start 8 and count 3 is refused.
    if (static_cast<unsigned long long>(start) > bytes.size() ||
        static_cast<unsigned long long>(count) > bytes.size() - static_cast<size_t>(start))
        return {};
    auto range = bytes.subspan(static_cast<size_t>(start), static_cast<size_t>(count));
    if (!isWellFormedUtf8(range)) return {};
    // Validation only chooses between the bytes as they are and an empty string.
    return std::string(reinterpret_cast<const char*>(range.data()), range.size());
}

std::string bytesToText(std::span<const uint8_t> bytes)
{
    return bytesRangeToText(bytes, 0, static_cast<long long>(bytes.size()));
}

size_t decodeRemainingLength(std::span<const uint8_t> lengthBytes)
{
    size_t value = 0, multiplier = 1;
    // At most four bytes count; C1 02 give 65 + 2 * 128 = 321, the inverse of
    // encodeRemainingLength.
    for (size_t i = 0; i < lengthBytes.size() && i < 4; ++i) {
        value += (lengthBytes[i] & 0x7F) * multiplier;
        multiplier *= 128;
    }
    return value;
}

ParseResult parsePacket(std::span<const uint8_t> buffer, Message& out, size_t& used)
{
    used = 0;
    // Every packet has at least a header byte and one length byte.
    if (buffer.size() < 2) return ParseResult::NeedMore;
    size_t nLength = 0;
    while (true) {
        // Length bytes start at index 1; reaching the end of the buffer before a byte with bit 7
        // clear means more input is needed.
        if (1 + nLength >= buffer.size()) return ParseResult::NeedMore;
        uint8_t b = buffer[1 + nLength];
        ++nLength;
        if (!(b & 0x80)) break;
        // A fourth byte that still has bit 7 set leaves the length unreadable, so the stream can
        // no longer be split into packets.
        if (nLength == 4) return ParseResult::Malformed;
    }
    auto lengthBytes = buffer.subspan(1, nLength);
    size_t remaining = decodeRemainingLength(lengthBytes);
    size_t total = 1 + nLength + remaining;
    // used stays 0 and out is untouched unless the whole packet is present; for 30 05 followed by
    // five bytes, total is 1 + 1 + 5 = 7.
    if (buffer.size() < total) return ParseResult::NeedMore;
    out.header = buffer[0];
    out.lengthBytes.assign(lengthBytes.begin(), lengthBytes.end());
    // assign reuses the Message's buffers when the caller passes the same Message again.
    out.data.assign(buffer.begin() + 1 + nLength, buffer.begin() + total);
    used = total;
    return ParseResult::Complete;
}

namespace {

// High byte first; each caller checks that d holds at least two bytes.
int bytesToWord(const Bytes& d) { return d[0] * 256 + d[1]; }

} // namespace

Event decodeMessage(const Message& m)
{
    const Bytes& d = m.data;
    // The high nibble selects the packet type; the flag bits in the low nibble are not examined.
    switch (m.header >> 4) {
    case 2: {
        ConnAck ack;
        if (d.size() < 2) {
            // A CONNACK too short to hold a return code is marked malformed, given this fixed text
            // and left not accepted.
            ack.text = "其他错误";
            ack.malformed = true;
            return ack;
        }
        static const char* const texts[] = {
            "连接已接受",
            "连接已拒绝，不支持的协议版本",
            "连接已拒绝，不合格的客户端标识符",
            "连接已拒绝，服务端不可用",
            "连接已拒绝，无效的用户名或密码",
            "连接已拒绝，未授权",
        };
        // The return code is the second byte; the first holds the session-present flag, which is
        // not read. Codes 6 and above leave the text empty and are not accepted.
        uint8_t code = d[1];
        if (code < 6) ack.text = texts[code];
        ack.accepted = code == 0;
        return ack;
    }
    case 3: {
        if (d.size() < 2) return std::monostate{};
        size_t topicLength = static_cast<size_t>(bytesToWord(d));
        // The declared topic length must fit in what follows the two length bytes, or the packet
        // raises nothing.
        if (topicLength > d.size() - 2) return std::monostate{};
        Publish p;
        // Topic and payload are validated separately, so a payload that is not well-formed UTF-8
        // becomes empty while the topic is kept; an empty payload gives a count of 0 and so an
        // empty string.
        p.topic = bytesRangeToText(d, 2, static_cast<long long>(topicLength));
        p.payload = bytesRangeToText(d, static_cast<long long>(2 + topicLength),
                                     static_cast<long long>(d.size() - 2 - topicLength));
        return p;
    }
    case 9: {
        if (d.size() < 2) return std::monostate{};
        // The first return code is taken as the granted QoS, or 0 when the SUBACK carries none.
        return SubAck{bytesToWord(d), d.size() > 2 ? d[2] : 0};
    }
    case 11: {
        if (d.size() < 2) return std::monostate{};
        return UnsubAck{bytesToWord(d)};
    }
    case 13: return PingResp{};
    default: return std::monostate{};
    }
}

} // namespace poshost::mqtt
