#include "host/page_scripts.h"

#include "platform/codepage.h"
#include "platform/host_text.h"

namespace poshost::host {

using platform::fromHost;
using platform::hostCharLength;
using platform::toHost;

void PageScripts::runJsWithValueHost(const std::string& tmpl, const std::string& placeholder,
                                     const std::string& value, const std::string& name)
{
    runJsWithValue(fromHost(tmpl), fromHost(placeholder), fromHost(value), fromHost(name));
}

QString wideReplaceAll(const QString& text, const QString& pattern, const QString& replacement)
{
    return fromHost(platform::hostReplaceAll(toHost(text), toHost(pattern), toHost(replacement)));
}

std::string escapeJsString(std::string_view hostText)
{
    // One pass gives the same result as the four ordered replace-all passes (\ first, then ", CR, LF):
    // no character produced by one replacement is looked at again.
    std::string out;
    out.reserve(hostText.size() + hostText.size() / 8 + 8);
    size_t pos = 0;
    while (pos < hostText.size()) {
        size_t len = hostCharLength(hostText, pos);
        if (len == 1) {
            char c = hostText[pos];
            switch (c) {
            case '\\': out += "\\\\"; break;
            case '"': out += "\\\""; break;
            case '\r': out += "\\r"; break;
            case '\n': out += "\\n"; break;
            default: out += c; break;
            }
        } else {
            out.append(hostText.substr(pos, len));
        }
        pos += len;
    }
    return out;
}

} // namespace poshost::host
