#pragma once
// A raw HTTP/1.1 client: one request written to the connection exactly as the caller built it, and the
// reply read back. For the few requests QNetworkAccessManager cannot send as they must go out (it adds a
// User-Agent of its own to every request and rewrites escapes in the request target).
#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QNetworkProxy>
#include <QString>

#include <utility>

namespace poshost::platform {

enum class RawReplyState {
    Partial,   // more bytes are needed
    Complete,  // the whole reply is there
    Malformed, // no HTTP status line, or a broken chunk size: more bytes cannot mend it
};

struct RawHttpReply {
    RawReplyState state = RawReplyState::Partial;
    bool headRead = false; // the final status line and its headers are read (interim 1xx answers are skipped)
    int status = 0;        // 0 when the status line names no number
    QList<std::pair<QByteArray, QByteArray>> headers; // names and values as sent, blanks around them trimmed
    QByteArray body; // the body so far, chunks decoded; also of a reply that is not complete

    // The value of the header `name` (any letter case); of the last one where it repeats.
    QByteArray header(const QByteArray& name) const;
};

// Reads a reply as its bytes arrive, each byte looked at a bounded number of times however the bytes
// are cut. A body without a length or chunks runs to the end of the connection: it is complete once the
// connection is closed. The last chunk ends a chunked body; trailers are not read. Once the reply is
// complete or malformed, later bytes are not looked at.
class RawHttpReplyReader {
public:
    // Takes the next bytes of the connection.
    void append(QByteArrayView bytes);
    // The connection has ended.
    void close();
    // The reply so far; take() hands it over and leaves the reader spent.
    const RawHttpReply& reply() const { return reply_; }
    RawHttpReply take() { return std::move(reply_); }

private:
    enum class Phase { Head, Chunks, FixedBody, ToClose, Done };
    void readHead();
    void readChunks();

    QByteArray buffer_;      // bytes not yet taken into the reply
    qsizetype pos_ = 0;      // bytes of buffer_ already taken
    qsizetype scanFrom_ = 0; // where the search for the end of the head or a chunk-size line goes on
    Phase phase_ = Phase::Head;
    qint64 remaining_ = 0; // body bytes still to come (length), or the size of the chunk being waited for
    bool inChunk_ = false; // the chunk-size line is read, its bytes are awaited
    RawHttpReply reply_;
};

// Reads the reply in `data`, all that has arrived on the connection so far (RawHttpReplyReader on the
// whole of it); `closed`: the connection has ended after it.
RawHttpReply parseRawHttpReply(const QByteArray& data, bool closed);

struct RawHttpExchange {
    RawHttpReply reply;    // of all the bytes that arrived
    bool stalled = false;  // ended because nothing moved for the stall time
    bool tooLarge = false; // ended because the reply outgrew the size cap
    QString error;         // a socket error other than the peer's close; empty otherwise
};

// Connects to `host`:`port` (TLS when `secure`) through `proxy`, writes `request` as it is and reads the
// reply until it is complete or malformed, the connection ends or fails, with `stallMs` above 0 no byte
// has moved for that long, or with `maxReplyBytes` above 0 more bytes than that arrived (head and
// framing counted). Waits in a local event loop, so the window stays live meanwhile.
RawHttpExchange exchangeRawHttp(const QString& host, quint16 port, bool secure, const QByteArray& request,
                                int stallMs = 0,
                                const QNetworkProxy& proxy = QNetworkProxy(QNetworkProxy::DefaultProxy),
                                qint64 maxReplyBytes = 0);

} // namespace poshost::platform
