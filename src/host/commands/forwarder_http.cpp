/*
 * Parses HTTP/1.x requests incrementally from appended bytes. read() advances a phase machine.
 * First readHead waits for the empty line that ends the head and checks the request line and the
 * headers. The body then comes either as a Content-Length slice or through readChunks, which
 * strips chunk framing and the trailer. After Complete, take() hands out the request and resets
 * the phase while keeping any bytes of a following request. Every result other than NeedMore or
 * Complete is final for the connection.
 */
#include "host/commands/forwarder_http.h"

#include "platform/ascii_text.h"

#include <algorithm>

namespace poshost::host {

namespace {

using platform::equalIgnoringAsciiCase;

// Strips blanks and tabs at the front, and blanks, tabs and CR at the end.
std::string_view trimmed(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

// Calls `each` with every comma-separated token of a header value, trimmed.
template <typename F>
void forEachToken(std::string_view value, F each)
{
    // Calls `each` at least once, so an empty value or ",," yields empty tokens; "a, b" yields "a"
    // and "b".
    while (true) {
        const size_t comma = value.find(',');
        each(trimmed(value.substr(0, comma)));
        if (comma == std::string_view::npos) return;
        value.remove_prefix(comma + 1);
    }
}

// A chunk-size line is short; a longer one is no chunked body.
constexpr size_t kChunkLineMax = 1024;

} // namespace

CallerRequestReader::Status CallerRequestReader::readHead()
{
    // Empty lines before a request line are skipped.
    while (pos_ < buffer_.size() && (buffer_[pos_] == '\n' || buffer_[pos_] == '\r')) {
        // A CR at the end of the buffer may still be followed by an LF.
        if (buffer_[pos_] == '\r' && pos_ + 1 >= buffer_.size()) return Status::NeedMore;
        // A CR not followed by LF before the request line makes the request malformed.
        if (buffer_[pos_] == '\r' && buffer_[pos_ + 1] != '\n') return Status::Malformed;
        pos_ += buffer_[pos_] == '\r' ? 2 : 1;
    }
    // The head ends with an empty line (CR LF or a bare LF).
    size_t end = std::string::npos;
    // Resumes at scanFrom_ so that bytes already searched are not searched again, and starts at
    // pos_ + 1 so that i - 1 is valid. The head ends at "\n\n" or "\n\r\n"; for "GET /
    // HTTP/1.1\r\n\r\n" the LF at 17 follows CR LF at 15 and 16, so end is 18.
    for (size_t i = std::max(scanFrom_, pos_ + 1); i < buffer_.size(); ++i) {
        if (buffer_[i] != '\n') continue;
        if (buffer_[i - 1] == '\n' || (buffer_[i - 1] == '\r' && i >= pos_ + 2 && buffer_[i - 2] == '\n')) {
            end = i + 1;
            break;
        }
    }
    if (end == std::string::npos) {
        scanFrom_ = buffer_.size();
        // Without an end yet, more than limit_ waiting bytes already makes the head too large.
        return buffer_.size() - pos_ > limit_ ? Status::HeadTooLarge : Status::NeedMore;
    }
    // The limit counts the closing empty line too.
    if (end - pos_ > limit_) return Status::HeadTooLarge;

    const std::string_view head(buffer_.data() + pos_, end - pos_);
    size_t lineStart = 0;
    // Splits at LF and drops one trailing CR; because the head ends with LF, every line finds its
    // LF.
    auto nextLine = [&]() -> std::string_view {
        const size_t nl = head.find('\n', lineStart);
        std::string_view line = head.substr(lineStart, nl - lineStart);
        lineStart = nl + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        return line;
    };

    // Request line: method, target and version, one blank apart.
    const std::string_view first = nextLine();
    const size_t sp1 = first.find(' ');
    const size_t sp2 = sp1 == std::string_view::npos ? sp1 : first.find(' ', sp1 + 1);
    // Exactly two single blanks: sp1 == 0 means an empty method, sp2 == sp1 + 1 an empty target,
    // and "GET  / HTTP/1.1" is malformed.
    if (sp1 == 0 || sp2 == std::string_view::npos || sp2 == sp1 + 1 || first.find(' ', sp2 + 1) != first.npos)
        return Status::Malformed;
    const std::string_view version = first.substr(sp2 + 1);
    // The version must be "HTTP/1." plus one digit; "HTTP/1.10" fails on size.
    if (version.size() != 8 || version.substr(0, 7) != "HTTP/1." || version[7] < '0' || version[7] > '9')
        return Status::Malformed;
    request_.method = first.substr(0, sp1);
    request_.target = first.substr(sp1 + 1, sp2 - sp1 - 1);
    request_.http10 = version == "HTTP/1.0";
    // Only "HTTP/1.0" defaults to closing; Connection headers below can change it.
    request_.keepAlive = !request_.http10;

    bool chunked = false;
    bool haveLength = false;
    bool haveType = false;
    unsigned long long length = 0;
    expectContinue_ = false;
    while (lineStart < head.size()) {
        const std::string_view line = nextLine();
        if (line.empty()) break;
        const size_t colon = line.find(':');
        if (colon == 0 || colon == std::string_view::npos) return Status::Malformed;
        const std::string_view name = line.substr(0, colon);
        // A blank or tab in the name, as in "Host :", makes the request malformed.
        if (name.find_first_of(" \t") != std::string_view::npos) return Status::Malformed;
        const std::string_view value = trimmed(line.substr(colon + 1));
        if (equalIgnoringAsciiCase(name, "content-length")) {
            if (value.empty() || !std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; }))
                return Status::Malformed;
            // More than 18 digits is taken as too large; 18 digits always fit in unsigned long
            // long, so stoull cannot overflow.
            if (value.size() > 18) return Status::BodyTooLarge;
            const unsigned long long v = std::stoull(std::string(value));
            // Repeated Content-Length headers must agree.
            if (haveLength && v != length) return Status::Malformed;
            haveLength = true;
            length = v;
        } else if (equalIgnoringAsciiCase(name, "transfer-encoding")) {
            std::string_view last;
            forEachToken(value, [&](std::string_view t) { last = t; });
            // Only the last coding has to be "chunked": "gzip, chunked" is accepted with gzip
            // ignored, "chunked, gzip" is malformed.
            if (!equalIgnoringAsciiCase(last, "chunked")) return Status::Malformed;
            chunked = true;
        } else if (equalIgnoringAsciiCase(name, "connection")) {
            // Tokens apply in order, so "close, keep-alive" ends up kept alive.
            forEachToken(value, [&](std::string_view t) {
                if (equalIgnoringAsciiCase(t, "close")) request_.keepAlive = false;
                if (equalIgnoringAsciiCase(t, "keep-alive")) request_.keepAlive = true;
            });
        } else if (equalIgnoringAsciiCase(name, "content-type")) {
            if (!haveType) request_.contentType = value;
            haveType = true;
        } else if (equalIgnoringAsciiCase(name, "expect")) {
            // Each Expect header overwrites the flag, so the last one decides.
            expectContinue_ = equalIgnoringAsciiCase(value, "100-continue");
        }
    }
    // With chunked transfer, Content-Length is ignored; the chunk sizes are checked against the
    // limit in readChunks.
    if (!chunked && length > limit_) return Status::BodyTooLarge;

    pos_ = end;
    remaining_ = chunked ? 0 : size_t(length);
    phase_ = chunked ? Phase::ChunkSize : (length > 0 ? Phase::FixedBody : Phase::Done);
    // Without a body there is nothing to wait for, so no 100 Continue is sent.
    if (phase_ == Phase::Done) expectContinue_ = false;
    return Status::Complete;
}

CallerRequestReader::Status CallerRequestReader::readChunks()
{
    while (phase_ != Phase::Done) {
        if (phase_ == Phase::ChunkSize || phase_ == Phase::Trailer) {
            const size_t nl = buffer_.find('\n', pos_);
            if (nl == std::string::npos) {
                // A chunk-size line longer than kChunkLineMax without its LF is malformed; trailer
                // bytes are bounded by limit_ instead.
                if (phase_ == Phase::ChunkSize && buffer_.size() - pos_ > kChunkLineMax) return Status::Malformed;
                if (phase_ == Phase::Trailer && buffer_.size() - pos_ > limit_) return Status::HeadTooLarge;
                return Status::NeedMore;
            }
            std::string_view line(buffer_.data() + pos_, nl - pos_);
            pos_ = nl + 1;
            if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
            if (phase_ == Phase::Trailer) {
                if (line.empty()) phase_ = Phase::Done; // trailer fields are read past
                continue;
            }
            // Size in hexadecimal, then optional extensions after ";".
            const std::string_view digits = trimmed(line.substr(0, line.find(';')));
            const auto isHex = [](char c) { return platform::hexDigitValue(c) >= 0; };
            if (digits.empty() || !std::all_of(digits.begin(), digits.end(), isHex)) return Status::Malformed;
            // More than 15 hex digits is too large; 15 digits fit in 60 bits.
            if (digits.size() > 15) return Status::BodyTooLarge;
            const size_t size = size_t(std::stoull(std::string(digits), nullptr, 16));
            if (size == 0) {
                phase_ = Phase::Trailer;
            } else {
                // The room left is limit_ minus the body so far, and min keeps the subtraction
                // from wrapping; with limit 100 and 90 body bytes, any chunk over 10 is too large.
                if (size > limit_ - std::min(limit_, request_.body.size())) return Status::BodyTooLarge;
                remaining_ = size;
                phase_ = Phase::ChunkData;
            }
        } else { // ChunkData: the bytes, then a line end
            const size_t available = buffer_.size() - pos_;
            // Needs at least one byte past the data to see the line end.
            if (available <= remaining_) return Status::NeedMore;
            const char after = buffer_[pos_ + remaining_];
            size_t lineEnd = 0;
            if (after == '\n') {
                lineEnd = 1;
            } else if (after == '\r') {
                // After a CR, an LF must follow; a lone CR is malformed.
                if (available < remaining_ + 2) return Status::NeedMore;
                if (buffer_[pos_ + remaining_ + 1] != '\n') return Status::Malformed;
                lineEnd = 2;
            } else {
                return Status::Malformed;
            }
            request_.body.append(buffer_, pos_, remaining_);
            pos_ += remaining_ + lineEnd;
            remaining_ = 0;
            phase_ = Phase::ChunkSize;
        }
    }
    return Status::Complete;
}

CallerRequestReader::Status CallerRequestReader::read()
{
    // read() resumes in whatever phase the last call left off.
    if (phase_ == Phase::Head) {
        const Status head = readHead();
        if (head != Status::Complete) return head;
    }
    if (phase_ == Phase::FixedBody) {
        if (buffer_.size() - pos_ < remaining_) return Status::NeedMore;
        if (buffer_.size() - pos_ == remaining_) {
            // The usual case: the body is the rest of what came; hand the buffer over instead of copying.
            buffer_.erase(0, pos_);
            // Nothing follows the body, so the buffer itself becomes the body without a copy.
            request_.body = std::move(buffer_);
            buffer_.clear();
            pos_ = 0;
        } else {
            // Bytes of a following request are there: only the body's bytes are copied and pos_
            // moves past them.
            request_.body.assign(buffer_, pos_, remaining_);
            pos_ += remaining_;
        }
        phase_ = Phase::Done;
    }
    if (phase_ != Phase::Done) {
        // Chunk bytes already taken over into the body need not stay in the buffer as well.
        if (pos_ >= 65536) {
            buffer_.erase(0, pos_);
            pos_ = 0;
        }
        const Status chunks = readChunks();
        if (chunks != Status::Complete) return chunks;
    }
    return Status::Complete;
}

CallerRequest CallerRequestReader::take()
{
    CallerRequest request = std::move(request_);
    request_ = {};
    // Bytes of a following request stay at the front of the buffer for the next read().
    buffer_.erase(0, pos_);
    pos_ = 0;
    scanFrom_ = 0;
    remaining_ = 0;
    expectContinue_ = false;
    phase_ = Phase::Head;
    return request;
}

bool CallerRequestReader::takeContinue()
{
    // Only while a body is still awaited; during Head or once Done it stays false.
    if (!expectContinue_ || phase_ == Phase::Head || phase_ == Phase::Done) return false;
    expectContinue_ = false;
    return true;
}

} // namespace poshost::host
