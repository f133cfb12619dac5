#pragma once
// Reading the forwarder's callers: HTTP/1.x requests one after another from a connection's bytes,
// kept as the bytes the caller sent (the request target is not decoded as UTF-8 or otherwise).
#include <cstddef>
#include <string>
#include <string_view>

namespace poshost::host {

struct CallerRequest {
    std::string method;
    std::string target; // path and query as sent
    bool http10 = false;
    bool keepAlive = true;
    std::string contentType; // the first Content-Type header, empty without one
    std::string body;        // chunked transfer already undone
};

class CallerRequestReader {
public:
    enum class Status { NeedMore, Complete, Malformed, HeadTooLarge, BodyTooLarge };

    // The request line with the headers, and the body, may each hold at most `limit` bytes.
    explicit CallerRequestReader(size_t limit) : limit_(limit) {}

    void append(std::string_view bytes) { buffer_.append(bytes); }
    // Reads on through the bytes appended so far. After Complete, take() hands out the request and the
    // reader goes on with the next one; the other results other than NeedMore end the connection.
    Status read();
    CallerRequest take();
    // True once per request whose head asked "Expect: 100-continue" and whose body has not all come yet.
    bool takeContinue();

private:
    enum class Phase { Head, FixedBody, ChunkSize, ChunkData, Trailer, Done };
    Status readHead();
    Status readChunks();

    size_t limit_;
    std::string buffer_;
    size_t pos_ = 0;      // bytes of buffer_ used up by the request being read
    size_t scanFrom_ = 0; // where the search for the end of the head goes on
    Phase phase_ = Phase::Head;
    size_t remaining_ = 0; // body or chunk bytes still to come
    bool expectContinue_ = false;
    CallerRequest request_;
};

} // namespace poshost::host
