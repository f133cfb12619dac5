#pragma once
// Our browser page: hands console messages, dialogs and frame navigations to the host.
#include <QWebEnginePage>
#include <functional>

namespace poshost::host {

class HostPage : public QWebEnginePage {
    Q_OBJECT
public:
    using QWebEnginePage::QWebEnginePage;

    // message, source URL of the script that logged it
    std::function<void(const QString&, const QString&)> onConsoleMessage;
    // dialog text, security origin of the frame that opened it
    std::function<void(const QString&, const QUrl&)> onDialog;
    // a sub-frame navigates to an address
    std::function<void(const QUrl&)> onSubFrameNavigation;

protected:
    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString& message, int lineNumber,
                                  const QString& sourceID) override;
    void javaScriptAlert(const QUrl& securityOrigin, const QString& msg) override;
    bool javaScriptConfirm(const QUrl& securityOrigin, const QString& msg) override;
    bool javaScriptPrompt(const QUrl& securityOrigin, const QString& msg, const QString& defaultValue,
                          QString* result) override;
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override;
};

} // namespace poshost::host
