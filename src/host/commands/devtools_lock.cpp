#include "host/commands/devtools_lock.h"

#include "host/command_set.h"
#include "host/console_request.h"
#include "host/main_window.h"
#include "platform/codepage.h"
#include "platform/endpoints.h"
#include "platform/log.h"
#include "platform/message_box.h"

#include <QAction>
#include <QEventLoop>
#include <QInputDialog>
#include <QLineEdit>
#include <QNetworkProxy>
#include <QSslSocket>
#include <QTcpSocket>
#include <QUrl>

#include <memory>

namespace poshost::host {

namespace {

constexpr int kMaxRedirects = 50;

struct GetReply {
    bool reached = false; // a status line came back
    int status = 0;
    QByteArray location;  // of a redirect
    QByteArray body;
};

// Decodes a chunked body; false while it is not complete.
bool decodeChunked(const QByteArray& data, qsizetype from, QByteArray& body)
{
    body.clear();
    qsizetype pos = from;
    for (;;) {
        const qsizetype lineEnd = data.indexOf("\r\n", pos);
        if (lineEnd < 0) return false;
        QByteArray sizeText = data.mid(pos, lineEnd - pos);
        if (const qsizetype semi = sizeText.indexOf(';'); semi >= 0) sizeText.truncate(semi);
        bool ok = false;
        const qlonglong size = sizeText.trimmed().toLongLong(&ok, 16);
        if (!ok || size < 0) return false;
        pos = lineEnd + 2;
        if (size == 0) return data.indexOf("\r\n\r\n", lineEnd) >= 0; // the last chunk, trailers, empty line
        if (data.size() < pos + size + 2) return false;
        body += data.mid(pos, size);
        pos += size + 2;
    }
}

// Reads the status, the headers and the body from what arrived; true once the reply is complete
// (or the connection has closed, when what arrived is taken as it is).
bool parseReply(const QByteArray& data, bool closed, GetReply& out)
{
    const qsizetype headEnd = data.indexOf("\r\n\r\n");
    if (headEnd < 0) return closed;
    const QList<QByteArray> lines = data.left(headEnd).split('\n');
    const QList<QByteArray> statusLine = lines.value(0).trimmed().split(' ');
    if (!statusLine.value(0).startsWith("HTTP/")) return true;
    out.reached = true;
    out.status = statusLine.value(1).toInt();
    qlonglong length = -1;
    bool chunked = false;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines[i].indexOf(':');
        if (colon <= 0) continue;
        const QByteArray name = lines[i].left(colon).trimmed().toLower();
        const QByteArray value = lines[i].mid(colon + 1).trimmed();
        if (name == "content-length") length = value.toLongLong();
        else if (name == "transfer-encoding") chunked = value.toLower().contains("chunked");
        else if (name == "location") out.location = value;
    }
    const qsizetype bodyStart = headEnd + 4;
    if (chunked) return decodeChunked(data, bodyStart, out.body) || closed;
    if (length >= 0) {
        out.body = data.mid(bodyStart, qsizetype(length));
        return out.body.size() >= length || closed;
    }
    out.body = data.mid(bodyStart);
    return closed;
}

// One GET on a connection of its own. QNetworkAccessManager puts a User-Agent of its own on every
// request, also for an empty one, so the request is written here: the request line, Host and
// "Connection: close", nothing else. The system proxy settings are used.
GetReply getOnce(const QUrl& url)
{
    GetReply out;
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

    std::unique_ptr<QTcpSocket> socket = tls ? std::make_unique<QSslSocket>() : std::make_unique<QTcpSocket>();
    if (!tls && proxy.type() == QNetworkProxy::HttpProxy) {
        // A plain request through an HTTP proxy names the whole address.
        socket->setProxy(QNetworkProxy::NoProxy);
        target = "http://" + host + target;
        socket->connectToHost(proxy.hostName(), proxy.port());
    } else {
        socket->setProxy(proxy);
        if (tls) static_cast<QSslSocket*>(socket.get())->connectToHostEncrypted(url.host(), port);
        else socket->connectToHost(url.host(), port);
    }

    QByteArray received;
    bool done = false;
    QEventLoop loop;
    const auto finish = [&] {
        done = true;
        loop.quit();
    };
    const auto readMore = [&] {
        received += socket->readAll();
        if (parseReply(received, false, out)) finish();
    };
    const auto sendRequest = [&] {
        socket->write("GET " + target + " HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\n\r\n");
    };
    if (tls) QObject::connect(static_cast<QSslSocket*>(socket.get()), &QSslSocket::encrypted, &loop, sendRequest);
    else QObject::connect(socket.get(), &QTcpSocket::connected, &loop, sendRequest);
    QObject::connect(socket.get(), &QTcpSocket::readyRead, &loop, readMore);
    QObject::connect(socket.get(), &QTcpSocket::disconnected, &loop, finish);
    QObject::connect(socket.get(), &QTcpSocket::errorOccurred, &loop, finish);
    if (!done) loop.exec();
    received += socket->readAll();
    out = GetReply();
    parseReply(received, true, out);
    if (!out.reached)
        platform::logLine("token check", "service not reachable (" + socket->errorString().toStdString() + ")");
    return out;
}

} // namespace

bool tokenReplyAccepted(std::string_view utf8Body)
{
    const std::string host = platform::utf8ToHost(utf8Body);
    return getMessageValue(host, "code") == "1";
}

std::string httpGetText(const QString& address)
{
    QUrl url(address, QUrl::TolerantMode);
    if (address.isEmpty() || !url.isValid() || url.host().isEmpty() ||
        (url.scheme() != QLatin1String("http") && url.scheme() != QLatin1String("https")))
        return {};
    // Redirects are followed, as long as they do not lead from https to http. The status is not looked
    // at: an error page's body counts like any other. A failure to reach the service gives nothing.
    GetReply reply = getOnce(url);
    for (int hops = 0; reply.reached && reply.status >= 300 && reply.status < 400 && !reply.location.isEmpty() &&
                       hops < kMaxRedirects;
         ++hops) {
        const QUrl next = url.resolved(QUrl::fromEncoded(reply.location, QUrl::TolerantMode));
        if (!next.isValid() || next.host().isEmpty() ||
            (next.scheme() != QLatin1String("http") && next.scheme() != QLatin1String("https")) ||
            (url.scheme() == QLatin1String("https") && next.scheme() == QLatin1String("http")))
            break;
        url = next;
        reply = getOnce(url);
    }
    if (!reply.reached) return {};
    std::string body(reply.body.constData(), size_t(reply.body.size()));
    if (const size_t nul = body.find('\0'); nul != std::string::npos) body.resize(nul);
    return body;
}

DevtoolsLock::DevtoolsLock(MainWindow& window) : QObject(&window), window_(&window)
{
    action_ = new QAction(QStringLiteral("Console"), &window);
    action_->setObjectName(QStringLiteral("Action43"));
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

    const std::string base = platform::endpointUrl(window_->posIni(), platform::Endpoint::TokenCheck);
    std::string reply;
    if (!base.empty()) reply = httpGetText(platform::fromHost(base) + *token);
    if (!window_) return;
    if (tokenReplyAccepted(reply)) {
        window_->showDevTools();
        return;
    }
    platform::showMessageBox(QStringLiteral("无效Token"), QStringLiteral("系统提示"), platform::BoxIcon::Information,
                             platform::BoxButtons::Ok, window_);
}

void installDevtoolsLock(MainWindow& window)
{
    auto* lock = new DevtoolsLock(window);
    lock->setObjectName(QStringLiteral("devtoolsLock"));
}

} // namespace poshost::host
