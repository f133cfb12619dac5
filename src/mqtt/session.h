#pragma once
// What the MQTT client decides, without a socket, a thread or a clock: the connection settings, packets
// waiting until the broker has accepted the connection, packet identifiers, the idle and send counts and
// keep-alive pings, cutting received bytes into packets, and when the connection is judged lost.
//
// The driver feeds it bytes read from the connection, the expiry of the timer it asks for and the seconds
// that pass, and carries out what it answers: bytes to write (through a writer that throws on a failed
// write), events to raise, the connection to close or to reopen. Not thread-safe: the driver guards it.
//
// Two counts keep the connection alive. The idle count (seconds since a packet was received) judges the
// connection lost and, from keep-alive - 5 on, pings in every idle second. The send count (seconds since
// a packet was written, -1 right after a write, as the idle count is right after a receipt) pings once it
// reaches keep-alive - 5, and at least one second after the write, however many packets arrive: the
// broker waits one and a half keep-alive intervals for a packet from the client, not from itself.
#include "mqtt/packet.h"

#include <deque>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace poshost::mqtt {

class Session {
public:
    // Writes whole packets to the connection; throws when the write failed.
    using Writer = std::function<void(std::span<const uint8_t>)>;

    // The timer the driver runs next, and how long it runs.
    enum class Timer {
        IdleSecond,   // nothing buffered: wait this long for bytes, then take one keep-alive step
        RestOfPacket, // a packet has begun: wait this long for its rest, then close the connection
        Reconnect,    // no usable connection: wait this long, then reopen it while switched on
    };
    // How long each timer runs. A client keeps these; tests shorten them to see seconds pass quickly
    // (an idle second still counts as one second toward the keep-alive interval). idleSecondMs is also
    // the length of every other second the counts take: held seconds and seconds since a write.
    struct TimerLengths {
        int idleSecondMs = 1000;
        int restOfPacketMs = 3000;
        int reconnectMs = 100;
    };
    TimerLengths& timerLengths() { return timerLengths_; }
    const TimerLengths& timerLengths() const { return timerLengths_; }
    int timerMs(Timer t) const;

    // What taking packets from the received bytes gave.
    enum class Take {
        Packets,   // up to the asked number of whole packets were taken; their events (if any) are filled in
        NeedMore,  // the bytes end inside a packet
        Malformed, // packet boundaries are lost: the connection is to be closed
    };

    ConnectFields& settings() { return settings_; }
    const ConnectFields& settings() const { return settings_; }

    // Switching the client on or off drops the connection there was and starts counting idle seconds anew.
    void setActive(bool on);
    bool active() const { return active_; }
    // A new connection is open: returns the CONNECT packet to write on it first. Throws std::length_error
    // for a text that does not fit (the connection then counts as open still; the driver closes it).
    Bytes opened();
    // The connection was closed or lost.
    void closed();
    bool connected() const { return connected_; }
    bool accepted() const { return accepted_; }
    int idleCount() const { return idleCount_; }
    int sendCount() const { return sendCount_; }
    size_t queued() const { return queue_.size(); }

    // The next free packet identifier, high byte first: 1 ... 65535, then 1 again, skipping those that
    // wait for their acknowledgement. Throws "Message ID has gotten too big" when all of them wait.
    Bytes nextMessageId();
    // Packets to the broker: written at once (after the ones still queued) once the connection is
    // accepted, queued otherwise. Throw std::length_error for a text longer than 65535 bytes (nothing is
    // queued and no identifier taken) and what the writer throws (that packet is lost).
    void publish(const std::string& topic, const std::string& payload, const Writer& write);
    void subscribe(const std::string& topic, const Writer& write);
    void unsubscribe(const std::string& topic, const Writer& write);
    // Writes what is queued while the connection is accepted; a failed write leaves its packet first.
    void flush(const Writer& write);
    // The page's keep-alive step (发送心跳MQTT): counts an idle second and, while connected, writes
    // PINGREQ once the idle count has reached the keep-alive interval - 5.
    void keepAliveStep(const Writer& write);

    // The seconds of the reader. Each writes at most one PINGREQ, while connected, once a count it
    // advanced has reached its mark; every written packet sets the send count back to -1.
    // An idle second: nothing arrived for a whole second. Counts it on the idle count, and on the send
    // count when a second since the last write (or the last second counted there) also ended with it.
    void idleSecond(bool sinceWrite, const Writer& write);
    // A second since the last write in which received packets waited for the main thread to take them.
    // Counts toward the idle count's pings too, but never toward judging the connection lost, since the
    // broker's answers may wait unread behind those packets (the count stops at the keep-alive interval).
    void heldSecond(const Writer& write);
    // A second since the last write in which the reader was busy reading: counts on the send count only.
    void busySecond(const Writer& write);

    // The timer to run now. The connection is judged lost once more idle seconds than the keep-alive
    // interval have passed.
    Timer nextTimer() const;
    // Bytes read from the open connection.
    void received(std::span<const uint8_t> bytes);
    // The same without a copy: room for n bytes after those received, to read into, then the count that
    // was read there.
    std::span<uint8_t> receiveRoom(size_t n);
    void receivedInRoom(size_t n);
    bool hasInput() const { return inPos_ < inEnd_; }
    // Bytes received and not yet taken as packets.
    size_t buffered() const { return inEnd_ - inPos_; }
    // Takes up to maxPackets whole packets (a CONNACK ends the run) and appends the events they raise.
    // Finding bytes resets the idle count; a SUBACK or UNSUBACK frees its packet identifier.
    Take take(std::vector<Event>& events, size_t maxPackets);
    // The broker answered CONNECT on this connection. Returns true when the connection is to be closed
    // (the driver closes it and reports closed()).
    bool connAck(const ConnAck& ack);

private:
    // Where a packet identifier is: free, taken (its packet waits in the queue, or it has none), or
    // written on the open connection and waiting for its acknowledgement there.
    enum class IdState : uint8_t { Free, Taken, Written };
    struct Queued {
        Bytes packet;
        uint16_t id = 0; // its packet identifier, 0 for none
    };
    uint16_t takeMessageId();
    void send(Bytes packet, uint16_t id, const Writer& write);
    void written(uint16_t id);
    void release(int id);
    // Writes one packet; a written packet sets the send count back.
    void writePacket(std::span<const uint8_t> packet, const Writer& write);
    // Writes PINGREQ while connected once the send count (or, when idleToo, the idle count) has reached
    // its mark.
    void pingWhenDue(bool idleToo, const Writer& write);

    ConnectFields settings_{"ShowTestID", {}, {}, true, 60};
    TimerLengths timerLengths_;
    bool active_ = false;
    bool connected_ = false;
    bool accepted_ = false;
    int idleCount_ = -1;
    int sendCount_ = -1;
    int nextMessageId_ = 1; // where the search for a free identifier starts
    std::vector<IdState> ids_ = std::vector<IdState>(65536, IdState::Free);
    size_t writtenIds_ = 0; // identifiers in the state Written
    std::deque<Queued> queue_;
    Bytes in_; // received bytes in [inPos_, inEnd_); the rest is room
    size_t inPos_ = 0;
    size_t inEnd_ = 0;
};

} // namespace poshost::mqtt
