// The raw HTTP client: replies of every shape read from bytes, whole and as they trickle in, and one
// request on a loopback connection written exactly as given.
#include "platform/raw_http.h"
#include "support/http_server.h"
#include "support/test_support.h"

#include <QUrl>

#include <algorithm>

#include <gtest/gtest.h>

using namespace poshost::platform;
using poshost::test::RecordingServer;

namespace {

// Turns a state into a word so that EXPECT_STREQ failures print "partial" or "malformed" rather
// than the enum's number.
const char* stateName(RawReplyState state)
{
    switch (state) {
    case RawReplyState::Partial: return "partial";
    case RawReplyState::Complete: return "complete";
    case RawReplyState::Malformed: return "malformed";
    }
    // Reached only for a value outside the three enumerators, since the switch returns for each of
    // them.
    return "?";
}

// Each case is parsed in three ways: whole in one call, every prefix as a connection still open,
// and fed to one RawHttpReplyReader in pieces of 1 to 7 bytes; all of them must give the expected
// result.
TEST(RawHttpReply, EveryShapeIsReadWholeAndInPieces)
{
    using enum RawReplyState;
    struct Case {
        const char* name;
        QByteArray bytes;
        // Tells the parser that no more bytes will come; "ended by the close" and "running until
        // the close" differ only in this flag.
        bool closed; // the connection has ended after the bytes
        RawReplyState state;
        // True only once a final, non-interim head has been read; with just "100 Continue" the
        // status is 100 but headRead stays false.
        bool headRead;
        // 0 while no status line could be read at all, as in the "no HTTP" and "head not ended"
        // cases.
        int status;
        QByteArray body;
    } cases[] = {
        {"with a length", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", false, Complete, true, 200, "hello"},
        {"bytes after the length are not body", "HTTP/1.1 200 OK\r\ncontent-LENGTH: 2\r\n\r\nhello", false, Complete,
         true, 200, "he"},
        {"cut short", "HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\nhello", true, Partial, true, 200, "hello"},
        {"chunked, with an extension and trailers",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nhel\r\n2;x=1\r\nlo\r\n0\r\nX-T: 1\r\n\r\n", false,
         Complete, true, 200, "hello"},
        {"chunks before a length",
         "HTTP/1.1 200 OK\r\nContent-Length: 1\r\nTransfer-Encoding: gzip, Chunked\r\n\r\n"
         "5\r\nhello\r\n0\r\n\r\n",
         false, Complete, true, 200, "hello"},
        {"chunked, cut inside a chunk", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nhel\r\n9\r\nlo",
         true, Partial, true, 200, "hel"},
        {"a chunk larger than anything", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n7fffffffffffffff\r\nab",
         false, Partial, true, 200, ""},
        {"a chunk size that is no number", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nhel\r\nzz\r\n",
         false, Malformed, true, 200, "hel"},
        {"ended by the close", "HTTP/1.0 200 OK\r\n\r\nhello", true, Complete, true, 200, "hello"},
        {"running until the close", "HTTP/1.0 200 OK\r\n\r\nhello", false, Partial, true, 200, "hello"},
        {"an error status is read like any other", "HTTP/1.1 404 Not Found\r\nContent-Length: 2\r\n\r\nno", false,
         Complete, true, 404, "no"},
        {"after interim answers",
         "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 103 Early Hints\r\nLink: </a>\r\n\r\n"
         "HTTP/1.1 201 Created\r\nContent-Length: 2\r\n\r\nok",
         false, Complete, true, 201, "ok"},
        {"only an interim answer", "HTTP/1.1 100 Continue\r\n\r\n", true, Partial, false, 100, ""},
        {"head not ended", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n", true, Partial, false, 0, ""},
        {"no HTTP", "hello\r\n\r\nworld", true, Malformed, false, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Because closed is true, a body without a length ends as Complete, while a body shorter
        // than its Content-Length ends as Partial.
        const RawHttpReply whole = parseRawHttpReply(c.bytes, c.closed);
        EXPECT_STREQ(stateName(whole.state), stateName(c.state));
        EXPECT_EQ(whole.headRead, c.headRead);
        EXPECT_EQ(whole.status, c.status);
        EXPECT_EQ(whole.body, c.body);
        // As the bytes arrive one by one, the body only grows, and nothing counts as complete before all
        // of the body is there.
        for (qsizetype n = 0; n < c.bytes.size(); ++n) {
            // Every prefix is parsed as still open, so a body that runs until the close never
            // counts as Complete here.
            const RawHttpReply part = parseRawHttpReply(c.bytes.left(n), false);
            // The body of a prefix must be a prefix of the final body: the parser never gives out
            // bytes it later takes back, such as part of a chunk size line.
            ASSERT_TRUE(c.body.startsWith(part.body)) << n << ": " << part.body.toStdString();
            // A reply may be Complete before the last byte only when its whole body is already
            // there, as with bytes that follow the Content-Length.
            if (part.state == Complete) {
                ASSERT_EQ(part.body, c.body) << n;
            }
        }
        // One reader given the bytes in pieces, however they are cut, reads what the whole gives.
        for (qsizetype step = 1; step <= 7; ++step) {
            // A fresh reader for each step size; steps of 1 to 7 cut CRLF pairs, chunk size lines
            // and headers at every position.
            RawHttpReplyReader reader;
            for (qsizetype at = 0; at < c.bytes.size(); at += step) reader.append(c.bytes.mid(at, step));
            // close is called after the last append, just as closed marks the end of the
            // connection for the whole parse.
            if (c.closed) reader.close();
            const RawHttpReply& pieces = reader.reply();
            EXPECT_STREQ(stateName(pieces.state), stateName(c.state)) << step;
            EXPECT_EQ(pieces.headRead, c.headRead) << step;
            EXPECT_EQ(pieces.status, c.status) << step;
            EXPECT_EQ(pieces.body, c.body) << step;
            // Headers are compared with those of the whole parse, because the table gives none of
            // its own.
            EXPECT_EQ(pieces.headers, whole.headers) << step;
        }
    }

    // Long bodies in small pieces: chunked, with a length, and to the end of the connection.
    QByteArray content;
    // About 300000 bytes of numbers separated by commas, so the body spans many 1000-byte chunks
    // and many 777-byte pieces whose edges never line up.
    for (int i = 0; content.size() < 300000; ++i) content += QByteArray::number(i) + ',';
    QByteArray chunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
    // Chunk sizes are written in hex; the last chunk takes what is left over, which can be shorter
    // than 1000 bytes.
    for (qsizetype at = 0; at < content.size(); at += 1000)
        chunked += QByteArray::number(std::min<qsizetype>(1000, content.size() - at), 16) + "\r\n" +
                   content.mid(at, 1000) + "\r\n";
    chunked += "0\r\n\r\n";
    for (const QByteArray& bytes :
         {chunked, "HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(content.size()) + "\r\n\r\n" + content,
          "HTTP/1.0 200 OK\r\n\r\n" + content}) {
        RawHttpReplyReader reader;
        for (qsizetype at = 0; at < bytes.size(); at += 777) reader.append(bytes.mid(at, 777));
        // Without close, the HTTP/1.0 body, which has no length, would stay Partial.
        reader.close();
        EXPECT_EQ(reader.reply().state, Complete) << bytes.left(40).toStdString();
        EXPECT_EQ(reader.reply().body, content) << bytes.left(40).toStdString();
    }

    const RawHttpReply moved = parseRawHttpReply(
        "HTTP/1.1 302 Found\r\nlocation: /a\r\nX: y:z\r\nLOCATION:  /b \r\nContent-Length: 0\r\n\r\n", false);
    EXPECT_EQ(moved.header("Location"), "/b"); // any letter case; the last one counts
    // Only the first colon splits a header's name from its value, so the value "y:z" keeps its
    // colon.
    EXPECT_EQ(moved.header("x"), "y:z");
    // A header that is not there reads as an empty value.
    EXPECT_EQ(moved.header("Missing"), "");
}

TEST(RawHttpExchange, TheRequestGoesOutAsWrittenAndTheReplyComesBack)
{
    // Exactly these bytes, no header added ("%7E" stays as it is, no agent name).
    const QByteArray request = "GET /a%7Eb?c=%7E HTTP/1.1\r\nHost: x\r\n\r\n";
    {
        // The server answers with these bytes and records the request exactly as it arrived.
        RecordingServer server("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nok\r\n0\r\n\r\n");
        const RawHttpExchange exchange =
            exchangeRawHttp(QStringLiteral("127.0.0.1"), quint16(server.port()), false, request);
        ASSERT_EQ(server.requests.size(), 1u);
        // Byte-for-byte equality shows the client neither added headers nor re-encoded the path.
        EXPECT_EQ(server.requests[0].raw, request);
        EXPECT_EQ(exchange.reply.state, RawReplyState::Complete);
        EXPECT_EQ(exchange.reply.body, "ok");
        EXPECT_FALSE(exchange.stalled);
        EXPECT_TRUE(exchange.error.isEmpty()) << exchange.error.toStdString();
    }
    // The end of the connection ends a body without a length, and cuts one with a length short.
    for (const auto& [reply, state] :
         {std::pair{QByteArray("HTTP/1.0 200 OK\r\n\r\nall"), RawReplyState::Complete},
          std::pair{QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\nall"), RawReplyState::Partial}}) {
        RecordingServer server(reply);
        const RawHttpExchange exchange =
            exchangeRawHttp(QStringLiteral("127.0.0.1"), quint16(server.port()), false, request);
        EXPECT_STREQ(stateName(exchange.reply.state), stateName(state)) << reply.toStdString();
        EXPECT_EQ(exchange.reply.body, "all");
        EXPECT_FALSE(exchange.stalled);
    }
    // A server that stops sending ends the exchange once the stall time is over, with what came.
    {
        // The body promises 9 bytes but only 3 are sent.
        RecordingServer silent("HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\nhel");
        // Keeping the connection open means that only the 300 ms stall time passed below can end
        // the exchange.
        silent.closeAfterReply = false;
        const RawHttpExchange exchange =
            exchangeRawHttp(QStringLiteral("127.0.0.1"), quint16(silent.port()), false, request, 300);
        EXPECT_TRUE(exchange.stalled);
        EXPECT_EQ(exchange.reply.state, RawReplyState::Partial);
        EXPECT_EQ(exchange.reply.body, "hel");
    }
    // The size cap counts every byte of the reply; a reply complete within it stands.
    {
        // The head is 40 bytes, so atCap is 140, the size cap used in every case below.
        const QByteArray head = "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n";
        const QByteArray atCap = head + QByteArray(100, 'a');
        const struct {
            const char* name;
            QByteArray reply;
            bool tooLarge;
            RawReplyState state;
            qsizetype bodySize;
        } cases[] = {
            {"exactly the cap", atCap, false, RawReplyState::Complete, 100},
            {"more bytes after a complete reply", atCap + QByteArray(5000, 'x'), false, RawReplyState::Complete, 100},
            {"a byte over the cap", "HTTP/1.1 200 OK\r\nContent-Length: 101\r\n\r\n" + QByteArray(101, 'a'), true,
             RawReplyState::Partial, 100},
            {"chunks beyond the cap",
             "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + QByteArray("400\r\n") + QByteArray(1024, 'a') +
                 "\r\n0\r\n\r\n",
             true, RawReplyState::Partial, 0},
            {"to the end of the connection", "HTTP/1.0 200 OK\r\n\r\n" + QByteArray(5000, 'a'), true,
             RawReplyState::Partial, atCap.size() - 19},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            RecordingServer server(c.reply);
            const RawHttpExchange exchange =
                exchangeRawHttp(QStringLiteral("127.0.0.1"), quint16(server.port()), false, request, 0,
                                QNetworkProxy(QNetworkProxy::NoProxy), atCap.size());
            // A reply that is complete within the cap is not too large, even if more bytes follow,
            // as in the second case.
            EXPECT_EQ(exchange.tooLarge, c.tooLarge);
            EXPECT_STREQ(stateName(exchange.reply.state), stateName(c.state));
            EXPECT_EQ(exchange.reply.body.size(), c.bodySize);
        }
    }
    // Nobody listening: a socket error, no reply.
    const RawHttpExchange refused =
        exchangeRawHttp(QStringLiteral("127.0.0.1"), quint16(poshost::test::freePort()), false, request);
    // Connecting to a free port that nobody listens on fails with a socket error before any reply
    // bytes arrive.
    EXPECT_FALSE(refused.error.isEmpty());
    EXPECT_FALSE(refused.reply.headRead);
    // A refused connection is an error, not a stall.
    EXPECT_FALSE(refused.stalled);
}

} // namespace
