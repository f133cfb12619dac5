/*
 * Forwards each caller's form parameters to the configured HTTP address and reports the outcome to
 * the page. handle() overrides cmd_type and requires a non-empty "body" parameter. It then
 * re-encodes the parameters as a form and posts them with a client that uses no proxy and keeps no
 * cookies; pending_ owns each exchange meanwhile. finish() takes the reply only on a 2xx status
 * and puts it, together with the body value, into the receive script. It runs that script on the
 * page, answers the caller with the reply bytes and then drops the exchange. The form coding
 * helpers, UTF-8 check and port parsing serve these steps.
 */
#include "host/commands/forwarder_server.h"

#include "host/page_scripts.h"
#include "platform/codepage.h"
#include "platform/log.h"
#include "platform/message_box.h"

#include <QAbstractHttpServer>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QNetworkAccessManager>
#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>
#include <QWidget>

#include <algorithm>
#include <cctype>
#include <optional>

namespace poshost::host {

namespace {

const char kHex[] = "0123456789ABCDEF";

// Value of one hex digit in either case, -1 for anything else.
int hexValue(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// "+" is a blank; "%XX" is the byte XX; a "%" not followed by two hex digits stays as it is.
std::string formDecode(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '+') {
            out += ' ';
        } else if (c == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 && hexValue(text[i + 2]) >= 0) {
            out += char(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
            i += 2;
        } else {
            out += c;
        }
    }
    return out;
}

// Compares byte by byte with std::tolower, so names of different lengths never match.
bool sameName(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// ASCII letters and digits only, whatever the locale.
bool isAlnum(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

// One byte as "%" plus two uppercase hex digits: 0x2F gives "%2F".
void appendEscaped(std::string& out, unsigned char c)
{
    out += '%';
    out += kHex[c >> 4];
    out += kHex[c & 15];
}

// Forwarding client: the pack's defaults, and like a fresh client it keeps no cookies between posts.
class NoCookies : public QNetworkCookieJar {
public:
    using QNetworkCookieJar::QNetworkCookieJar;
    // Accepts no cookie and sends none.
    bool setCookiesFromUrl(const QList<QNetworkCookie>&, const QUrl&) override { return false; }
    QList<QNetworkCookie> cookiesForUrl(const QUrl&) const override { return {}; }
};

} // namespace

// Splits at "&" and skips empty parts; a part without "=" gets an empty value, so "a=1&&b" gives
// (a, "1") and (b, ""). The loop runs while at <= size so that the last part is read; at then
// passes the end.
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

// The first parameter whose name matches ignoring case, or null.
const FormParam* findParam(const FormParams& params, std::string_view name)
{
    for (const FormParam& p : params)
        if (sameName(p.name, name)) return &p;
    return nullptr;
}

FormParam* findParam(FormParams& params, std::string_view name)
{
    return const_cast<FormParam*>(findParam(static_cast<const FormParams&>(params), name));
}

// An empty cmdType removes the first cmd_type only; otherwise the first match is replaced, its
// name written as "cmd_type", or a new one is appended.
void setCmdType(FormParams& params, const std::string& cmdType)
{
    auto it = std::find_if(params.begin(), params.end(), [](const FormParam& p) { return sameName(p.name, "cmd_type"); });
    if (cmdType.empty()) {
        if (it != params.end()) params.erase(it);
        return;
    }
    if (it == params.end())
        params.push_back({"cmd_type", cmdType});
    else
        *it = {"cmd_type", cmdType};
}

// A blank becomes "+", ASCII letters and digits stay, and every other byte is escaped: "a b&"
// gives "a+b%26".
std::string formEncode(std::string_view value)
{
    std::string out;
    out.reserve(value.size() * 3);
    for (char ch : value) {
        const auto c = static_cast<unsigned char>(ch);
        if (c == ' ')
            out += '+';
        else if (isAlnum(c))
            out += char(c);
        else
            appendEscaped(out, c);
    }
    return out;
}

// The values are encoded in place, so the parameters keep the encoded values afterwards; names are
// written as they stand, and an empty value gives "name=".
std::string encodeFormBody(FormParams& params)
{
    std::string body;
    for (size_t i = 0; i < params.size(); ++i) {
        FormParam& p = params[i];
        if (!p.value.empty()) p.value = formEncode(p.value);
        if (i > 0) body += '&';
        body += p.name;
        body += '=';
        body += p.value;
    }
    return body;
}

// Stops at the first NUL byte; letters, digits and the kept marks stay, a blank becomes "+": "a
// b/" gives "a+b%2F".
std::string urlEncodeForPage(std::string_view bytes)
{
    static const std::string_view kKept = "!$'()*-._@";
    std::string out;
    out.reserve(bytes.size() * 3);
    for (char ch : bytes) {
        const auto c = static_cast<unsigned char>(ch);
        if (c == 0) break;
        if (isAlnum(c) || kKept.find(char(c)) != std::string_view::npos)
            out += char(c);
        else if (c == ' ')
            out += '+';
        else
            appendEscaped(out, c);
    }
    return out;
}

bool isValidUtf8(std::string_view s)
{
    size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        size_t n = 0;
        unsigned int cp = 0;
        if (c < 0x80) {
            ++i;
            continue;
        } else if (c >= 0xC2 && c <= 0xDF) {
            n = 1;
            cp = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            n = 2;
            cp = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            n = 3;
            cp = c & 0x07;
        } else {
            return false;
        }
        // The whole sequence must fit: its last continuation byte is at i + n.
        if (i + n >= s.size()) return false;
        for (size_t k = 1; k <= n; ++k) {
            const auto t = static_cast<unsigned char>(s[i + k]);
            if ((t & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (t & 0x3F);
        }
        // Rejects overlong three- and four-byte forms, code points above 0x10FFFF and surrogates;
        // two-byte overlongs are excluded by the 0xC2 lower bound.
        if ((n == 2 && cp < 0x800) || (n == 3 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += n + 1;
    }
    return true;
}

std::string pageValue(std::string_view utf8)
{
    // Invalid UTF-8 gives an empty value; valid text goes through the host code page and back
    // before it is encoded for the page.
    if (!isValidUtf8(utf8)) return {};
    return urlEncodeForPage(platform::hostToUtf8(platform::utf8ToHost(utf8)));
}

// Leading blanks and one sign are allowed; an empty number, any other character (trailing blanks
// included) or a value over 0x7FFFFFFF gives 8000. " 8080" gives 8080, "80x" gives 8000, and "-5"
// gives -5.
int portFromText(const std::string& text)
{
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    if (i >= text.size()) return 8000;
    long long v = 0;
    for (; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') return 8000;
        v = v * 10 + (text[i] - '0');
        if (v > 0x7FFFFFFF) return 8000;
    }
    return int(negative ? -v : v);
}

// One request from its arrival to the answer.
struct Forwarder::Exchange {
    QHttpServerResponder responder;
    // Becomes null when the socket is destroyed; respond() checks it.
    QPointer<QTcpSocket> socket;
    FormParams params;
    // Copied when the request arrives, so a later change of setting does not reach it.
    std::string receiveScript;
    // Null until the post is sent, and null again once finish() has taken it.
    QNetworkReply* reply = nullptr;
};

// The HTTP server: every request of every method and path reaches the forwarder, on the main thread.
class ForwarderHttpServer : public QAbstractHttpServer {
public:
    ForwarderHttpServer(Forwarder& forwarder, QObject* parent) : QAbstractHttpServer(parent), forwarder_(forwarder) {}

protected:
    // Any Content-Type header naming a form marks a form POST. Otherwise the query is taken fully
    // encoded, so its escapes are left for decodeFormParams. Failures are logged, and true is
    // returned in every case, so no other handling follows.
    bool handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) override
    {
        try {
            FormParams params;
            bool formPost = false;
            if (request.method() == QHttpServerRequest::Method::Post) {
                for (const auto& [name, value] : request.headers()) {
                    if (name.compare("content-type", Qt::CaseInsensitive) == 0 &&
                        value.trimmed().toLower().startsWith("application/x-www-form-urlencoded"))
                        formPost = true;
                }
            }
            if (formPost) {
                const QByteArray body = request.body();
                params = decodeFormParams(std::string_view(body.constData(), size_t(body.size())));
            } else {
                const QByteArray query = request.url().query(QUrl::FullyEncoded).toLatin1();
                params = decodeFormParams(std::string_view(query.constData(), size_t(query.size())));
            }
            auto exchange = std::unique_ptr<Forwarder::Exchange>(
                new Forwarder::Exchange{makeResponder(request, socket), socket, std::move(params), {}, nullptr});
            forwarder_.handle(std::move(exchange));
        } catch (const std::exception& e) {
            platform::logLine("forwarder", e.what());
        } catch (...) {
            platform::logLine("forwarder", "unknown failure while handling a request");
        }
        return true;
    }

    // Never reached, because handleRequest returns true for every request.
    void missingHandler(const QHttpServerRequest&, QTcpSocket*) override {}

private:
    Forwarder& forwarder_;
};

Forwarder::Forwarder(PageScripts& scripts, QWidget* boxParent, QObject* parent)
    : QObject(parent), scripts_(scripts), boxParent_(boxParent)
{
    client_ = new QNetworkAccessManager(this);
    client_->setProxy(QNetworkProxy::NoProxy);
    client_->setCookieJar(new NoCookies(client_));
}

Forwarder::~Forwarder()
{
    // Posts still under way end here without touching the page (the window is going).
    for (auto& ex : pending_) {
        // Disconnected before abort so that finish() does not run for a reply while the forwarder
        // is being destroyed.
        if (ex->reply) {
            ex->reply->disconnect(this);
            ex->reply->abort();
            ex->reply->deleteLater();
        }
    }
    // Exchanges still pending are destroyed without an answer.
    pending_.clear();
    stop();
}

void Forwarder::stop()
{
    // The QTcpServer is the server's child, so deleting the server stops listening too.
    delete server_;
    server_ = nullptr;
}

bool Forwarder::isListening() const { return server_ && !server_->servers().isEmpty(); }

int Forwarder::port() const
{
    if (!isListening()) return 0;
    // The port actually bound, which with port 0 is the one the system chose.
    return server_->servers().first()->serverPort();
}

bool Forwarder::restart(int port)
{
    // Stopped first, so a failed restart leaves nothing listening.
    stop();
    if (port < 0 || port > 65535) {
        platform::logLine("forwarder", "port out of range: " + std::to_string(port));
        return false;
    }
    // Made without a parent so that it can be deleted on failure; it becomes the server's child
    // once listening.
    auto* tcp = new QTcpServer();
    if (!tcp->listen(listenAddress, quint16(port))) {
        platform::logLine("forwarder", "cannot listen on port " + std::to_string(port) + ": " +
                                           tcp->errorString().toStdString());
        delete tcp;
        return false;
    }
    server_ = new ForwarderHttpServer(*this, this);
    tcp->setParent(server_);
    server_->bind(tcp);
    return true;
}

void Forwarder::handle(std::unique_ptr<Exchange> exchange)
{
    // The settings as they stand when the request arrives.
    setCmdType(exchange->params, serverCmdType);
    const FormParam* body = findParam(exchange->params, "body");
    if (!body || body->value.empty()) {
        // Answered at once with fixed text and never posted; the exchange is destroyed on return.
        respond(exchange.get(), QByteArray("缺少body"));
        return;
    }
    exchange->receiveScript = serverReceiveScript;
    const std::string form = encodeFormBody(exchange->params);

    // apiUrl goes through the host code page conversion and is parsed in tolerant mode.
    const QUrl url(platform::fromHost(apiUrl), QUrl::TolerantMode);
    Exchange* ex = exchange.get();
    // From here on pending_ owns the exchange; ex stays valid until finish() erases it.
    pending_.push_back(std::move(exchange));
    if (apiUrl.empty() || !url.isValid() || url.host().isEmpty() ||
        (url.scheme() != QLatin1String("http") && url.scheme() != QLatin1String("https"))) {
        if (!apiUrl.empty()) platform::logLine("forwarder", "not an HTTP address: " + apiUrl);
        // Without a usable address, finish() runs with no reply: the answer is empty and the
        // script still runs with an empty [return].
        finish(ex, nullptr);
        return;
    }
    QNetworkRequest request(url);
    // Redirects are not followed, so a 3xx counts as a failure in finish(); HTTP/2 is turned off.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("application/x-www-form-urlencoded"));
    // A fixed User-Agent and Accept are sent with every post.
    request.setHeader(QNetworkRequest::UserAgentHeader, QByteArray("Mozilla/3.0 (compatible; Indy Library)"));
    request.setRawHeader("Accept", "text/html, */*");
    QNetworkReply* reply = client_->post(request, QByteArray(form.data(), qsizetype(form.size())));
    ex->reply = reply;
    // ex is captured as a raw pointer; every path that destroys the exchange first disconnects or
    // finishes this reply.
    connect(reply, &QNetworkReply::finished, this, [this, ex, reply] { finish(ex, reply); });
}

void Forwarder::finish(Exchange* ex, QNetworkReply* reply)
{
    QByteArray answer;
    if (reply) {
        reply->disconnect(this);
        // The status is 0 when the reply carries none, as after a network error.
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (reply->error() == QNetworkReply::NoError && status >= 200 && status <= 299)
            answer = reply->readAll();
        else
            platform::logLine("forwarder", "post failed: " + reply->errorString().toStdString() + " (status " +
                                               std::to_string(status) + ")");
        // Deleted later because finish() runs inside the reply's finished signal.
        reply->deleteLater();
        ex->reply = nullptr;
    }

    const FormParam* body = findParam(ex->params, "body");
    // Copied, because the parameters go away with the exchange; the value is in its form-encoded
    // form by now.
    const std::string formBody = body ? body->value : std::string();
    try {
        // pageValue escapes "[" and "]", so a reply cannot bring in a "[val]" for the second
        // replacement.
        std::string script = hostReplaceAll(ex->receiveScript, "[return]",
                                            pageValue(std::string_view(answer.constData(), size_t(answer.size()))));
        script = hostReplaceAll(script, "[val]", pageValue(formBody));
        if (!ex->receiveScript.empty()) scripts_.execJs(script);
    } catch (const std::exception& e) {
        platform::logLine("forwarder", e.what());
        // A failure in the replacements or the script shows a box with the body value.
        platform::showMessageBox(QStringLiteral("数据异常，请检查数据内容") + platform::fromHost(formBody),
                                 QStringLiteral("系统提示"), platform::BoxIcon::Information, platform::BoxButtons::Ok,
                                 boxParent_);
    }
    // The caller is answered even when the script failed.
    respond(ex, answer);

    // Erasing destroys the exchange, so ex must not be used after this.
    auto it = std::find_if(pending_.begin(), pending_.end(), [ex](const auto& p) { return p.get() == ex; });
    if (it != pending_.end()) pending_.erase(it);
}

void Forwarder::respond(Exchange* ex, const QByteArray& body)
{
    // A caller that went away (or a server that was stopped meanwhile) gets nothing.
    if (!ex->socket || ex->socket->state() != QAbstractSocket::ConnectedState) return;
    // The same body and content type go to every caller, whatever the post's outcome.
    ex->responder.write(body, QByteArray("text/html"));
}

} // namespace poshost::host
