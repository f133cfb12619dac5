// Fuzz target over the raw HTTP client's reply reader: the bytes handed over in pieces whose size the
// first input byte chooses read to the same reply as handed over whole; the body only grows meanwhile,
// and an ended reply stays as it ended.
#include "platform/raw_http.h"

#include <cstddef>
#include <cstdint>

using namespace poshost::platform;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0) return 0;
    const qsizetype step = qsizetype(data[0] % 16) + 1;
    const bool closed = (data[0] & 0x80) != 0; // the connection ends after the bytes
    const QByteArray bytes(reinterpret_cast<const char*>(data) + 1, qsizetype(size - 1));
    const RawHttpReply whole = parseRawHttpReply(bytes, closed);
    if (whole.body.size() > bytes.size()) __builtin_trap();

    RawHttpReplyReader reader;
    for (qsizetype at = 0; at < bytes.size(); at += step) {
        const RawReplyState before = reader.reply().state;
        reader.append(bytes.mid(at, step));
        const RawHttpReply& now = reader.reply();
        if (before != RawReplyState::Partial && now.state != before) __builtin_trap();
        if (!whole.body.startsWith(now.body)) __builtin_trap();
    }
    if (closed) reader.close();
    const RawHttpReply& pieces = reader.reply();
    if (pieces.state != whole.state || pieces.headRead != whole.headRead || pieces.status != whole.status ||
        pieces.headers != whole.headers || pieces.body != whole.body)
        __builtin_trap();
    return 0;
}
