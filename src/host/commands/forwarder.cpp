#include "host/commands/forwarder.h"

#include "base/ascii_scan.h"
#include "boxes/message_box.h"
#include "host/commands/forwarder_connection.h"
#include "host/json_command.h"
#include "host/page_scripts.h"
#include "platform/ascii_text.h"
#include "platform/codepage.h"
#include "platform/endpoints.h"
#include "platform/host_text.h"
#include "platform/ini_file.h"
#include "platform/log.h"

#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>
#include <QWidget>

#include <algorithm>
#include <cctype>
#include <cstring>

namespace poshost::host {

namespace {

// "+" is a blank; "%XX" is the byte XX; a "%" not followed by two hex digits stays as it is.
std::string formDecode(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const int high = c == '%' && i + 2 < text.size() ? platform::hexDigitValue(text[i + 1]) : -1;
        const int low = high >= 0 ? platform::hexDigitValue(text[i + 2]) : -1;
        if (c == '+') {
            out += ' ';
        } else if (low >= 0) {
            out += char(high * 16 + low);
            i += 2;
        } else {
            out += c;
        }
    }
    return out;
}

} // namespace

FormParams decodeFormParams(std::string_view text)
{
    FormParams params;
    size_t at = 0;
    while (at <= text.size()) {
        size_t end = text.find('&', at);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view part = text.substr(at, end - at);
        if (!part.empty()) {
            const size_t eq = part.find('=');
            if (eq == std::string_view::npos)
                params.push_back({formDecode(part), {}});
            else
                params.push_back({formDecode(part.substr(0, eq)), formDecode(part.substr(eq + 1))});
        }
        at = end + 1;
    }
    return params;
}

const FormParam* findParam(const FormParams& params, std::string_view name)
{
    for (const FormParam& p : params)
        if (platform::equalIgnoringAsciiCase(p.name, name)) return &p;
    return nullptr;
}

FormParam* findParam(FormParams& params, std::string_view name)
{
    return const_cast<FormParam*>(findParam(static_cast<const FormParams&>(params), name));
}

void setCmdType(FormParams& params, const std::string& cmdType)
{
    const auto isCmdType = [](const FormParam& p) { return platform::equalIgnoringAsciiCase(p.name, "cmd_type"); };
    auto it = std::find_if(params.begin(), params.end(), isCmdType);
    if (cmdType.empty()) {
        if (it != params.end()) params.erase(it);
        return;
    }
    if (it == params.end())
        params.push_back({"cmd_type", cmdType});
    else
        *it = {"cmd_type", cmdType};
}

std::string encodeFormBody(FormParams& params)
{
    std::string body;
    for (size_t i = 0; i < params.size(); ++i) {
        FormParam& p = params[i];
        if (!p.value.empty()) p.value = platform::percentEncode(p.value, {}, platform::Blank::Plus);
        if (i > 0) body += '&';
        body += p.name;
        body += '=';
        body += p.value;
    }
    return body;
}

std::string urlEncodeForPage(std::string_view bytes)
{
    return platform::percentEncode(bytes.substr(0, bytes.find('\0')), platform::kQueryMarks, platform::Blank::Plus);
}

namespace {

// Bytes of a reply passed through the code page at a time.
constexpr size_t kPageValueStretch = 1 << 20;

// Calls `each` with the text of pageValue before its URL encoding, in stretches: the valid UTF-8 text up to
// its first NUL byte passed through the host code page and back. An ASCII text comes through unchanged and
// whole; any other goes through the code page in stretches that end at character ends, so a long reply is
// never copied whole. Nothing for a text that is no valid UTF-8.
template <typename Each>
void forEachPageValueStretch(std::string_view utf8, Each each)
{
    if (!platform::isValidUtf8(utf8)) return;
    utf8 = utf8.substr(0, utf8.find('\0')); // NUL passes the code page as it is, and ends the value
    if (ascii::asciiRun(reinterpret_cast<const unsigned char*>(utf8.data()), utf8.size()) == utf8.size()) {
        each(utf8);
        return;
    }
    size_t pos = 0;
    while (pos < utf8.size()) {
        size_t end = std::min(utf8.size(), pos + kPageValueStretch);
        while (end < utf8.size() && (static_cast<unsigned char>(utf8[end]) & 0xC0) == 0x80) --end;
        each(platform::hostToUtf8(platform::utf8ToHost(utf8.substr(pos, end - pos))));
        pos = end;
    }
}

size_t pageValueSize(std::string_view utf8)
{
    size_t size = 0;
    forEachPageValueStretch(utf8, [&](std::string_view text) {
        size += platform::percentEncodedSize(text, platform::kQueryMarks, platform::Blank::Plus);
    });
    return size;
}

void appendPageValue(std::string& out, std::string_view utf8)
{
    forEachPageValueStretch(utf8, [&](std::string_view text) {
        platform::appendPercentEncoded(out, text, platform::kQueryMarks, platform::Blank::Plus);
    });
}

} // namespace

std::string pageValue(std::string_view utf8)
{
    std::string out;
    appendPageValue(out, utf8);
    return out;
}

std::string receiveScript(const std::string& tmpl, std::string_view reply, std::string_view bodyValue)
{
    const std::vector<std::string_view> parts = platform::hostSplit(tmpl, "[return]");
    if (parts.size() == 1) return platform::hostReplaceAll(tmpl, "[val]", bodyValue);
    const size_t valueSize = pageValueSize(reply);
    if (valueSize < 4) {
        // A short value could make a "[val]" with the text around it: replaced as the text reads.
        return platform::hostReplaceAll(platform::hostReplaceAll(tmpl, "[return]", pageValue(reply)), "[val]",
                                        bodyValue);
    }
    // A value of four bytes or more makes no "[val]" with the text around it (it holds no "[" or "]"), so
    // each part between the values has its own "[val]" replaced. The reply is encoded straight into the
    // script, which is made at its size.
    std::vector<std::string> filled;
    size_t size = (parts.size() - 1) * valueSize;
    for (std::string_view part : parts) {
        filled.push_back(platform::hostReplaceAll(part, "[val]", bodyValue));
        size += filled.back().size();
    }
    std::string script;
    script.reserve(size);
    size_t first = std::string::npos;
    for (size_t i = 0; i < filled.size(); ++i) {
        if (i > 0 && first == std::string::npos) {
            first = script.size();
            appendPageValue(script, reply);
        } else if (i > 0) {
            const size_t at = script.size();
            script.resize(at + valueSize);
            std::memcpy(script.data() + at, script.data() + first, valueSize);
        }
        script += filled[i];
    }
    return script;
}

int portFromText(const std::string& text)
{
    long long v = 0;
    return platform::parseIniInteger(text, v) ? static_cast<int>(v) : 8000;
}

void Forwarder::startServerCommand(const JsonCommand& cmd)
{
    ForwardingRoute& route = settings_.route;
    route.apiUrl = cmd.str("回传URL");
    route.receiveScript = cmd.str("接收事件");
    route.cmdType = cmd.str("操作类型");
    bool started = false;
    stop();
    try {
        started = restart(portFromText(cmd.str("端口")));
    } catch (const JsonCommand::EndCommand&) {
        // A port that is no JSON string fails the start, after the stop.
    }
    if (!started)
        boxes::showMessageBox(QStringLiteral("端口开启失败，端口可能正在使用"), settings_.applicationTitle(),
                              boxes::BoxIcon::Information, boxes::BoxButtons::Ok, boxParent_);
}

Forwarder::Forwarder(PageScripts& scripts, QWidget* boxParent, ForwarderSettings settings, QObject* parent)
    : QObject(parent), scripts_(scripts), boxParent_(boxParent), settings_(std::move(settings))
{}

void Forwarder::setRoute(ForwardingRoute route) { settings_.route = std::move(route); }

Forwarder::~Forwarder()
{
    // Closing the connections aborts their posts; nothing reaches the page any more (the window is going).
    closing_ = true;
    stop();
    while (!pending_.empty()) {
        Exchange* ex = pending_.back().get();
        if (ex->reply) {
            ex->reply->disconnect(this);
            ex->reply->abort();
        }
        pending_.pop_back();
    }
}

void Forwarder::stop()
{
    delete server_;
    server_ = nullptr;
}

bool Forwarder::isListening() const { return server_ && server_->isListening(); }

int Forwarder::port() const { return isListening() ? server_->serverPort() : 0; }

bool Forwarder::restart(int port)
{
    stop();
    if (port < 0 || port > 65535) {
        platform::logLine("forwarder", "port out of range: " + std::to_string(port));
        return false;
    }
    auto* server = new ForwarderHttpServer(*this, settings_.requestLimit, settings_.idleLimitMs, this);
    if (!server->listen(settings_.listenAddress, quint16(port))) {
        platform::logLine("forwarder",
                          "cannot listen on port " + std::to_string(port) + ": " + server->errorString().toStdString());
        delete server;
        return false;
    }
    server_ = server;
    return true;
}

void Forwarder::handle(std::unique_ptr<Exchange> exchange)
{
    Exchange* ex = exchange.get();
    pending_.push_back(std::move(exchange));
    try {
        post(ex);
    } catch (const std::exception& e) {
        // The request ends as a failed post.
        platform::logLine("forwarder", e.what());
        if (!ex->reply) finish(ex, nullptr);
    }
}

void Forwarder::post(Exchange* ex)
{
    // The route as it stands when the request arrives.
    const ForwardingRoute& route = settings_.route;
    setCmdType(ex->params, route.cmdType);
    const FormParam* body = findParam(ex->params, "body");
    if (!body || body->value.empty()) {
        respond(ex, QByteArray("缺少body"));
        forget(ex);
        return;
    }
    ex->receiveScript = route.receiveScript;
    const QByteArray form = QByteArray::fromStdString(encodeFormBody(ex->params));

    // Text beyond ASCII goes out as "%" escapes of its code-page bytes.
    const QUrl url = platform::hostAddressUrl(route.apiUrl);
    if (route.apiUrl.empty() || !url.isValid() || url.host().isEmpty() ||
        (url.scheme() != QLatin1String("http") && url.scheme() != QLatin1String("https"))) {
        if (!route.apiUrl.empty()) platform::logLine("forwarder", "not an HTTP address: " + route.apiUrl);
        finish(ex, nullptr);
        return;
    }
    // A client of its own for every post, like a fresh client per request: a vendor that does not
    // answer holds up only this caller. No proxy, no cookies kept, no read time-out.
    ex->client = new QNetworkAccessManager(this);
    ex->client->setProxy(QNetworkProxy::NoProxy);
    QNetworkReply* reply = ex->client->post(platform::vendorRequest(url, "application/x-www-form-urlencoded"), form);
    ex->reply = reply;
    // The bytes are taken as they come, so the reply's own buffer never holds all of a long reply
    // beside the copy that reads it.
    connect(reply, &QNetworkReply::readyRead, this, [ex, reply] { ex->replyBody += reply->readAll(); });
    connect(reply, &QNetworkReply::finished, this, [this, ex, reply] { finish(ex, reply); });
}

void Forwarder::forget(Exchange* ex)
{
    auto it = std::find_if(pending_.begin(), pending_.end(), [ex](const auto& p) { return p.get() == ex; });
    if (it != pending_.end()) pending_.erase(it);
}

void Forwarder::abandon(Exchange* ex)
{
    ex->connection = nullptr;
    // The aborted post finishes at once as a failed one; the page hears of it like of any failed post.
    if (ex->reply) ex->reply->abort();
}

void Forwarder::finish(Exchange* ex, QNetworkReply* reply)
{
    QByteArray answer;
    if (reply) {
        reply->disconnect(this);
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        ex->replyBody += reply->readAll();
        QByteArray body = std::move(ex->replyBody);
        if (reply->error() == QNetworkReply::NoError && status >= 200 && status <= 299)
            answer = std::move(body);
        else
            platform::logLine("forwarder", "post failed: " + reply->errorString().toStdString() + " (status " +
                                               std::to_string(status) + ")");
        ex->reply = nullptr;
        // Also frees the reply; not at once, as this runs inside the reply's own signal.
        ex->client->deleteLater();
        ex->client = nullptr;
    }

    if (!closing_) {
        const FormParam* body = findParam(ex->params, "body");
        const std::string_view formBody = body ? std::string_view(body->value) : std::string_view();
        try {
            // The form-encoded body is plain ASCII, which the pass through the code page leaves as it is.
            const std::string script =
                receiveScript(ex->receiveScript, std::string_view(answer.constData(), size_t(answer.size())),
                              urlEncodeForPage(formBody));
            if (!ex->receiveScript.empty()) scripts_.execJs(script);
        } catch (const std::exception& e) {
            platform::logLine("forwarder", e.what());
            const QString text = QStringLiteral("数据异常，请检查数据内容") + platform::fromHost(formBody);
            boxes::showMessageBox(text, QStringLiteral("系统提示"), boxes::BoxIcon::Information, boxes::BoxButtons::Ok,
                                  boxParent_);
        }
    }
    respond(ex, answer);
    forget(ex);
}

void Forwarder::respond(Exchange* ex, const QByteArray& body)
{
    // A caller that went away (or a server that was stopped meanwhile) gets nothing.
    ForwarderConnection* connection = ex->connection;
    ex->connection = nullptr;
    if (connection) connection->answer(body);
}

} // namespace poshost::host
