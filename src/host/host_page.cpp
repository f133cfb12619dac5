/*
 * Hands the browser page's console messages, dialogs and window requests to the host's callbacks,
 * each call wrapped so that an exception is logged under a tag and never leaves the browser's
 * override. A console message goes first to the frame-report callback; only when that says false
 * is it logged by the base class and passed on.
 */
#include "host/host_page.h"

#include "platform/log.h"

#include <exception>

namespace poshost::host {

namespace {
// Runs `f` and logs any exception, standard or not, under `where`.
template <typename F>
void guarded(const char* where, F&& f)
{
    try {
        f();
    } catch (const std::exception& e) {
        platform::logLine(where, e.what());
    } catch (...) {
        platform::logLine(where, "unknown failure");
    }
}
} // namespace

void HostPage::javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString& message, int lineNumber,
                                        const QString& sourceID)
{
    bool frameReport = false;
    // If the frame-report callback throws, frameReport stays false and the message is treated as
    // an ordinary one.
    if (onFrameReport) guarded("frame", [&] { frameReport = onFrameReport(message); });
    if (frameReport) return;
    // The browser still logs the message as usual (the base class writes it to the JS console log).
    QWebEnginePage::javaScriptConsoleMessage(level, message, lineNumber, sourceID);
    if (onConsoleMessage) guarded("console", [&] { onConsoleMessage(message, sourceID); });
}

void HostPage::javaScriptAlert(const QUrl& securityOrigin, const QString& msg)
{
    if (onDialog) guarded("dialog", [&] { onDialog(msg, securityOrigin); });
}

bool HostPage::javaScriptConfirm(const QUrl& securityOrigin, const QString& msg)
{
    if (onDialog) guarded("dialog", [&] { onDialog(msg, securityOrigin); });
    // The page's confirm always sees a refusal, whatever the command did.
    return false;
}

bool HostPage::javaScriptPrompt(const QUrl& securityOrigin, const QString& msg, const QString&, QString*)
{
    if (onDialog) guarded("dialog", [&] { onDialog(msg, securityOrigin); });
    // Returning false leaves `result` untouched, so the page's prompt gets no answer.
    return false;
}

QWebEnginePage* HostPage::createWindow(WebWindowType type)
{
    // Stays null when no callback is set or it throws, which refuses the new window.
    QWebEnginePage* page = nullptr;
    if (onNewWindow) guarded("window", [&] { page = onNewWindow(type); });
    return page;
}

} // namespace poshost::host
