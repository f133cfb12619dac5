#include "platform/cmdline.h"

#include "platform/codepage.h"

namespace poshost::platform {
namespace {

bool isBlank(char c) { return c == ' ' || c == '\t'; }

} // namespace

std::vector<std::string> splitCommandLine(std::string_view s)
{
    std::vector<std::string> args;
    const size_t n = s.size();
    size_t pos = 0;
    while (pos < n && isBlank(s[pos])) ++pos;
    if (pos >= n) return args;

    // The program: no escapes, a leading quote runs to the next quote.
    std::string program;
    if (s[pos] == '"') {
        ++pos;
        while (pos < n && s[pos] != '"') {
            size_t len = hostCharLength(s, pos);
            program.append(s.substr(pos, len));
            pos += len;
        }
        if (pos < n) ++pos; // the closing quote
    } else {
        while (pos < n && !isBlank(s[pos])) {
            size_t len = hostCharLength(s, pos);
            program.append(s.substr(pos, len));
            pos += len;
        }
    }
    args.push_back(std::move(program));

    for (;;) {
        while (pos < n && isBlank(s[pos])) ++pos;
        if (pos >= n) break;
        std::string arg;
        int quotes = 0;         // 1 while inside a quoted part
        size_t backslashes = 0; // pending, not yet written
        while (pos < n) {
            const size_t len = hostCharLength(s, pos);
            const char c = s[pos];
            if (len > 1) {
                arg.append(backslashes, '\\');
                backslashes = 0;
                arg.append(s.substr(pos, len));
                pos += len;
                continue;
            }
            if (isBlank(c) && quotes == 0) break;
            if (c == '\\') {
                ++backslashes;
                ++pos;
                continue;
            }
            if (c == '"') {
                arg.append(backslashes / 2, '\\');
                if (backslashes % 2 == 1)
                    arg += '"'; // escaped: a literal quote, the quoted state stays
                else
                    ++quotes;
                backslashes = 0;
                ++pos;
                // A run of quotes: every third one counted is a literal quote that also ends the
                // quoted part.
                while (pos < n && s[pos] == '"') {
                    if (++quotes == 3) {
                        arg += '"';
                        quotes = 0;
                    }
                    ++pos;
                }
                if (quotes == 2) quotes = 0;
                continue;
            }
            arg.append(backslashes, '\\');
            backslashes = 0;
            arg += c;
            ++pos;
        }
        arg.append(backslashes, '\\');
        args.push_back(std::move(arg));
    }
    return args;
}

} // namespace poshost::platform
