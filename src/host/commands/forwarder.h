#pragma once
// The local HTTP forwarder: callers on the till or the local network send a request with a "body"
// parameter; the host adds the page's operation type, posts all parameters as a form to the page's
// address, answers the caller with the reply and tells the page about the exchange.
#include <QHostAddress>
#include <QObject>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class QNetworkAccessManager;
class QNetworkReply;
class QString;

namespace poshost::host {

class JsonCommand;
class PageScripts;

// One request parameter, bytes as the caller sent them after "+" and percent escapes are resolved.
struct FormParam {
    std::string name;
    std::string value;
    bool operator==(const FormParam&) const = default;
};
using FormParams = std::vector<FormParam>;

// Decodes "a=1&b=x+y%21" into its parameters, in order. A part without "=" is a name with an empty
// value; empty parts are skipped.
FormParams decodeFormParams(std::string_view text);
// The first parameter of that name, compared without regard to ASCII case; null when there is none.
const FormParam* findParam(const FormParams& params, std::string_view name);
FormParam* findParam(FormParams& params, std::string_view name);
// Puts the operation type into "cmd_type": replaces the first one, or appends one; an empty type
// removes the first one instead.
void setCmdType(FormParams& params, const std::string& cmdType);
// Encodes every non-empty value in place (blank -> "+", A-Z a-z 0-9 stay, every other byte -> "%XX")
// and returns the form body "name=value&...".
std::string encodeFormBody(FormParams& params);
// The URL encoding of the page values, up to the first NUL byte: A-Z a-z 0-9 ! $ ' ( ) * - . _ @
// stay, blank -> "+", every other byte -> "%XX".
std::string urlEncodeForPage(std::string_view bytes);
// A UTF-8 text passed through the host code page and back (invalid UTF-8 gives an empty text,
// characters the code page lacks become "?"), then URL-encoded for the page.
std::string pageValue(std::string_view utf8);
// The page script of an exchange: every "[return]" of the template replaced by pageValue(reply), then every
// "[val]" of the result by `bodyValue` (host code page, as hostReplaceAll replaces).
std::string receiveScript(const std::string& tmpl, std::string_view reply, std::string_view bodyValue);
// The port of "启动服务器": a whole number as platform::parseIniInteger reads it, 8000 when empty or not
// a number.
int portFromText(const std::string& text);

class ForwarderHttpServer;
class ForwarderConnection;

// What "启动服务器" sets: where requests go and what the page hears of them. Host code page texts.
struct ForwardingRoute {
    std::string apiUrl;        // "回传URL": the address requests are posted to
    std::string receiveScript; // "接收事件": the page script run after each exchange
    std::string cmdType;       // "操作类型": the operation type put into every request
};

// What a forwarder is made with.
struct ForwarderSettings {
    // The route until the page starts the server with its own.
    ForwardingRoute route;
    // The address the server listens on: all local addresses unless a test narrows it.
    QHostAddress listenAddress = QHostAddress::Any;
    // Bounds for callers: a larger request line with headers, or body, is refused; a connection that
    // brings no complete request for that long is closed. A post under way is never cut.
    size_t requestLimit = 16 * 1024 * 1024;
    int idleLimitMs = 60 * 1000;
    // The caption of the start-failure box (the application title at the moment).
    std::function<QString()> applicationTitle;
};

class Forwarder : public QObject {
    Q_OBJECT
public:
    // `scripts` runs the page scripts; `boxParent` is the parent of the error boxes.
    Forwarder(PageScripts& scripts, QWidget* boxParent, ForwarderSettings settings, QObject* parent = nullptr);
    ~Forwarder() override;

    // The route as it stands; a request takes it as it arrives.
    const ForwardingRoute& route() const { return settings_.route; }
    void setRoute(ForwardingRoute route);

    // "启动服务器": "回传URL", "接收事件" and "操作类型" are taken, the server stops and starts again on
    // "端口"; a box captioned with the application title tells when it cannot listen.
    void startServerCommand(const JsonCommand& cmd);
    // Stops the server and starts it again on `port`; false (server off) when it cannot listen.
    bool restart(int port);
    void stop();
    bool isListening() const;
    int port() const;

    // One request from its arrival to the answer.
    struct Exchange {
        ForwarderConnection* connection = nullptr; // null once the caller has gone
        FormParams params;
        std::string receiveScript;
        QNetworkAccessManager* client = nullptr; // the post's own client, with its own connection
        QNetworkReply* reply = nullptr;
        QByteArray replyBody; // the reply's bytes so far, taken as they come
    };
    // Called by a caller's connection for every request (GET, POST, HEAD; any path).
    void handle(std::unique_ptr<Exchange> exchange);
    // The caller of a request under way has gone: its post is aborted.
    void abandon(Exchange* exchange);

private:
    void post(Exchange* exchange);
    void finish(Exchange* exchange, QNetworkReply* reply);
    void forget(Exchange* exchange);
    void respond(Exchange* exchange, const QByteArray& body);

    PageScripts& scripts_;
    QPointer<QWidget> boxParent_;
    ForwarderSettings settings_;
    ForwarderHttpServer* server_ = nullptr;
    std::vector<std::unique_ptr<Exchange>> pending_;
    bool closing_ = false;
};

} // namespace poshost::host
