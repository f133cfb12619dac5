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
#include <QNetworkAccessManager>
#include <QNetworkProxyFactory>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>

namespace poshost::host {

namespace {

// The system's preconfigured proxy settings, for this client only.
class SystemProxies : public QNetworkProxyFactory {
public:
    QList<QNetworkProxy> queryProxy(const QNetworkProxyQuery& query) override
    {
        return QNetworkProxyFactory::systemProxyForQuery(query);
    }
};

} // namespace

bool tokenReplyAccepted(std::string_view utf8Body)
{
    const std::string host = platform::utf8ToHost(utf8Body);
    return getMessageValue(host, "code") == "1";
}

std::string httpGetText(const QString& address)
{
    const QUrl url(address, QUrl::TolerantMode);
    if (address.isEmpty() || !url.isValid() || url.host().isEmpty() ||
        (url.scheme() != QLatin1String("http") && url.scheme() != QLatin1String("https")))
        return {};
    QNetworkAccessManager client;
    client.setProxyFactory(new SystemProxies);
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setHeader(QNetworkRequest::UserAgentHeader, QByteArray());
    QNetworkReply* reply = client.get(request);
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    if (!reply->isFinished()) loop.exec();
    // The status is not looked at: an error page's body counts like any other. A failure to reach the
    // service gives nothing.
    std::string body;
    const bool reached = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid();
    if (reached) {
        const QByteArray bytes = reply->readAll();
        body.assign(bytes.constData(), size_t(bytes.size()));
        if (const size_t nul = body.find('\0'); nul != std::string::npos) body.resize(nul);
    } else {
        // The address carries the token: only the error is logged.
        platform::logLine("token check", "service not reachable (network error " + std::to_string(int(reply->error())) + ")");
    }
    delete reply;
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
