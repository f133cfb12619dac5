// Fuzz target over the MQTT packet reader: the input is a received byte stream, handed over in chunks
// the way reads deliver it, cut into packets and decoded as the reader thread does.
#include "mqtt/packet.h"

#include <cstddef>
#include <cstdint>

using namespace poshost::mqtt;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0) return 0;
    // The first byte chooses the chunk size, so packets are cut at every kind of place.
    const size_t chunk = 1 + data[0] % 64;
    ++data;
    --size;

    Bytes in;
    size_t pos = 0;
    for (size_t fed = 0; fed < size;) {
        size_t n = std::min(chunk, size - fed);
        in.insert(in.end(), data + fed, data + fed + n);
        fed += n;
        while (true) {
            Message m;
            size_t used = 0;
            ParseResult r = parsePacket(std::span<const uint8_t>(in).subspan(pos), m, used);
            if (r == ParseResult::NeedMore) break;
            if (r == ParseResult::Malformed) return 0; // the reader reconnects here
            if (used == 0 || used > in.size() - pos) __builtin_trap();
            if (m.data.size() != decodeRemainingLength(m.lengthBytes)) __builtin_trap();
            pos += used;
            Event ev = decodeMessage(m);
            if (auto* p = std::get_if<Publish>(&ev)) {
                if (p->topic.size() + p->payload.size() + 2 > m.data.size()) __builtin_trap();
                if (!isWellFormedUtf8(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(p->payload.data()),
                                                               p->payload.size())))
                    __builtin_trap();
            }
        }
        if (pos == in.size()) {
            in.clear();
            pos = 0;
        }
    }
    return 0;
}
