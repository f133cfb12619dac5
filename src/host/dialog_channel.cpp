#include "host/dialog_channel.h"

#include "host/main_window.h"
#include "host/script_runner.h"
#include "platform/codepage.h"
#include "platform/folders.h"
#include "platform/host_text.h"
#include "platform/ini_file.h"
#include "platform/json_text.h"
#include "platform/log.h"
#include "platform/message_box.h"
#include "host/commands/open_file.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>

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
        const char c = text[i];
        int digit;
        if (c >= '0' && c <= '9') digit = c - '0';
        else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
        else return -1;
        unit = unit * 16 + digit;
    }
    return unit;
}

bool isHighSurrogate(int unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool isLowSurrogate(int unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// A JSON text with every \u escape of a lone UTF-16 surrogate (a high one not followed by the escape of a
// low one, or a low one on its own) turned into "?", as the browser's text of a console message gets it;
// everything else stays as it is. JSON.stringify writes such escapes, and the JSON reader refuses them.
std::string jsonLoneSurrogatesAsQuestionMarks(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    size_t pos = 0;
    while (pos < text.size()) {
        if (text[pos] != '\\') {
            out += text[pos++];
            continue;
        }
        const int unit = escapedUnit(text, pos);
        if (isHighSurrogate(unit) && isLowSurrogate(escapedUnit(text, pos + 6))) {
            out.append(text.substr(pos, 12));
            pos += 12;
        } else if (isHighSurrogate(unit) || isLowSurrogate(unit)) {
            out += '?';
            pos += 6;
        } else {
            // Any other escape is copied whole, so an escaped backslash never starts an escape.
            const size_t len = std::min<size_t>(unit >= 0 ? 6 : 2, text.size() - pos);
            out.append(text.substr(pos, len));
            pos += len;
        }
    }
    return out;
}

} // namespace

DialogChannel::DialogChannel(MainWindow& window) : window_(window) {}

void DialogChannel::setHandler(std::string_view utf8Name, Handler handler)
{
    handlers_[std::string(utf8Name)] = std::move(handler);
}

void DialogChannel::runHandler(std::string_view utf8Name, const JsonCommand& cmd)
{
    auto it = handlers_.find(utf8Name);
    if (it != handlers_.end() && it->second) it->second(cmd);
}

void DialogChannel::handleDialog(const QString& message, const QUrl& origin)
{
    const std::string text = toHost(message);
    const bool isCommand = text == "cmd_begin" || text == "cmd_end" || text.find("cmd_list=") != std::string::npos ||
                           text.find("cmd_body=") != std::string::npos;
    if (isCommand && !window_.isTrustedOrigin(origin)) {
        platform::logLine("dialog", "command from an untrusted origin ignored: " + origin.toString().toStdString());
        return;
    }
    handleText(text);
}

void DialogChannel::handleText(const std::string& hostText)
{
    std::string text = hostText;
    if (text == "cmd_begin") {
        cmdBuffer_.clear();
        return;
    }
    if (text.find("cmd_list=") != std::string::npos) {
        if (text.size() > 9) cmdBuffer_.append(text, 9, std::string::npos);
        return;
    }
    if (text == "cmd_end") text = cmdBuffer_;
    if (text.find("cmd_body=") != std::string::npos) {
        try {
            // Lone surrogates become "?", as in the console channel's texts.
            std::string body = jsonLoneSurrogatesAsQuestionMarks(
                platform::hostToUtf8(text.size() > 9 ? text.substr(9) : std::string()));
            if (body.size() >= 3 && body.compare(0, 3, "\xEF\xBB\xBF") == 0) body.erase(0, 3);
            json object = platform::parseJsonText(body);
            if (object.is_object()) runJsonCommand(object);
        } catch (const JsonCommand::EndCommand&) {
        } catch (const json::exception&) {
        } catch (const std::exception& e) {
            platform::logLine("dialog command", e.what());
        } catch (...) {
            platform::logLine("dialog command", "unknown failure");
        }
        return;
    }
    platform::showMessageBox(fromHost(text), QStringLiteral("系统提示"), platform::BoxIcon::Information,
                             platform::BoxButtons::Ok, &window_);
}

void DialogChannel::inputRow(const JsonCommand& cmd)
{
    auto it = handlers_.find(std::string_view("文本框赋值"));
    if (it != handlers_.end() && it->second) {
        it->second(cmd);
        return;
    }
    const std::string text = cmd.str("文本框赋值");
    window_.inputBox()->setText(fromHost(text));
    const std::string prompt = cmd.str("提示");
    window_.inputPrompt()->setText(fromHost(prompt));
}

namespace {

// "写DIY_ini"/"读DIY_ini": a bare file name means a file in the app folder.
std::string diyIniPath(const std::string& name, const platform::IniFile& posIni)
{
    std::string path = platform::pagePath(name, &posIni);
    if (path.find('/') == std::string::npos) path = platform::appFile(path);
    return path;
}

} // namespace

void DialogChannel::runJsonCommand(const json& object)
{
    JsonCommand cmd(object);
    const std::string name = cmd.str("cmd");
    const std::string variable = cmd.str("variable");
    auto is = [&](const char* utf8) { return name == H(utf8); };
    PageScriptRunner& page = window_.scripts();

    // Rows 1 to 4: window commands; the later rows are still tested.
    if (name == "close") window_.close();
    if (is("还原窗口")) window_.showNormal();
    if (is("最大化窗口")) window_.showMaximized();
    if (is("最小化窗口")) window_.showMinimized();

    if (is("复制")) {
        const std::string content = cmd.str("内容");
        QGuiApplication::clipboard()->setText(fromHost(content));
        const std::string callback = cmd.str("事件_复制回调");
        if (!callback.empty()) page.execJs(callback);
        return;
    }
    if (is("启动服务器")) {
        runHandler("启动服务器", cmd);
        return;
    }

    inputRow(cmd);

    if (is("初始化")) {
        const std::string title = cmd.str("标题");
        window_.setApplicationTitle(fromHost(title));
        window_.hideCover();
        return;
    }
    if (is("下载")) {
        runHandler("下载", cmd);
        return;
    }
    if (is("打印")) {
        const std::string script = cmd.str("事件_打印结束");
        std::string stage;
        if (printRequest) stage = printRequest(cmd);
        if (!script.empty()) page.execJs(platform::hostReplaceAll(script, "[val]", stage));
        return;
    }
    for (const char* row : {"连接价格显示器", "写价格显示器", "断开价格显示器", "连接电子秤", "断开电子秤", "开钱箱"}) {
        if (is(row)) {
            runHandler(row, cmd);
            return;
        }
    }
    if (!cmd.str("写电子秤").empty()) runHandler("写电子秤", cmd);
    if (!cmd.str("读电子秤").empty()) runHandler("读电子秤", cmd);

    if (is("写DIY_ini")) {
        const std::string file = cmd.str("file");
        const std::string section = cmd.str("节点");
        const std::string key = cmd.str("键");
        const std::string value = cmd.str("值");
        platform::IniFile ini(diyIniPath(file, window_.posIni()));
        ini.writeString(section, key, value);
    }
    if (is("读DIY_ini")) {
        const std::string file = cmd.str("file");
        const std::string section = cmd.str("节点");
        const std::string key = cmd.str("键");
        const std::string tmpl = cmd.str("值");
        platform::IniFile ini(diyIniPath(file, window_.posIni()));
        const std::string value = ini.readString(section, key, "");
        page.runJsWithValueHost(tmpl, "[val]", value, variable);
    }
    if (is("写ini")) {
        const std::string section = cmd.str("节点");
        const std::string key = cmd.str("键");
        const std::string value = cmd.str("值");
        window_.posIni().writeString(section, key, value);
    }
    if (is("读ini")) {
        const std::string section = cmd.str("节点");
        const std::string key = cmd.str("键");
        const std::string tmpl = cmd.str("值");
        const std::string value = window_.posIni().readString(section, key, "");
        page.execJs(platform::hostReplaceAll(tmpl, "[val]", value));
    }
    if (is("设置热键")) runHandler("设置热键", cmd);
    if (is("清空热键")) runHandler("清空热键", cmd);

    const std::string terminal = cmd.str("设置终端号");
    if (!terminal.empty()) window_.tempIni().writeString(H("终端设置"), H("终端号"), terminal);
    const std::string terminalScript = cmd.str("获取终端号");
    if (!terminalScript.empty()) {
        const std::string value = window_.tempIni().readString(H("终端设置"), H("终端号"), "");
        page.execJs(platform::hostReplaceAll(terminalScript, "[val]", value));
    }
    if (is("打开文件")) {
        const std::string file = cmd.str("文件名");
        const std::string params = cmd.str("参数");
        shellOpen(platform::pagePath(file, &window_.posIni()), params);
    }
    if (is("显示面板")) runHandler("显示面板", cmd);
    if (is("隐藏面板")) runHandler("隐藏面板", cmd);
}

} // namespace poshost::host
