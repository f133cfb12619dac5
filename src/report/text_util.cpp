#include "report/text_util.h"

#include "platform/codepage.h"

namespace poshost::report {

// Trail bytes of double-byte characters can be ASCII letters, so only single-byte characters are
// case-mapped.
static char up(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }
static char low(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool SameTextAscii(std::string_view a, std::string_view b)
{
    if (a.size() != b.size()) return false;
    size_t i = 0;
    while (i < a.size()) {
        size_t n = platform::hostCharLength(a, i);
        if (n == 1) {
            if (up(a[i]) != up(b[i])) return false;
        } else if (a.substr(i, n) != b.substr(i, n)) {
            return false;
        }
        i += n;
    }
    return true;
}

template <char (*F)(char)>
static std::string mapAscii(std::string_view s)
{
    std::string r(s);
    size_t i = 0;
    while (i < r.size()) {
        size_t n = platform::hostCharLength(s, i);
        if (n == 1) r[i] = F(r[i]);
        i += n;
    }
    return r;
}

std::string UpperAscii(std::string_view s) { return mapAscii<up>(s); }
std::string LowerAscii(std::string_view s) { return mapAscii<low>(s); }

} // namespace poshost::report
