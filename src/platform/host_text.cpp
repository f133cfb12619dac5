/*
 * Walks host code-page text one character at a time through hostCharLength, so that no match, cut
 * or escape starts inside a double-byte character. hostReplaceAll carries the replacing and
 * splitting, and decodeLineBreaks is two passes of it. decodeLineBreaksInPieces cuts the input
 * into stretches and decodes each stretch by itself. percentEncode and appendPercentEncoded share
 * the keptBytes table with percentEncodedSize, which must count exactly the bytes the append loop
 * writes. hostAddressUrl keeps every printable mark and escapes the rest before QUrl parses the
 * address.
 */
#include "platform/host_text.h"

#include "platform/codepage.h"

#include <algorithm>
#include <array>

namespace poshost::platform {

std::string hostReplaceAll(std::string_view text, std::string_view pattern, std::string_view replacement)
{
    // An empty pattern would match at every position without advancing, so the text is returned as
    // it is.
    if (pattern.empty() || text.empty()) return std::string(text);
    std::string out;
    out.reserve(text.size());
    size_t pos = 0;
    while (pos < text.size()) {
        if (text.compare(pos, pattern.size(), pattern) == 0) {
            out.append(replacement);
            pos += pattern.size();
            continue;
        }
        // Step over one whole character, so a match never starts inside a double-byte character.
        const size_t len = std::max<size_t>(1, hostCharLength(text, pos));
        out.append(text.substr(pos, len));
        pos += len;
    }
    return out;
}

std::vector<std::string_view> hostSplit(std::string_view text, std::string_view pattern)
{
    std::vector<std::string_view> out;
    if (pattern.empty()) return {text};
    size_t from = 0;
    size_t pos = 0;
    while (pos < text.size()) {
        if (text.compare(pos, pattern.size(), pattern) == 0) {
            out.push_back(text.substr(from, pos - from));
            pos += pattern.size();
            from = pos;
            continue;
        }
        // At least one byte per step, so the loop ends even where hostCharLength reports 0.
        pos += std::max<size_t>(1, hostCharLength(text, pos));
    }
    // A match at the very end leaves from == size and adds an empty last piece: "a,b," split on
    // "," gives "a", "b", "".
    out.push_back(text.substr(std::min(from, text.size())));
    return out;
}

std::string decodeLineBreaks(std::string_view hostText)
{
    // Example: "a#13#10b" becomes "a\r#10b" after the first pass, then "a\r\nb".
    return hostReplaceAll(hostReplaceAll(hostText, "#13", "\r"), "#10", "\n");
}

std::string quoteSafeText(std::string_view hostText)
{
    // Looked up on each call: the host code page can change while the process runs.
    const std::string kSingle = utf8ToHost("＇"), kDouble = utf8ToHost("＂"), kBackslash = utf8ToHost("＼");
    std::string out;
    out.reserve(hostText.size());
    size_t pos = 0;
    while (pos < hostText.size()) {
        const size_t len = std::max<size_t>(1, hostCharLength(hostText, pos));
        const unsigned char c = static_cast<unsigned char>(hostText[pos]);
        // A control byte, CR and LF included, is only tested when the character is one byte long.
        if (len > 1)
            out.append(hostText.substr(pos, len));
        else if (c == '\'')
            out += kSingle;
        else if (c == '"')
            out += kDouble;
        else if (c == '\\')
            out += kBackslash;
        else if (c < 0x20 || c == 0x7F)
            out += ' ';
        else
            out += char(c);
        pos += len;
    }
    return out;
}

void decodeLineBreaksInPieces(std::string_view hostText, size_t stretch,
                              const std::function<void(std::string_view)>& piece)
{
    // A "#" is never the second byte of a character in the code pages here, so a stretch that ends just
    // before one, or away from one, decodes as it would within the whole text.
    stretch = std::max<size_t>(stretch, 3);
    size_t pos = 0;
    while (pos < hostText.size()) {
        // Example with stretch 3 on "ab#13c": the first end is 3 and byte 2 is "#", so the first
        // piece is "ab". The next stretch is "#13", which decodes to CR, and then comes "c".
        // Backing off at most 2 bytes from a stretch of at least 3 always moves pos forward.
        size_t end = std::min(hostText.size(), pos + stretch);
        if (end < hostText.size()) {
            if (hostText[end - 1] == '#')
                end -= 1;
            else if (hostText[end - 2] == '#')
                end -= 2;
        }
        piece(decodeLineBreaks(hostText.substr(pos, end - pos)));
        pos = end;
    }
}

namespace {

// The bytes percentEncode keeps as they are.
std::array<bool, 256> keptBytes(std::string_view keptMarks)
{
    std::array<bool, 256> kept{};
    for (int c = '0'; c <= '9'; ++c) kept[size_t(c)] = true;
    // Marks each upper-case letter and its lower-case pair in one step.
    for (int c = 'A'; c <= 'Z'; ++c) kept[size_t(c)] = kept[size_t(c - 'A' + 'a')] = true;
    for (unsigned char c : keptMarks) kept[c] = true;
    return kept;
}

} // namespace

std::string percentEncode(std::string_view bytes, std::string_view keptMarks, Blank blank)
{
    std::string out;
    appendPercentEncoded(out, bytes, keptMarks, blank);
    return out;
}

size_t percentEncodedSize(std::string_view bytes, std::string_view keptMarks, Blank blank)
{
    const std::array<bool, 256> kept = keptBytes(keptMarks);
    size_t size = 0;
    // A kept byte or a "+" blank takes 1 byte and any other byte takes 3. So "a b" with
    // Blank::Escape needs 1+3+1 = 5.
    for (unsigned char c : bytes) size += kept[c] || (c == ' ' && blank == Blank::Plus) ? 1 : 3;
    return size;
}

void appendPercentEncoded(std::string& out, std::string_view bytes, std::string_view keptMarks, Blank blank)
{
    static const char kHex[] = "0123456789ABCDEF";
    const std::array<bool, 256> kept = keptBytes(keptMarks);
    // Sized first, so a string the caller made room in is never grown beyond it.
    const size_t at = out.size();
    out.resize(at + percentEncodedSize(bytes, keptMarks, blank));
    char* o = out.data() + at;
    for (unsigned char c : bytes) {
        if (kept[c]) {
            *o++ = char(c);
        } else if (c == ' ' && blank == Blank::Plus) {
            *o++ = '+';
        } else {
            o[0] = '%';
            // The high nibble comes first: byte 0xE4 is written "%E4".
            o[1] = kHex[c >> 4];
            o[2] = kHex[c & 15];
            o += 3;
        }
    }
}

QUrl hostAddressUrl(std::string_view hostAddress)
{
    // kAllMarks keeps "%", so an escape already in the address, such as "%20", passes through
    // unchanged.
    return QUrl::fromEncoded(QByteArray::fromStdString(percentEncode(hostAddress, kAllMarks, Blank::Escape)),
                             QUrl::TolerantMode);
}

} // namespace poshost::platform
