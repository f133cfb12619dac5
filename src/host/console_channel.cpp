#include "host/console_channel.h"

#include "host/main_window.h"
#include "host/page_scripts.h"
#include "platform/codepage.h"
#include "platform/endpoints.h"
#include "platform/folders.h"
#include "platform/log.h"

#include <QUrl>

#include <algorithm>
#include <exception>
#include <stdexcept>

namespace poshost::host {

using platform::fromHost;
using platform::toHost;

namespace {

// Scripts run by the host itself and code the page evaluates log without a source; the page's about:blank
// and srcdoc frames log as about: documents.
bool isPageOwnSource(const QString& source)
{
    return source.isEmpty() || QUrl(source).scheme().compare(QLatin1String("about"), Qt::CaseInsensitive) == 0;
}

// The address whose origin a source speaks for: a blob: address carries the origin that made it
// (blob:http://host:port/id); a data: document has no origin of the page's (an empty address).
QUrl sourceOriginAddress(const QString& source)
{
    const QUrl url(source);
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("blob")) return QUrl(url.path());
    if (scheme == QLatin1String("data")) return QUrl();
    return url;
}

} // namespace

ConsoleChannel::ConsoleChannel(PageScripts& page, std::function<QUrl()> pageUrl,
                               std::function<bool(const QUrl&)> isTrustedOrigin)
    : page_(page), pageUrl_(std::move(pageUrl)), isTrustedOrigin_(std::move(isTrustedOrigin))
{
    const char* first[] = {"cmd",
                           "exec",
                           "SQLite_Create",
                           "SQLite_GetTable",
                           "SQLite_Free",
                           "AppIn_Create",
                           "AppIn_Hand_Get",
                           "AppIn_WinSize_Set",
                           "AppIn_WinMax_Set",
                           "AppIn_Close",
                           "RegisterWindowMessage",
                           "GetWindowMessageId",
                           "SendWindowMessage",
                           "APP_Terminate",
                           "APP_Mutex",
                           "chdir",
                           "显示窗口",
                           "隐藏窗口",
                           "reg_Write",
                           "reg_Read",
                           "reg_Del",
                           "reg_DelKey",
                           "读取文件",
                           "写入文件",
                           "创建ACCESS",
                           "执行SQL"};
    const char* second[] = {"连接MQTT", "推送MQTT", "发送心跳MQTT", "订阅MQTT", "取消订阅MQTT"};
    for (const char* n : first) rows_.push_back({H(n), Group::First, {}});
    for (const char* n : second) rows_.push_back({H(n), Group::Second, {}});
    rows_.push_back({H("初始化"), Group::Last, {}});
}

void ConsoleChannel::setHandler(std::string_view utf8Name, Handler handler)
{
    const std::string name = H(utf8Name);
    for (Row& row : rows_) {
        if (row.name == name) {
            row.handler = std::move(handler);
            return;
        }
    }
    throw std::invalid_argument("no console command " + std::string(utf8Name));
}

void ConsoleChannel::requireEveryHandler() const
{
    for (const Row& row : rows_)
        if (!row.handler)
            throw std::logic_error("console command without a routine: " + platform::hostToUtf8(row.name));
}

std::vector<std::string> ConsoleChannel::names() const
{
    std::vector<std::string> out;
    for (const Row& row : rows_) out.push_back(row.name);
    return out;
}

void ConsoleChannel::handleMessage(const QString& message, const QString& sourceId)
{
    const bool handshake = message.contains(QLatin1String("pos_run://"));
    std::string host = toHost(message);
    // Cheap way out for ordinary log lines: no command key and no handshake.
    if (!handshake && host.find("cmd=") == std::string::npos) return;

    const QUrl pageUrl = pageUrl_ ? pageUrl_() : QUrl();
    auto isTrusted = [this](const QUrl& url) { return isTrustedOrigin_ && isTrustedOrigin_(url); };
    const bool trusted = isTrusted(pageUrl) && (isPageOwnSource(sourceId) || isTrusted(sourceOriginAddress(sourceId)));
    if (!trusted) {
        platform::logLine("console", "command from an untrusted origin ignored: page " +
                                         pageUrl.toString().toStdString() + ", source " + sourceId.toStdString());
        return;
    }
    dispatch(std::move(host), handshake);
}

void ConsoleChannel::dispatch(std::string message, bool containsHandshake)
{
    // The message is the one copy of the command the host keeps: the routines read views of it.
    ConsoleRequest req;
    req.message = std::move(message);
    req.variable = getMessageValue(req.message, "variable");
    req.page = &page_;
    const std::string cmd = getMessageValue(req.message, "cmd");
    const unsigned long long loggedBefore = platform::logLineCount();
    runRows(req, cmd, containsHandshake);
    const std::string& text = req.message;
    // A command message (one with a line that starts with "cmd=") the host could not read as the page
    // meant gets one line, unless the command logged a failure of its own. Other texts that merely hold
    // "cmd=" (a logged address, say) are left alone.
    const bool commandLine = text.rfind("cmd=", 0) == 0 || text.find("\ncmd=") != std::string::npos;
    if (!commandLine || platform::logLineCount() != loggedBefore) return;
    const bool endsInLineBreak = text.size() >= 2 && text.compare(text.size() - 2, 2, "\r\n") == 0;
    const bool named = std::any_of(rows_.begin(), rows_.end(), [&](const Row& r) { return r.name == cmd; });
    if (!endsInLineBreak)
        platform::logLine("console", "message does not end in CR LF; its last line is not read" +
                                         (cmd.empty() ? std::string() : " (cmd=" + platform::hostToUtf8(cmd) + ")"));
    else if (!named && !containsHandshake)
        platform::logLine("console", "no command named \"" + platform::hostToUtf8(cmd) + "\"");
}

void ConsoleChannel::runRows(const ConsoleRequest& req, const std::string& cmd, bool containsHandshake)
{
    auto run = [&](const Row& row) -> bool {
        if (!row.handler) return false;
        try {
            return row.handler(req);
        } catch (const std::exception& e) {
            platform::logLine("console " + fromHost(row.name).toStdString(), e.what());
        } catch (...) {
            platform::logLine("console " + fromHost(row.name).toStdString(), "unknown failure");
        }
        return false;
    };

    size_t i = 0;
    for (; i < rows_.size() && rows_[i].group == Group::First; ++i) {
        if (cmd == rows_[i].name) {
            const bool goesOn = run(rows_[i]);
            if (!(rows_[i].name == H("执行SQL") && goesOn)) return;
            break;
        }
    }
    for (const Row& row : rows_) {
        if (row.group == Group::Second && cmd == row.name) run(row);
    }
    const Row& last = rows_.back();
    if (cmd == last.name) {
        run(last);
        return;
    }
    if (containsHandshake) {
        try {
            runHandshake();
        } catch (const std::exception& e) {
            platform::logLine("console handshake", e.what());
        }
    }
}

std::string ConsoleChannel::handshakeScript(const std::string& exePath, const std::vector<std::string>& params)
{
    auto p = [&](size_t i) { return i < params.size() ? escapeJsString(params[i]) : std::string(); };
    std::string s = "pos_run('";
    s += platform::kShellVersion;
    s += "',";
    s += "{p0:\"" + escapeJsString(exePath);
    s += "\",p1:\"" + p(0);
    s += "\",p2:\"" + p(1);
    s += "\",p3:\"" + p(2);
    s += "\",p4:\"" + p(3);
    s += "\"}";
    s += ");";
    return s;
}

void ConsoleChannel::runHandshake()
{
    std::vector<std::string> params = hostParameters();
    if (params.size() > 4) params.resize(4);
    // The path is a file-system name (UTF-8); the script is host text.
    page_.execJs(handshakeScript(platform::utf8ToHost(platform::executablePath()), params));
}

} // namespace poshost::host
