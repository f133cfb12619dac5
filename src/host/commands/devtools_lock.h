#pragma once
// The developer-tools lock: Ctrl+Shift+F12 asks for a token, the vendor's token-check service decides,
// and only an accepted token opens the browser's developer tools. Nothing about the token is kept.
#include <QObject>
#include <QPointer>
#include <QWidget>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

class QAction;

namespace poshost::platform {
class IniFile;
}

namespace poshost::host {

class DevToolsHost;

// True when the reply body (UTF-8) passes the check: the first "code=" anywhere in it is followed by
// exactly "1" and CR LF.
bool tokenReplyAccepted(std::string_view utf8Body);
// The token check gives up on a service that sends nothing for this long (connecting included), and on
// a reply larger than this (head included): the answer is a short text.
inline constexpr int kTokenCheckStallMs = 15 * 1000;
inline constexpr qint64 kTokenReplyMaxBytes = 1024 * 1024;

// The reply body of a GET (system proxy settings, no agent name; redirects followed, each reply within
// the bounds), up to its first NUL byte, whatever the status; empty when the request fails, stalls for
// `stallMs` or outgrows `maxReplyBytes`. Waits with the window live.
std::string httpGetText(const QString& url, int stallMs = kTokenCheckStallMs,
                        qint64 maxReplyBytes = kTokenReplyMaxBytes);
std::string httpGetText(QUrl url, int stallMs = kTokenCheckStallMs, qint64 maxReplyBytes = kTokenReplyMaxBytes);
// The token check's address (host code page): the service's address ending in "token=", then the typed
// token's code-page bytes with "%", "#", "+", blanks and the bytes no query carries as they are escaped.
std::string tokenCheckAddress(const std::string& hostBase, const QString& token);

class DevtoolsLock : public QObject {
    Q_OBJECT
public:
    // The shortcut is an action of `window`; `devTools` opens the tools; "pos.ini" names the check's host.
    DevtoolsLock(QWidget& window, DevToolsHost& devTools, const platform::IniFile* posIni);

    QAction* action() const { return action_; }
    // The handler of Ctrl+Shift+F12.
    void execute();

    // Asks for the token; nullopt or an empty text when cancelled. Tests replace it.
    std::function<std::optional<QString>()> askToken;

private:
    QPointer<QWidget> window_; // the token prompt and the check can outlast the window
    DevToolsHost& devTools_;
    const platform::IniFile* posIni_;
    QAction* action_ = nullptr;
    bool running_ = false;
};

} // namespace poshost::host
