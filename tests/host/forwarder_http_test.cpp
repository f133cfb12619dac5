// The forwarder's reading of callers' requests, on bytes.
#include "host/commands/forwarder_http.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace fw = poshost::host;

namespace {

using Status = fw::CallerRequestReader::Status;

// What readAll saw: each complete request taken, the last status read, and how often a
// 100-continue was wanted.
struct ReadOutcome {
    std::vector<fw::CallerRequest> requests;
    Status last = Status::NeedMore;
    int continues = 0;
};

// Reads every request in `bytes`, given to the reader in pieces of `step` bytes.
ReadOutcome readAll(const std::string& bytes, size_t step, size_t limit)
{
    ReadOutcome out;
    fw::CallerRequestReader reader(limit);
    // The last piece may be shorter than step, since substr stops at the end.
    for (size_t at = 0; at < bytes.size(); at += step) {
        reader.append(std::string_view(bytes).substr(at, step));
        while ((out.last = reader.read()) == Status::Complete) out.requests.push_back(reader.take());
        // takeContinue is asked only while the reader waits for more bytes, and each true answer
        // counts once.
        if (out.last == Status::NeedMore && reader.takeContinue()) ++out.continues;
        // Any status other than NeedMore is an error, so reading stops there.
        if (out.last != Status::NeedMore) break;
    }
    return out;
}

} // namespace

TEST(ForwarderEncoding, ReadsCallersRequests)
{
    struct Case {
        const char* name;
        std::string bytes;
        Status last;
        std::vector<std::string> targets; // method and target of each complete request
        std::vector<std::string> bodies;
        std::vector<bool> keepAlive;
        int continues = 0;
    };
    const std::string form = "Content-Type: application/x-www-form-urlencoded\r\n";
    // The limit of 128 bytes drives the last three cases: Content-Length 129 is refused from the
    // head, a chunk of 0x80 bytes fills the limit before a one-byte chunk crosses it, and 135
    // bytes without a line end exceed the head limit.
    const std::vector<Case> cases = {
        {"one GET", "GET /x?body=1 HTTP/1.1\r\nHost: a\r\n\r\n", Status::NeedMore, {"GET /x?body=1"}, {""}, {true}},
        {"target bytes kept",
         "GET /?body=\xD6\xD0%41+ HTTP/1.1\r\n\r\n",
         Status::NeedMore,
         {"GET /?body=\xD6\xD0%41+"},
         {""},
         {true}},
        {"blank lines before, bare line ends",
         "\r\n\nHEAD / HTTP/1.0\nConnection: Keep-Alive\n\n",
         Status::NeedMore,
         {"HEAD /"},
         {""},
         {true}},
        {"HTTP/1.0 closes, 1.1 may ask to",
         "GET /a HTTP/1.0\r\n\r\nGET /b HTTP/1.1\r\nConnection: x, close\r\n\r\n",
         Status::NeedMore,
         {"GET /a", "GET /b"},
         {"", ""},
         {false, false}},
        {"length body, then the next request",
         "POST / HTTP/1.1\r\n" + form + "content-length:  6\r\n\r\nbody=1GET /n HTTP/1.1\r\n\r\nPO",
         Status::NeedMore,
         {"POST /", "GET /n"},
         {"body=1", ""},
         {true, true}},
        {"chunks with extension and trailer",
         "POST / HTTP/1.1\r\nTransfer-Encoding: gzip, Chunked\r\nContent-Length: 3\r\nExpect: 100-continue\r\n\r\n"
         "5;x=y\r\nbody=\r\n2\nab\r\n0\r\nT: 1\r\n\r\n",
         Status::NeedMore,
         {"POST /"},
         {"body=ab"},
         {true},
         1},
        {"two blanks in the request line", "GET /  HTTP/1.1\r\n\r\n", Status::Malformed, {}, {}, {}},
        {"not HTTP/1", "GET / HTTP/2.0\r\n\r\n", Status::Malformed, {}, {}, {}},
        {"header without colon", "GET / HTTP/1.1\r\nHost\r\n\r\n", Status::Malformed, {}, {}, {}},
        {"length not a number", "POST / HTTP/1.1\r\nContent-Length: 1a\r\n\r\n", Status::Malformed, {}, {}, {}},
        {"two lengths",
         "POST / HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nab",
         Status::Malformed,
         {},
         {},
         {}},
        {"coding without chunks", "POST / HTTP/1.1\r\nTransfer-Encoding: gzip\r\n\r\n", Status::Malformed, {}, {}, {}},
        {"chunk size not hex",
         "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n",
         Status::Malformed,
         {},
         {},
         {}},
        {"chunk without its line end",
         "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n1\r\nab\r\n",
         Status::Malformed,
         {},
         {},
         {}},
        {"length over the limit", "POST / HTTP/1.1\r\nContent-Length: 129\r\n\r\n", Status::BodyTooLarge, {}, {}, {}},
        {"chunks over the limit",
         "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n80\r\n" + std::string(128, 'a') + "\r\n1\r\n",
         Status::BodyTooLarge,
         {},
         {},
         {}},
        {"head over the limit", "GET /" + std::string(130, 'a'), Status::HeadTooLarge, {}, {}, {}},
    };
    for (const Case& c : cases) {
        // Each case runs with all bytes at once and again byte by byte, so splits at every
        // position must give the same result.
        for (size_t step : {c.bytes.size(), size_t(1)}) {
            SCOPED_TRACE(std::string(c.name) + (step == 1 ? ", byte by byte" : ", at once"));
            const ReadOutcome out = readAll(c.bytes, step, 128);
            EXPECT_EQ(out.last, c.last);
            std::vector<std::string> targets, bodies;
            std::vector<bool> keepAlive;
            for (const fw::CallerRequest& r : out.requests) {
                targets.push_back(r.method + " " + r.target);
                bodies.push_back(r.body);
                keepAlive.push_back(r.keepAlive);
            }
            EXPECT_EQ(targets, c.targets);
            EXPECT_EQ(bodies, c.bodies);
            EXPECT_EQ(keepAlive, c.keepAlive);
            // Asked once, and only while the body is still to come.
            EXPECT_EQ(out.continues, step == 1 ? c.continues : 0);
        }
    }
    // The first Content-Type counts.
    const ReadOutcome typed = readAll("POST / HTTP/1.1\r\n" + form + "Content-Type: text/plain\r\n\r\n", 4096, 128);
    ASSERT_EQ(typed.requests.size(), 1u);
    EXPECT_EQ(typed.requests[0].contentType, "application/x-www-form-urlencoded");
}
