#include "host/script_runner.h"

#include "platform/codepage.h"

#include <QCoreApplication>
#include <QWebEnginePage>
#include <QWebEngineScript>

#include <vector>

namespace poshost::host {

using platform::fromHost;
using platform::toHost;

// Scripts run in the page in the order they were handed over, so the answer to a small probe script
// tells that every script before it has run. The answers of a renderer that ended never come: a new load
// counts everything handed over so far as run.
struct PageScriptRunner::Backlog {
    quint64 handed = 0;   // scripts handed to the browser
    quint64 ran = 0;      // of those, the ones known to have run
    quint64 probedAt = 0; // handed when the last probe went out
    unsigned epoch = 0;   // probes of an earlier epoch are ignored
    std::vector<std::pair<size_t, std::function<void()>>> waiters;

    void release()
    {
        // A waiter may hand over scripts and add waiters itself: take the ready ones out first.
        std::vector<std::function<void()>> ready;
        for (auto it = waiters.begin(); it != waiters.end();) {
            if (handed - ran <= it->first) {
                ready.push_back(std::move(it->second));
                it = waiters.erase(it);
            } else {
                ++it;
            }
        }
        for (auto& fn : ready) fn();
    }
    void forgetAll()
    {
        ++epoch;
        ran = probedAt = handed;
        release();
    }
};

PageScriptRunner::PageScriptRunner(QWebEnginePage* page) : page_(page), backlog_(std::make_shared<Backlog>())
{
    if (!page) return;
    std::weak_ptr<Backlog> backlog = backlog_;
    const auto forget = [backlog] {
        if (auto b = backlog.lock()) b->forgetAll();
    };
    QObject::connect(page, &QWebEnginePage::loadStarted, page, forget);
}

void PageScriptRunner::hand(const QString& script)
{
    page_->runJavaScript(script);
    ++backlog_->handed;
    if (backlog_->handed - backlog_->probedAt >= kProbeEvery) probe();
}

void PageScriptRunner::probe()
{
    Backlog& b = *backlog_;
    b.probedAt = b.handed;
    std::weak_ptr<Backlog> backlog = backlog_;
    const quint64 upTo = b.handed;
    const unsigned epoch = b.epoch;
    page_->runJavaScript(QStringLiteral("0"), QWebEngineScript::MainWorld, [backlog, upTo, epoch](const QVariant&) {
        auto b = backlog.lock();
        if (!b || b->epoch != epoch || upTo <= b->ran) return;
        b->ran = upTo;
        b->release();
    });
}

size_t PageScriptRunner::queuedScripts() const
{
    return size_t(backlog_->handed - backlog_->ran);
}

void PageScriptRunner::whenQueuedAtMost(size_t limit, std::function<void()> fn)
{
    Backlog& b = *backlog_;
    if (b.handed - b.ran <= limit || !page_) {
        fn();
        return;
    }
    b.waiters.emplace_back(limit, std::move(fn));
    if (b.probedAt != b.handed) probe();
}

void PageScriptRunner::frameAddressChanged(const QUrl& url, bool isMainFrame)
{
    hasFrame_ = true;
    currentIsMain_ = isMainFrame;
    currentUrl_ = url;
}

static QString jsStringLiteral(const QString& s)
{
    QString out;
    out.reserve(s.size() + 8);
    out += '"';
    for (QChar c : s) {
        switch (c.unicode()) {
        case '\\': out += QLatin1String("\\\\"); break;
        case '"': out += QLatin1String("\\\""); break;
        case '\r': out += QLatin1String("\\r"); break;
        case '\n': out += QLatin1String("\\n"); break;
        case 0x2028: out += QLatin1String("\\u2028"); break;
        case 0x2029: out += QLatin1String("\\u2029"); break;
        default: out += c;
        }
    }
    out += '"';
    return out;
}

void PageScriptRunner::execJsWide(const QString& script)
{
    if (!hasFrame_ || !page_) return;
    if (statementObserver) statementObserver(script);
    if (currentIsMain_) {
        hand(script);
        return;
    }
    // Qt exposes only the main frame. With web security off the main frame can reach every sub-frame's
    // window, so the script is evaluated there: the deepest-first walk finds the frame by its address.
    // When the frame is gone (it never loaded, or was removed) the script runs in the main frame.
    QString wrapper = QStringLiteral(
        "(function(u,c){function f(w){try{if(w.location.href===u)return w;}catch(e){}"
        "for(var i=0;i<w.frames.length;i++){var r=f(w.frames[i]);if(r)return r;}return null;}"
        "var t=null;for(var i=0;i<window.frames.length&&!t;i++)t=f(window.frames[i]);"
        "(t||window).eval(c);})(%1,%2);")
                          .arg(jsStringLiteral(currentUrl_.toString(QUrl::FullyEncoded)), jsStringLiteral(script));
    hand(wrapper);
}

void PageScriptRunner::execJs(const std::string& hostScript)
{
    if (!hasFrame_ || !page_) return;
    execJsWide(fromHost(hostScript));
}

void PageScriptRunner::runJsWithValue(const QString& tmpl, const QString& placeholder, const QString& value,
                                      const QString& name)
{
    const QString var = name.isEmpty() ? QStringLiteral("zq_temp_var") : name;
    execJsWide(QStringLiteral("var ") + var + QStringLiteral("=\"\";"));
    if (!value.isEmpty()) {
        // The pieces go to a variable of this transfer's own and are assigned to the named one at the
        // end, so a transfer that starts while this one lets events run cannot mix into it.
        const QString own = QStringLiteral("__poshost_fill_%1").arg(++transferSerial_);
        execJsWide(QStringLiteral("window.") + own + QStringLiteral("=\"\";"));
        for (qsizetype at = 0; at < value.size(); at += kPieceSize) {
            const std::string piece = escapeJsString(toHost(value.mid(at, kPieceSize)));
            QCoreApplication::processEvents();
            QString stmt;
            stmt.reserve(qsizetype(piece.size()) + own.size() + 8);
            stmt += own;
            stmt += QLatin1String("+=\"");
            stmt += fromHost(piece);
            stmt += QLatin1String("\";");
            execJsWide(stmt);
        }
        execJsWide(var + QLatin1Char('=') + own + QStringLiteral(";delete window.") + own + QLatin1Char(';'));
    }
    execJsWide(wideReplaceAll(tmpl, placeholder, var));
}

} // namespace poshost::host
