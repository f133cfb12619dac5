#pragma once
// The page-script runner: runs scripts in the frame the browser last reported, and hands texts of any
// length to the page through a page variable.
#include "host/page_scripts.h"

#include <QPointer>
#include <QUrl>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class QWebEnginePage;

namespace poshost::host {

// `s` as a double-quoted script string literal: backslash, double quote, CR and LF written \\ \" \r \n,
// the line and paragraph separators \u2028 and \u2029, every other unit as it is.
QString jsStringLiteral(const QString& s);

// Cuts a host code-page value into the pieces of a transfer: at most kMaxUnits UTF-16 units each, cut on
// character boundaries, escaped for a double-quoted JavaScript string in the code page and converted to
// UTF-16 once. The value is one text or consecutive parts (each ending on a character boundary); parts
// are released as they are used.
class HostValuePieces {
public:
    static constexpr size_t kMaxUnits = 10240;

    explicit HostValuePieces(std::string_view value) : single_(value) {}
    explicit HostValuePieces(std::vector<std::string>&& parts) : parts_(std::move(parts)), useParts_(true) {}

    bool empty();
    // Appends the next escaped piece to `out`; false when the value is used up.
    bool next(QString& out);

private:
    std::string_view rest();
    void consume(size_t bytes);

    std::string_view single_;
    std::vector<std::string> parts_;
    bool useParts_ = false;
    size_t nextPart_ = 0;
    size_t partOffset_ = 0;
    std::string window_; // the unread text of the parts, a few pieces at a time
    size_t windowPos_ = 0;
    std::string escaped_;
};

class PageScriptRunner : public PageScripts {
public:
    explicit PageScriptRunner(QWebEnginePage* page);

    void execJs(const std::string& hostScript) override;
    void runJsWithValue(const QString& tmpl, const QString& placeholder, const QString& value,
                        const QString& name) override;
    void runJsWithValueHost(const std::string& tmpl, const std::string& placeholder, const std::string& value,
                            const std::string& name) override;
    void runJsWithValueParts(const std::string& tmpl, const std::string& placeholder,
                             std::vector<std::string>&& valueParts, const std::string& name) override;

    // The browser reported an address change of a frame: the main frame (isMainFrame), or the sub-frame
    // whose document the frame-tracking script named `frameId` and whose origin (as its location tells it)
    // is `origin`. The last report wins.
    void frameAddressChanged(const QUrl& url, bool isMainFrame, const QString& frameId = QString(),
                             const QString& origin = QString());
    // Follows a console message of the frame-tracking script; false when the message is none of its.
    // A report of a sub-frame whose origin the origin check refuses moves nothing.
    bool takeFrameReport(const QString& message);
    // The origins whose sub-frames may become the current frame (unset: every origin).
    void setFrameOriginCheck(std::function<bool(const QUrl&)> isTrusted)
    {
        isTrustedFrameOrigin_ = std::move(isTrusted);
    }
    // The script that has every sub-frame's document take an id and report it, with its origin, at each
    // address change of its own (a new document, a fragment, history.pushState and replaceState, history
    // steps).
    static QString frameTrackingScript();
    bool hasFrame() const { return hasFrame_; }
    bool currentIsMainFrame() const { return currentIsMain_; }
    QUrl currentFrameUrl() const { return currentUrl_; }

    // Runs a UTF-16 script in the current frame.
    void execJsWide(const QString& script);
    // The statement that runs `script` in the current frame, as it is handed to the browser.
    QString statementFor(const QString& script) const;
    void callPageFunction(const std::string& function, std::initializer_list<std::string_view> hostArgs) override;
    // The statement that calls a page function, as callPageFunction hands it to the browser.
    QString callStatementFor(const std::string& function, std::initializer_list<std::string_view> hostArgs) const;

    void whenQueuedAtMost(size_t limit, std::function<void()> fn) override;
    // Scripts handed to the browser and not yet known to have run (known at most kProbeEvery scripts late).
    size_t queuedScripts() const;
    static constexpr size_t kProbeEvery = 32;

    static constexpr int kPieceSize = static_cast<int>(HostValuePieces::kMaxUnits);
    // Scripts longer than this (bytes in the host code page) are handed to the page in pieces.
    static constexpr size_t kLongScriptBytes = 1 << 20;

    // Sees every statement handed to the browser as the page runs it, a piece of a transfer as the
    // `name+="..."` statement it amounts to (tests and benchmarks count them).
    std::function<void(const QString&)> statementObserver;

private:
    struct Backlog;
    void hand(const QString& script);
    void probe();
    // The current frame as the statements' first argument: null for the main frame, else its id and origin.
    QString frameArgument() const;
    void transfer(const QString& tmpl, const QString& placeholder, HostValuePieces& value, const QString& name);

    QPointer<QWebEnginePage> page_;
    std::shared_ptr<Backlog> backlog_;
    bool hasFrame_ = false;
    bool currentIsMain_ = true;
    QUrl currentUrl_;
    QString currentFrameId_;
    QString currentFrameOrigin_;
    std::function<bool(const QUrl&)> isTrustedFrameOrigin_;
    unsigned transferSerial_ = 0;
};

} // namespace poshost::host
