#pragma once
// The page-script runner: runs scripts in the frame the browser last reported, and hands texts of any
// length to the page through a page variable.
#include "host/page_scripts.h"

#include <QPointer>
#include <QUrl>
#include <functional>
#include <memory>

class QWebEnginePage;

namespace poshost::host {

class PageScriptRunner : public PageScripts {
public:
    explicit PageScriptRunner(QWebEnginePage* page);

    void execJs(const std::string& hostScript) override;
    void runJsWithValue(const QString& tmpl, const QString& placeholder, const QString& value,
                        const QString& name) override;

    // The browser reported an address change of a frame: the main frame (isMainFrame), or the sub-frame
    // whose document the frame-tracking script named `frameId`. The last report wins.
    void frameAddressChanged(const QUrl& url, bool isMainFrame, const QString& frameId = QString());
    // Follows a console message of the frame-tracking script; false when the message is none of its.
    bool takeFrameReport(const QString& message);
    // The script that has every sub-frame's document take an id and report it with each address change
    // of its own (a new document, a fragment, history.pushState and replaceState, history steps).
    static QString frameTrackingScript();
    bool hasFrame() const { return hasFrame_; }
    bool currentIsMainFrame() const { return currentIsMain_; }
    QUrl currentFrameUrl() const { return currentUrl_; }

    // Runs a UTF-16 script in the current frame.
    void execJsWide(const QString& script);

    void whenQueuedAtMost(size_t limit, std::function<void()> fn) override;
    // Scripts handed to the browser and not yet known to have run (known at most kProbeEvery scripts late).
    size_t queuedScripts() const;
    static constexpr size_t kProbeEvery = 32;

    static constexpr int kPieceSize = 10240;

    // Sees every statement handed to the browser (tests and benchmarks count them).
    std::function<void(const QString&)> statementObserver;

private:
    struct Backlog;
    void hand(const QString& script);
    void probe();

    QPointer<QWebEnginePage> page_;
    std::shared_ptr<Backlog> backlog_;
    bool hasFrame_ = false;
    bool currentIsMain_ = true;
    QUrl currentUrl_;
    QString currentFrameId_;
    unsigned transferSerial_ = 0;
};

} // namespace poshost::host
