#pragma once
// The developer-tools lock: Ctrl+Shift+F12 asks for a token, the vendor's token-check service decides,
// and only an accepted token opens the browser's developer tools. Nothing about the token is kept.
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

class QAction;

namespace poshost::host {

class MainWindow;

// True when the reply body (UTF-8) passes the check: the first "code=" anywhere in it is followed by
// exactly "1" and CR LF.
bool tokenReplyAccepted(std::string_view utf8Body);
// The reply body of a GET (system proxy settings, no agent name; redirects followed), up to its first
// NUL byte, whatever the status; empty when the request fails. Waits with the window live.
std::string httpGetText(const QString& url);

class DevtoolsLock : public QObject {
    Q_OBJECT
public:
    explicit DevtoolsLock(MainWindow& window);

    QAction* action() const { return action_; }
    // The handler of Ctrl+Shift+F12.
    void execute();

    // Asks for the token; nullopt or an empty text when cancelled. Tests replace it.
    std::function<std::optional<QString>()> askToken;

private:
    QPointer<MainWindow> window_;
    QAction* action_ = nullptr;
    bool running_ = false;
};

} // namespace poshost::host
