/*
 * Keeps the MQTT client's connection state between driver calls. Packets built by packet.h go
 * through send, which queues them until connAck marks the connection accepted and writes them
 * through the caller's Writer after that; every write resets the send count. Packet identifiers
 * move in ids_ from Free to Taken when chosen, to Written when their packet is written, and back
 * to Free on a SUBACK or UNSUBACK, on a failed write, or in closed(). Received bytes collect in
 * in_ for take to cut into packets and decode, while the second callbacks advance the idle and
 * send counts that decide pings and, through nextTimer, reconnection.
 */
#include "mqtt/session.h"

#include <algorithm>
#include <stdexcept>

namespace poshost::mqtt {

int Session::timerMs(Timer t) const
{
    switch (t) {
    case Timer::IdleSecond: return timerLengths_.idleSecondMs;
    case Timer::RestOfPacket: return timerLengths_.restOfPacketMs;
    case Timer::Reconnect: break;
    }
    // Reconnect breaks out of the switch to reach this return, so every Timer value yields a
    // length.
    return timerLengths_.reconnectMs;
}

void Session::setActive(bool on)
{
    // Going through closed() frees written identifiers and drops buffered input as a lost
    // connection would; queued packets stay.
    closed();
    idleCount_ = -1;
    active_ = on;
}

Bytes Session::opened()
{
    closed();
    // Set before buildConnect runs, so a length_error from it still leaves the session connected
    // for the driver to close.
    connected_ = true;
    sendCount_ = -1; // the driver writes CONNECT first
    return buildConnect(settings_);
}

void Session::closed()
{
    connected_ = false;
    accepted_ = false;
    // Buffered input is dropped. The release loop below stops once no identifier is Written, and
    // Taken identifiers of queued packets stay taken for a later connection.
    inPos_ = inEnd_ = 0;
    // No acknowledgement comes for what was written on a connection that has ended.
    for (size_t id = 1; writtenIds_ > 0 && id < ids_.size(); ++id) release(static_cast<int>(id));
}

uint16_t Session::takeMessageId()
{
    // 65535 tries visit each identifier from 1 to 65535 once; 0 is never handed out, since the
    // search continues at 1 after 65535.
    for (int tries = 0; tries < 65535; ++tries) {
        const int id = nextMessageId_;
        nextMessageId_ = id == 65535 ? 1 : id + 1;
        if (ids_[id] == IdState::Free) {
            ids_[id] = IdState::Taken;
            return static_cast<uint16_t>(id);
        }
    }
    throw std::runtime_error("Message ID has gotten too big");
}

Bytes Session::nextMessageId()
{
    const uint16_t id = takeMessageId();
    // High byte first: 300 gives 01 2C. The identifier is left Taken; nothing here marks it
    // Written or frees it.
    return Bytes{static_cast<uint8_t>(id / 256), static_cast<uint8_t>(id % 256)};
}

void Session::written(uint16_t id)
{
    // Identifier 0 marks a packet without one, such as PUBLISH at QoS 0; the state check keeps
    // writtenIds_ from counting an identifier twice.
    if (id == 0 || ids_[id] == IdState::Written) return;
    ids_[id] = IdState::Written;
    ++writtenIds_;
}

void Session::release(int id)
{
    // The identifier comes from the broker's packet, so it is bounds-checked, and only a Written
    // identifier is freed, which leaves the Taken ones of queued packets alone.
    if (id <= 0 || id >= static_cast<int>(ids_.size()) || ids_[id] != IdState::Written) return;
    ids_[id] = IdState::Free;
    --writtenIds_;
}

void Session::publish(const std::string& topic, const std::string& payload, const Writer& write)
{
    send(buildPublish(topic, payload), 0, write);
}

void Session::subscribe(const std::string& topic, const Writer& write)
{
    // Checked before takeMessageId, so an oversized topic throws with no identifier taken.
    if (topic.size() > kMaxStringLength) throw std::length_error("topic longer than 65535 bytes");
    const uint16_t id = takeMessageId();
    send(buildSubscribe(id, topic), id, write);
}

void Session::unsubscribe(const std::string& topic, const Writer& write)
{
    if (topic.size() > kMaxStringLength) throw std::length_error("topic longer than 65535 bytes");
    const uint16_t id = takeMessageId();
    send(buildUnsubscribe(id, topic), id, write);
}

void Session::send(Bytes packet, uint16_t id, const Writer& write)
{
    if (!accepted_) {
        // Before acceptance the packet waits with its identifier, which stays Taken.
        queue_.push_back(Queued{std::move(packet), id});
        return;
    }
    try {
        // Packets still queued from before the acceptance go first, so the order is kept.
        flush(write);
        writePacket(packet, write);
    } catch (...) {
        // The packet is lost, and with it the exchange its identifier was taken for.
        if (id != 0) ids_[id] = IdState::Free;
        throw;
    }
    // Reached only after the write returned, so an identifier is marked Written only for a packet
    // that went out.
    written(id);
}

void Session::flush(const Writer& write)
{
    while (accepted_ && !queue_.empty()) {
        // The entry is popped only after its write returned, so a throwing write leaves it at the
        // front for the next flush.
        writePacket(queue_.front().packet, write);
        written(queue_.front().id);
        queue_.pop_front();
    }
}

void Session::writePacket(std::span<const uint8_t> packet, const Writer& write)
{
    write(packet);
    sendCount_ = -1;
}

void Session::pingWhenDue(bool idleToo, const Writer& write)
{
    // With keep-alive 60 the mark is 55, which the send count (-1 after a write) reaches in the
    // 56th second after it. Clamping at 0 makes a keep-alive of 5 or less ping one second after
    // each write.
    const int mark = settings_.keepAlive - 5;
    if (connected_ && ((idleToo && idleCount_ >= mark) || sendCount_ >= std::max(mark, 0)))
        writePacket(buildPingReq(), write);
}

void Session::keepAliveStep(const Writer& write)
{
    ++idleCount_;
    // Unlike idleSecond, this leaves the send count alone.
    if (connected_ && idleCount_ >= settings_.keepAlive - 5) writePacket(buildPingReq(), write);
}

void Session::idleSecond(bool sinceWrite, const Writer& write)
{
    ++idleCount_;
    if (sinceWrite) ++sendCount_;
    pingWhenDue(true, write);
}

void Session::heldSecond(const Writer& write)
{
    // Capped at the keep-alive value because nextTimer wants the idle count above it, so held
    // seconds never judge the connection lost; with keep-alive 60 the count stops at 60.
    idleCount_ = std::min(idleCount_ + 1, static_cast<int>(settings_.keepAlive));
    ++sendCount_;
    pingWhenDue(true, write);
}

void Session::busySecond(const Writer& write)
{
    ++sendCount_;
    pingWhenDue(false, write);
}

Session::Timer Session::nextTimer() const
{
    // The idle count is -1 after a receipt, so with keep-alive 60 the connection is judged lost
    // after 62 idle seconds, when the count reaches 61.
    if (!connected_ || idleCount_ > settings_.keepAlive) return Timer::Reconnect;
    return hasInput() ? Timer::RestOfPacket : Timer::IdleSecond;
}

void Session::received(std::span<const uint8_t> bytes)
{
    std::span<uint8_t> room = receiveRoom(bytes.size());
    std::copy(bytes.begin(), bytes.end(), room.begin());
    receivedInRoom(bytes.size());
}

std::span<uint8_t> Session::receiveRoom(size_t n)
{
    // What was taken goes first, so the buffer holds no more than the packets not yet taken. The buffer
    // keeps its size once grown: the bytes in use are [inPos_, inEnd_).
    if (inPos_ > 0) {
        // With inPos_ 10, inEnd_ 15 and n 20, the five unread bytes move to the front, inEnd_
        // becomes 5, in_ grows to at least 25 bytes and the room is [5, 25).
        std::copy(in_.begin() + static_cast<std::ptrdiff_t>(inPos_), in_.begin() + static_cast<std::ptrdiff_t>(inEnd_),
                  in_.begin());
        inEnd_ -= inPos_;
        inPos_ = 0;
    }
    // resize here only grows in_, so room made for a large packet is kept for later ones.
    if (in_.size() < inEnd_ + n) in_.resize(inEnd_ + n);
    return std::span<uint8_t>(in_).subspan(inEnd_, n);
}

void Session::receivedInRoom(size_t n) { inEnd_ += n; }

Session::Take Session::take(std::vector<Event>& events, size_t maxPackets)
{
    if (!hasInput()) return Take::NeedMore;
    // Any buffered byte resets the idle count, even one that does not yet complete a packet.
    idleCount_ = -1;
    size_t taken = 0;
    Message msg; // its buffers are reused from packet to packet
    // A maxPackets of 0 takes nothing and still reports Packets.
    while (taken < maxPackets) {
        size_t used = 0;
        ParseResult r = parsePacket(std::span<const uint8_t>(in_).subspan(inPos_, inEnd_ - inPos_), msg, used);
        if (r != ParseResult::Complete) {
            // Behind whole packets, what follows waits for the next take.
            if (taken > 0) break;
            return r == ParseResult::Malformed ? Take::Malformed : Take::NeedMore;
        }
        inPos_ += used;
        ++taken;
        Event ev = decodeMessage(msg);
        // The identifier a SUBACK or UNSUBACK carries becomes Free here and can be taken again.
        if (const auto* a = std::get_if<SubAck>(&ev)) release(a->messageId);
        if (const auto* a = std::get_if<UnsubAck>(&ev)) release(a->messageId);
        bool connAck = std::holds_alternative<ConnAck>(ev);
        if (!std::holds_alternative<std::monostate>(ev)) events.push_back(std::move(ev));
        if (connAck) break; // what follows a CONNACK waits until the acceptance is known
    }
    // Once everything is taken both positions restart at 0, so the next receiveRoom has no bytes
    // to move.
    if (inPos_ == inEnd_) {
        inPos_ = inEnd_ = 0;
    }
    return Take::Packets;
}

bool Session::connAck(const ConnAck& ack)
{
    // A malformed CONNACK asks the driver to close; a refusal returns false and leaves accepted_
    // false, so packets stay queued.
    if (ack.malformed) return true;
    if (ack.accepted) accepted_ = true;
    return false;
}

} // namespace poshost::mqtt
