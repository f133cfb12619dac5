#pragma once
// Our browser page: hands console messages, dialogs and the frames' address reports to the host.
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
    // a console message of the host's own frame tracking: true when it was one (it then goes no further)
    std::function<bool(const QString&)> onFrameReport;
    // the page opens a window (window.open, a link with a target): the page shown in it, or null
    std::function<QWebEnginePage*(WebWindowType)> onNewWindow;

protected:
    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString& message, int lineNumber,
                                  const QString& sourceID) override;
    void javaScriptAlert(const QUrl& securityOrigin, const QString& msg) override;
    bool javaScriptConfirm(const QUrl& securityOrigin, const QString& msg) override;
    bool javaScriptPrompt(const QUrl& securityOrigin, const QString& msg, const QString& defaultValue,
                          QString* result) override;
    QWebEnginePage* createWindow(WebWindowType type) override;
};

} // namespace poshost::host
