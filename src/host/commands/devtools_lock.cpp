#include "host/commands/devtools_lock.h"

#include "boxes/message_box.h"
#include "host/console_request.h"
#include "host/window_parts.h"
#include "platform/codepage.h"
#include "platform/endpoints.h"
#include "platform/host_text.h"
#include "platform/log.h"
#include "platform/raw_http.h"

#include <QAction>
#include <QInputDialog>
#include <QLineEdit>
#include <QNetworkProxy>
#include <QUrl>

namespace poshost::host {

namespace {

constexpr int kMaxRedirects = 50;

// One GET on a connection of its own. QNetworkAccessManager puts a User-Agent of its own on every
// request, also for an empty one, so the request is written here: the request line, Host and
// "Connection: close", nothing else. The system proxy settings are used.
platform::RawHttpReply getOnce(const QUrl& url, int stallMs, qint64 maxReplyBytes)
{
    const bool tls = url.scheme() == QLatin1String("https");
    const quint16 port = quint16(url.port(tls ? 443 : 80));
    const QList<QNetworkProxy> proxies = QNetworkProxyFactory::systemProxyForQuery(QNetworkProxyQuery(url));
    const QNetworkProxy proxy = proxies.isEmpty() ? QNetworkProxy(QNetworkProxy::NoProxy) : proxies.first();

    QByteArray target = url.path(QUrl::FullyEncoded).toLatin1();
    if (target.isEmpty()) target = "/";
    if (url.hasQuery()) target += '?' + url.query(QUrl::FullyEncoded).toLatin1();
    QByteArray host = url.host(QUrl::FullyEncoded).toLatin1();
    if (host.contains(':')) host = '[' + host + ']';
    if (url.port() >= 0) host += ':' + QByteArray::number(url.port());

    const bool viaHttpProxy = !tls && proxy.type() == QNetworkProxy::HttpProxy;
    // A plain request through an HTTP proxy names the whole address.
    if (viaHttpProxy) target = "http://" + host + target;
    const QByteArray request = "GET " + target + " HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\n\r\n";
    const platform::RawHttpExchange exchange =
        viaHttpProxy ? platform::exchangeRawHttp(proxy.hostName(), proxy.port(), false, request, stallMs,
                                                 QNetworkProxy(QNetworkProxy::NoProxy), maxReplyBytes)
                     : platform::exchangeRawHttp(url.host(), port, tls, request, stallMs, proxy, maxReplyBytes);
    if (exchange.stalled || exchange.tooLarge) {
        platform::logLine("token check", exchange.stalled
                                             ? "no data for " + std::to_string(stallMs) + " ms"
                                             : "reply larger than " + std::to_string(maxReplyBytes) + " bytes");
        return {}; // what came is not the service's answer
    }
    if (!exchange.reply.headRead) {
        const QString why = exchange.error.isEmpty() ? QStringLiteral("no HTTP reply") : exchange.error;
        platform::logLine("token check", "service not reachable (" + why.toStdString() + ")");
    }
    return exchange.reply;
}

} // namespace

bool tokenReplyAccepted(std::string_view utf8Body)
{
    const std::string host = platform::utf8ToHost(utf8Body);
    return getMessageValue(host, "code") == "1";
}

std::string tokenCheckAddress(const std::string& hostBase, const QString& token)
{
    // The marks a query carries as they are stay as typed ("&" and "=" among them, as the service has
    // always received them); "%", "#", "+", blanks and the rest are escaped, so nothing typed is cut off
    // or read as an escape.
    static constexpr std::string_view kKept = "-._~!$&'()*,;=:@/?";
    return hostBase + platform::percentEncode(platform::toHost(token), kKept, platform::Blank::Escape);
}

std::string httpGetText(const QString& address, int stallMs, qint64 maxReplyBytes)
{
    if (address.isEmpty()) return {};
    return httpGetText(QUrl(address, QUrl::TolerantMode), stallMs, maxReplyBytes);
}

std::string httpGetText(QUrl url, int stallMs, qint64 maxReplyBytes)
{
    if (!url.isValid() || url.host().isEmpty() ||
        (url.scheme() != QLatin1String("http") && url.scheme() != QLatin1String("https")))
        return {};
    // Redirects are followed, as long as they do not lead from https to http. The status is not looked
    // at: an error page's body counts like any other. A failure to reach the service gives nothing.
    platform::RawHttpReply reply = getOnce(url, stallMs, maxReplyBytes);
    for (int hops = 0; reply.headRead && reply.status >= 300 && reply.status < 400 &&
                       !reply.header("Location").isEmpty() && hops < kMaxRedirects;
         ++hops) {
        const QUrl next = url.resolved(QUrl::fromEncoded(reply.header("Location"), QUrl::TolerantMode));
        if (!next.isValid() || next.host().isEmpty() ||
            (next.scheme() != QLatin1String("http") && next.scheme() != QLatin1String("https")) ||
            (url.scheme() == QLatin1String("https") && next.scheme() == QLatin1String("http")))
            break;
        url = next;
        reply = getOnce(url, stallMs, maxReplyBytes);
    }
    if (!reply.headRead) return {};
    std::string body(reply.body.constData(), size_t(reply.body.size()));
    if (const size_t nul = body.find('\0'); nul != std::string::npos) body.resize(nul);
    return body;
}

DevtoolsLock::DevtoolsLock(QWidget& window, DevToolsHost& devTools, const platform::IniFile* posIni)
    : window_(&window), devTools_(devTools), posIni_(posIni)
{
    action_ = new QAction(QStringLiteral("Console"), &window);
    action_->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_F12));
    action_->setShortcutContext(Qt::WindowShortcut);
    action_->setEnabled(true);
    window.addAction(action_);
    connect(action_, &QAction::triggered, this, [this] {
        try {
            execute();
        } catch (const std::exception& e) {
            platform::logLine("developer tools", e.what());
        } catch (...) {
            platform::logLine("developer tools", "unknown failure");
        }
    });
    askToken = [this]() -> std::optional<QString> {
        bool ok = false;
        // The token is a secret: it is not shown while typed.
        QString text = QInputDialog::getText(window_, QStringLiteral("程序调试"),
                                             QStringLiteral("请输入Token") + QString(9, QLatin1Char(' ')),
                                             QLineEdit::Password, QString(), &ok);
        if (!ok) return std::nullopt;
        return text;
    };
}

void DevtoolsLock::execute()
{
    // One check at a time: the shortcut pressed again while a check waits does nothing.
    if (running_ || !window_) return;
    running_ = true;
    struct Reset {
        bool& flag;
        ~Reset() { flag = false; }
    } reset{running_};

    const std::optional<QString> token = askToken ? askToken() : std::nullopt;
    if (!token || token->isEmpty() || !window_) return;

    const std::string base = platform::endpointUrl(*posIni_, platform::Endpoint::TokenCheck);
    std::string reply;
    if (!base.empty()) reply = httpGetText(platform::hostAddressUrl(tokenCheckAddress(base, *token)));
    if (!window_) return;
    if (tokenReplyAccepted(reply)) {
        devTools_.showDevTools();
        return;
    }
    boxes::showMessageBox(QStringLiteral("无效Token"), QStringLiteral("系统提示"), boxes::BoxIcon::Information,
                          boxes::BoxButtons::Ok, window_);
}

} // namespace poshost::host
