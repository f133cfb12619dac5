#pragma once
// A raw HTTP/1.1 client: one request written to the connection exactly as the caller built it, and the
// reply read back. For the few requests QNetworkAccessManager cannot send as they must go out (it adds a
// User-Agent of its own to every request and rewrites escapes in the request target).
#include <QByteArray>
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

// Reads the reply in `data`, all that has arrived on the connection so far. A body without a length or
// chunks runs to the end of the connection: it is complete once `closed`. The last chunk ends a chunked
// body; trailers are not read.
RawHttpReply parseRawHttpReply(const QByteArray& data, bool closed);

struct RawHttpExchange {
    RawHttpReply reply;   // of all the bytes that arrived
    bool stalled = false; // ended because nothing moved for the stall time
    QString error;        // a socket error other than the peer's close; empty otherwise
};

// Connects to `host`:`port` (TLS when `secure`) through `proxy`, writes `request` as it is and reads the
// reply until it is complete or malformed, the connection ends or fails, or, with `stallMs` above 0, no
// byte has moved for that long. Waits in a local event loop, so the window stays live meanwhile.
RawHttpExchange exchangeRawHttp(const QString& host, quint16 port, bool secure, const QByteArray& request,
                                int stallMs = 0,
                                const QNetworkProxy& proxy = QNetworkProxy(QNetworkProxy::DefaultProxy));

} // namespace poshost::platform
