#include "host/dialog_channel.h"

#include "base/ascii_scan.h"
#include "boxes/message_box.h"
#include "platform/ascii_text.h"
#include "platform/codepage.h"
#include "platform/json_text.h"
#include "platform/log.h"

#include <algorithm>
#include <exception>
#include <stdexcept>

namespace poshost::host {

using platform::fromHost;
using platform::toHost;
using json = nlohmann::ordered_json;

namespace {

// The code unit of a \uXXXX escape starting at `pos` (the backslash); -1 when there is none.
int escapedUnit(std::string_view text, size_t pos)
{
    if (pos + 6 > text.size() || text[pos] != '\\' || text[pos + 1] != 'u') return -1;
    int unit = 0;
    for (size_t i = pos + 2; i < pos + 6; ++i) {
        const int digit = platform::hexDigitValue(text[i]);
        if (digit < 0) return -1;
        unit = unit * 16 + digit;
    }
    return unit;
}

bool isHighSurrogate(int unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool isLowSurrogate(int unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// Walks the escapes of a JSON text: calls `plain(from, to)` for each stretch that stays as it is and
// `lone(at)` for each \u escape of a lone UTF-16 surrogate (a high one not followed by the escape of a low
// one, or a low one on its own), six bytes at `at`. `lone` returns false to stop the walk.
template <typename Plain, typename Lone>
void walkLoneSurrogates(std::string_view text, Plain plain, Lone lone)
{
    size_t pos = 0;
    size_t from = 0;
    while (pos < text.size()) {
        const size_t backslash = text.find('\\', pos);
        if (backslash == std::string_view::npos) break;
        pos = backslash;
        const int unit = escapedUnit(text, pos);
        if (isHighSurrogate(unit) && isLowSurrogate(escapedUnit(text, pos + 6))) {
            pos += 12;
        } else if (isHighSurrogate(unit) || isLowSurrogate(unit)) {
            plain(from, pos);
            if (!lone(pos)) return;
            pos += 6;
            from = pos;
        } else {
            // Any other escape is passed whole, so an escaped backslash never starts an escape.
            pos += std::min<size_t>(unit >= 0 ? 6 : 2, text.size() - pos);
        }
    }
    plain(from, text.size());
}

bool hasLoneSurrogateEscape(std::string_view text)
{
    bool found = false;
    walkLoneSurrogates(
        text, [](size_t, size_t) {}, [&](size_t) { return !(found = true); });
    return found;
}

// A JSON text with every \u escape of a lone UTF-16 surrogate turned into "?", as the browser's text of a
// console message gets it; everything else stays as it is. JSON.stringify writes such escapes, and the
// JSON reader refuses them.
std::string jsonLoneSurrogatesAsQuestionMarks(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    walkLoneSurrogates(
        text, [&](size_t from, size_t to) { out.append(text.substr(from, to - from)); },
        [&](size_t) {
            out += '?';
            return true;
        });
    return out;
}

// "command "<name>": " for a command object whose "cmd" is a string, else empty.
std::string commandLabel(const json& object)
{
    if (!object.is_object()) return {};
    const auto it = object.find("cmd");
    if (it == object.end() || !it->is_string()) return {};
    return "command \"" + it->get_ref<const std::string&>() + "\": ";
}

// The reader's message without its "[json.exception...] " prefix and without the text it last read (a
// piece of the page's command, which may hold a secret).
std::string jsonErrorText(const json::exception& e)
{
    std::string what = e.what();
    if (what.size() > 1 && what.front() == '[') {
        const size_t end = what.find("] ");
        if (end != std::string::npos) what.erase(0, end + 2);
    }
    const size_t read = what.find("; last read: ");
    if (read != std::string::npos) {
        const size_t expected = what.find("; expected ", read);
        what.erase(read, expected == std::string::npos ? std::string::npos : expected - read);
    }
    return what;
}

// The JSON object of a command text in the host code page (the text after "cmd_body="). The text is
// converted to UTF-8 and cleaned of lone surrogates only where it needs it: an ASCII text is parsed as
// it stands.
json parseCommandBody(std::string_view hostBody)
{
    std::string utf8;
    std::string_view body = hostBody;
    const auto* bytes = reinterpret_cast<const unsigned char*>(body.data());
    if (ascii::asciiRun(bytes, body.size()) != body.size()) {
        utf8 = platform::hostToUtf8(body);
        body = utf8;
    }
    // Lone surrogates become "?", as in the console channel's texts.
    if (hasLoneSurrogateEscape(body)) {
        utf8 = jsonLoneSurrogatesAsQuestionMarks(body);
        body = utf8;
    }
    if (body.size() >= 3 && body.compare(0, 3, "\xEF\xBB\xBF") == 0) body.remove_prefix(3);
    return platform::parseJsonText(body);
}

} // namespace

DialogChannel::DialogChannel(PageScripts& page, QWidget* messageBoxParent,
                             std::function<bool(const QUrl&)> isTrustedOrigin)
    : page_(page), messageBoxParent_(messageBoxParent), isTrustedOrigin_(std::move(isTrustedOrigin))
{
    struct Entry {
        const char* name;
        Match match;
        bool goesOn;
    };
    static const Entry table[] = {
        {"close", Match::Command, true},         {"还原窗口", Match::Command, true},
        {"最大化窗口", Match::Command, true},    {"最小化窗口", Match::Command, true},
        {"复制", Match::Command, false},         {"启动服务器", Match::Command, false},
        {"文本框赋值", Match::Always, true}, // the input box text and the input-bar prompt
        {"初始化", Match::Command, false},       {"下载", Match::Command, false},
        {"打印", Match::Command, false},         {"连接价格显示器", Match::Command, false},
        {"写价格显示器", Match::Command, false}, {"断开价格显示器", Match::Command, false},
        {"连接电子秤", Match::Command, false},   {"断开电子秤", Match::Command, false},
        {"开钱箱", Match::Command, false},       {"写电子秤", Match::Key, true},
        {"读电子秤", Match::Key, true},          {"写DIY_ini", Match::Command, true},
        {"读DIY_ini", Match::Command, true},     {"写ini", Match::Command, true},
        {"读ini", Match::Command, true},         {"设置热键", Match::Command, true},
        {"清空热键", Match::Command, true},      {"设置终端号", Match::Key, true},
        {"获取终端号", Match::Key, true},        {"打开文件", Match::Command, true},
        {"显示面板", Match::Command, true},      {"隐藏面板", Match::Command, true},
    };
    for (const Entry& e : table) rows_.push_back({e.name, H(e.name), e.match, e.goesOn, {}});
}

DialogChannel::Row& DialogChannel::row(std::string_view utf8Name)
{
    for (Row& r : rows_)
        if (r.utf8Name == utf8Name) return r;
    throw std::invalid_argument("no dialog command " + std::string(utf8Name));
}

const DialogChannel::Row& DialogChannel::row(std::string_view utf8Name) const
{
    return const_cast<DialogChannel*>(this)->row(utf8Name);
}

void DialogChannel::setHandler(std::string_view utf8Name, Handler handler)
{
    row(utf8Name).handler = std::move(handler);
}

const DialogChannel::Handler& DialogChannel::handler(std::string_view utf8Name) const { return row(utf8Name).handler; }

void DialogChannel::requireEveryHandler() const
{
    for (const Row& r : rows_)
        if (!r.handler) throw std::logic_error("dialog command without a routine: " + r.utf8Name);
}

std::vector<std::string> DialogChannel::names() const
{
    std::vector<std::string> out;
    for (const Row& r : rows_) out.push_back(r.utf8Name);
    return out;
}

void DialogChannel::handleDialog(const QString& message, const QUrl& origin)
{
    std::string text = toHost(message);
    const bool isCommand = text == "cmd_begin" || text == "cmd_end" || text.find("cmd_list=") != std::string::npos ||
                           text.find("cmd_body=") != std::string::npos;
    if (isCommand && !(isTrustedOrigin_ && isTrustedOrigin_(origin))) {
        platform::logLine("dialog", "command from an untrusted origin ignored: " + origin.toString().toStdString());
        return;
    }
    handleText(std::move(text));
}

void DialogChannel::handleText(std::string hostText)
{
    if (hostText == "cmd_begin") {
        cmdBuffer_.clear();
        return;
    }
    if (hostText.find("cmd_list=") != std::string::npos) {
        if (hostText.size() > 9) cmdBuffer_.append(hostText, 9, std::string::npos);
        return;
    }
    // A long command is read from the buffer itself, which keeps it; the view is used only up to the
    // parse (a command may let another dialog change the buffer).
    std::string_view text = hostText == "cmd_end" ? std::string_view(cmdBuffer_) : std::string_view(hostText);
    if (text.find("cmd_body=") != std::string::npos) {
        json object;
        try {
            object = parseCommandBody(text.substr(std::min<size_t>(9, text.size())));
            // The text is not needed any more.
            std::string().swap(hostText);
            if (object.is_object())
                runJsonCommand(object);
            else
                platform::logLine("dialog", "cmd_body is not a JSON object");
        } catch (const JsonCommand::EndCommand& e) {
            if (!e.why.empty()) platform::logLine("dialog", commandLabel(object) + e.why);
        } catch (const json::parse_error& e) {
            platform::logLine("dialog", "cmd_body is not JSON (" + jsonErrorText(e) + ")");
        } catch (const json::exception& e) {
            platform::logLine("dialog", commandLabel(object) + jsonErrorText(e));
        } catch (const std::exception& e) {
            platform::logLine("dialog command", e.what());
        } catch (...) {
            platform::logLine("dialog command", "unknown failure");
        }
        return;
    }
    boxes::showMessageBox(fromHost(text), QStringLiteral("系统提示"), boxes::BoxIcon::Information,
                          boxes::BoxButtons::Ok, messageBoxParent_);
}

void DialogChannel::runJsonCommand(const json& object)
{
    JsonCommand cmd(object);
    const std::string name = cmd.str("cmd");
    cmd.variable = cmd.str("variable");
    cmd.page = &page_;
    for (const Row& r : rows_) {
        bool matches = true;
        if (r.match == Match::Command)
            matches = name == r.hostName;
        else if (r.match == Match::Key)
            matches = !cmd.str(r.utf8Name).empty();
        if (!matches) continue;
        if (r.handler) r.handler(cmd);
        if (!r.goesOn) return;
    }
}

} // namespace poshost::host
