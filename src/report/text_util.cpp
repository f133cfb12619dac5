#include "report/text_util.h"

#include "platform/ascii_text.h"
#include "platform/codepage.h"

namespace poshost::report {

// Trail bytes of double-byte characters can be ASCII letters, so only single-byte characters are
// case-mapped.
static char low(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool SameTextAscii(std::string_view a, std::string_view b) { return platform::sameHostTextIgnoringAsciiCase(a, b); }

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

std::string UpperAscii(std::string_view s) { return mapAscii<platform::upperAscii>(s); }
std::string LowerAscii(std::string_view s) { return mapAscii<low>(s); }

} // namespace poshost::report
