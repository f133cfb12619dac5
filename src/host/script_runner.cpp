#include "host/script_runner.h"

#include "base/ascii_scan.h"
#include "platform/codepage.h"
#include "platform/log.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineScript>

#include <algorithm>
#include <cstdint>
#include <cstring>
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
        const auto alive = backlog.lock();
        if (!alive || alive->epoch != epoch || upTo <= alive->ran) return;
        alive->ran = upTo;
        alive->release();
    });
}

size_t PageScriptRunner::queuedScripts() const { return size_t(backlog_->handed - backlog_->ran); }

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

namespace {

// What the frame-tracking script writes to the console before a frame's id and its address.
const QString kFrameReportMark = QStringLiteral("\u0001poshost-frame\u0001");

} // namespace

void PageScriptRunner::frameAddressChanged(const QUrl& url, bool isMainFrame, const QString& frameId,
                                           const QString& origin)
{
    hasFrame_ = true;
    currentIsMain_ = isMainFrame;
    currentUrl_ = url;
    currentFrameId_ = isMainFrame ? QString() : frameId;
    currentFrameOrigin_ = isMainFrame ? QString() : origin;
}

bool PageScriptRunner::takeFrameReport(const QString& message)
{
    if (!message.startsWith(kFrameReportMark)) return false;
    // id, origin and address, each after a \u0001.
    const QStringList parts = message.mid(kFrameReportMark.size()).split(QChar(1));
    if (parts.size() != 3) return true;
    const QString& origin = parts[1];
    // Any script can write such a report: the origin named here is checked again against the frame's own
    // when each statement looks the frame up.
    if (isTrustedFrameOrigin_ && !isTrustedFrameOrigin_(QUrl(origin))) {
        platform::logLine("frame", "address report of an untrusted origin ignored: " + origin.toStdString());
        return true;
    }
    frameAddressChanged(QUrl(parts[2]), false, parts[0], origin);
    return true;
}

QString PageScriptRunner::frameTrackingScript()
{
    // The main frame's address changes come from the browser itself. The empty document a frame has before
    // it loads anything (about:blank) is no address change. The id is kept under a registered symbol, which
    // the main frame can read in every sub-frame (web security is off).
    return QStringLiteral("(function(){if(window===window.top||location.href==='about:blank')return;"
                          "var k=Symbol.for('poshost.frame');if(window[k])return;"
                          "var id=Math.random().toString(36).slice(2)+Date.now().toString(36);"
                          "Object.defineProperty(window,k,{value:id});var log=console.log.bind(console);"
                          "function report(){log('%1'+id+'\\u0001'+location.origin+'\\u0001'+location.href);}"
                          "report();window.addEventListener('popstate',report,true);"
                          "['pushState','replaceState'].forEach(function(n){var f=History.prototype[n];"
                          "History.prototype[n]=function(){var r=f.apply(this,arguments);report();return r;};});})();")
        .arg(kFrameReportMark);
}

namespace {

struct LiteralEscapeTable {
    char16_t second[128] = {};
    constexpr LiteralEscapeTable()
    {
        second[static_cast<unsigned char>('\\')] = u'\\';
        second[static_cast<unsigned char>('"')] = u'"';
        second[static_cast<unsigned char>('\r')] = u'r';
        second[static_cast<unsigned char>('\n')] = u'n';
    }
};
constexpr LiteralEscapeTable kLiteralEscape;

} // namespace

QString jsStringLiteral(const QString& s)
{
    const char16_t* const in = reinterpret_cast<const char16_t*>(s.utf16());
    const size_t n = static_cast<size_t>(s.size());
    // Room for every unit escaped in two, the quotes and an eight-unit store past the end; a line or
    // paragraph separator takes six units and makes room for itself.
    constexpr size_t kSlack = 16;
    QString out;
    out.resize(static_cast<qsizetype>(2 * n + kSlack));
    char16_t* o = reinterpret_cast<char16_t*>(out.data());
    *o++ = u'"';
    // The unit after the backslash for the four escaped below 0x80, 0 for every other unit.
    const auto second = [](char16_t c) -> char16_t { return c < 0x80 ? kLiteralEscape.second[c] : 0; };
    size_t i = 0;
    while (i < n) {
        if (n - i >= 16) {
            // Eight units at a time; the escapes of the eight are taken from their mask, each run after one
            // stored at once (read within the next eight), up to the end or the first separator.
            const char16_t* const units = in + i;
            unsigned mask = ascii::wideEscapeMask(units);
            const unsigned done = ascii::escapeChunk(
                o, mask, 8, [units](char16_t* to, unsigned from) { ascii::copy8Wide(to, units + from); },
                [&](unsigned at) { return second(units[at]); });
            i += done;
            if (!mask) continue;
        } else if (n - i >= 8) {
            const unsigned mask = ascii::wideEscapeMask(in + i);
            ascii::copy8Wide(o, in + i);
            const unsigned plain = mask ? ascii::firstSet(mask) : 8;
            o += plain;
            i += plain;
            if (!mask) continue;
        }
        const char16_t c = in[i++];
        if (const char16_t escaped = second(c)) {
            o[0] = u'\\';
            o[1] = escaped;
            o += 2;
        } else if (c == 0x2028 || c == 0x2029) {
            const size_t used = static_cast<size_t>(o - reinterpret_cast<char16_t*>(out.data()));
            const size_t need = used + 6 + 2 * (n - i) + kSlack;
            if (need > static_cast<size_t>(out.size())) {
                out.resize(static_cast<qsizetype>(std::max(need, static_cast<size_t>(out.size()) * 3 / 2)));
            }
            o = reinterpret_cast<char16_t*>(out.data()) + used;
            const char16_t separator[6] = {u'\\', u'u', u'2', u'0', u'2', c == 0x2028 ? u'8' : u'9'};
            std::memcpy(o, separator, sizeof separator);
            o += 6;
        } else {
            *o++ = c;
        }
    }
    *o++ = u'"';
    out.resize(o - reinterpret_cast<char16_t*>(out.data()));
    return out;
}

namespace {

// How host scripts reach their frame. Qt runs scripts only in the main frame, and reports their errors to
// the page as "Script error." without a source. So each statement is a function run in the main frame: it
// finds the current frame's window `t` by its id (with web security off it reaches every sub-frame's
// window), does its work there, and hands an error to that frame's error handlers as from a script at
// about:blank, line 0. `id` is null for the main frame, else the frame's id and the origin it reported;
// a frame that is gone, or whose document's origin is not the one reported, leaves the main frame.
const QString kFindFrame = QStringLiteral(
    "var t=window;if(id){var k=Symbol.for('poshost.frame');"
    "var look=function(w){try{if(w[k]===id[0])return w;for(var i=0;i<w.frames.length;i++){var r=look(w.frames[i]);"
    "if(r)return r;}}catch(e){}return null;};var u=look(window);try{if(u&&u.location.origin===id[1])t=u;}catch(e){}}");
const QString kReportError =
    QStringLiteral("catch(e){try{var m='Uncaught ';try{m+=String(e);}catch(x){m+='exception';}"
                   "var v=new t.ErrorEvent('error',{message:m,filename:'about:blank',lineno:0,colno:0,error:e,"
                   "cancelable:true});if(t.dispatchEvent(v))t.console.error(m);}catch(x){}}");
// A script: evaluated in the frame's global scope.
const QString kScriptHead = QStringLiteral("(function(id,c){") + kFindFrame + QStringLiteral("try{t.eval(c);}") +
                            kReportError + QStringLiteral("})(");
// A piece of a transfer: appended to the frame's variable `n` without evaluating anything, so the browser
// reads the piece once (as a literal), as `n+="..."` would in that frame, failing as it would when the
// variable is gone.
const QString kPieceHead = QStringLiteral("(function(id,n,s){") + kFindFrame +
                           QStringLiteral("try{if(!(n in t))throw new t.ReferenceError(n+' is not defined');"
                                          "t[n]+=s;}") +
                           kReportError + QStringLiteral("})(");

// A long script that was handed over in pieces into the frame's variable `n`: the variable is removed and
// the script evaluated in the frame's global scope, as kScriptHead evaluates its argument.
const QString kStoredScriptHead = QStringLiteral("(function(id,n){") + kFindFrame +
                                  QStringLiteral("var c=t[n];try{delete t[n];}catch(e){}try{t.eval(c);}") +
                                  kReportError + QStringLiteral("})(");

// A call of a page function with text arguments: the function is looked up in the frame's global scope
// (as a call statement there finds it, failing as it would) and called with the texts, which the browser
// reads once, as literals of this statement.
const QString kCallHead =
    QStringLiteral("(function(id,f){") + kFindFrame +
    QStringLiteral("try{var g=t.eval(f);if(typeof g!=='function')throw new t.TypeError(f+' is not a function');"
                   "g.apply(undefined,Array.prototype.slice.call(arguments,2));}") +
    kReportError + QStringLiteral("})(");

} // namespace

QString PageScriptRunner::frameArgument() const
{
    if (currentIsMain_) return QStringLiteral("null");
    return QLatin1Char('[') + jsStringLiteral(currentFrameId_) + QLatin1Char(',') +
           jsStringLiteral(currentFrameOrigin_) + QLatin1Char(']');
}

QString PageScriptRunner::statementFor(const QString& script) const
{
    const QString frame = frameArgument();
    const QString literal = jsStringLiteral(script);
    QString stmt;
    stmt.reserve(kScriptHead.size() + frame.size() + literal.size() + 3);
    stmt += kScriptHead;
    stmt += frame;
    stmt += QLatin1Char(',');
    stmt += literal;
    stmt += QLatin1String(");");
    return stmt;
}

QString PageScriptRunner::callStatementFor(const std::string& function,
                                           std::initializer_list<std::string_view> hostArgs) const
{
    const QString frame = frameArgument();
    const QString name = jsStringLiteral(fromHost(function));
    qsizetype size = kCallHead.size() + frame.size() + name.size() + 3;
    for (std::string_view a : hostArgs) size += 2 * qsizetype(a.size()) + 3;
    QString stmt;
    stmt.reserve(size);
    stmt += kCallHead;
    stmt += frame;
    stmt += QLatin1Char(',');
    stmt += name;
    for (std::string_view a : hostArgs) {
        stmt += QLatin1String(",\"");
        // Escaped in the code page and converted once, in pieces cut on character boundaries.
        HostValuePieces text(a);
        while (text.next(stmt)) {}
        stmt += QLatin1Char('"');
    }
    stmt += QLatin1String(");");
    return stmt;
}

void PageScriptRunner::callPageFunction(const std::string& function, std::initializer_list<std::string_view> hostArgs)
{
    if (!hasFrame_ || !page_) return;
    if (statementObserver) statementObserver(fromHost(pageCallScript(function, hostArgs)));
    hand(callStatementFor(function, hostArgs));
}

void PageScriptRunner::execJsWide(const QString& script)
{
    if (!hasFrame_ || !page_) return;
    if (statementObserver) statementObserver(script);
    hand(statementFor(script));
}

void PageScriptRunner::execJs(const std::string& hostScript)
{
    if (!hasFrame_ || !page_) return;
    if (hostScript.size() <= kLongScriptBytes) {
        execJsWide(fromHost(hostScript));
        return;
    }
    // A long script goes over in pieces into a variable of its own in the frame and is evaluated from
    // there, so the host never holds it whole in UTF-16 (one statement would hold it several times: the
    // text, its literal, the statement and the browser's copies). The pieces are handed in one go, in
    // order with every other script: no events are served in between. The frame is the one current at
    // the start.
    if (statementObserver) statementObserver(fromHost(hostScript));
    const QString own = QStringLiteral("__poshost_fill_%1").arg(++transferSerial_);
    hand(statementFor(QStringLiteral("window.") + own + QStringLiteral("=\"\";")));
    const QString frame = frameArgument();
    const QString head = kPieceHead + frame + QStringLiteral(",\"") + own + QStringLiteral("\",\"");
    HostValuePieces pieces(hostScript);
    while (!pieces.empty()) {
        QString stmt;
        stmt.reserve(head.size() + 2 * qsizetype(HostValuePieces::kMaxUnits) + 4);
        stmt += head;
        pieces.next(stmt);
        stmt += QLatin1String("\");");
        hand(stmt);
    }
    hand(kStoredScriptHead + frame + QStringLiteral(",\"") + own + QStringLiteral("\");"));
}

namespace {

// Bytes the window of parts holds ahead: more than any piece can take (3 bytes per unit at most).
constexpr size_t kWindowBytes = 4 * HostValuePieces::kMaxUnits;

} // namespace

std::string_view HostValuePieces::rest()
{
    if (!useParts_) return single_;
    if (window_.size() - windowPos_ < kWindowBytes && nextPart_ < parts_.size()) {
        window_.erase(0, windowPos_);
        windowPos_ = 0;
        while (window_.size() < 2 * kWindowBytes && nextPart_ < parts_.size()) {
            std::string& part = parts_[nextPart_];
            const size_t take = std::min(part.size() - partOffset_, 2 * kWindowBytes - window_.size());
            window_.append(part, partOffset_, take);
            partOffset_ += take;
            if (partOffset_ == part.size()) {
                std::string().swap(part);
                ++nextPart_;
                partOffset_ = 0;
            }
        }
    }
    return std::string_view(window_).substr(windowPos_);
}

void HostValuePieces::consume(size_t bytes)
{
    if (useParts_)
        windowPos_ += bytes;
    else
        single_.remove_prefix(bytes);
}

bool HostValuePieces::empty() { return rest().empty(); }

namespace {

// What each ASCII character becomes in the escaped piece: one or two units (first in bits 0-15, second in
// bits 16-31) and their count (bits 32 and up).
struct WideEscapeTable {
    uint64_t entry[128] = {};
    constexpr WideEscapeTable()
    {
        for (unsigned c = 0; c < 128; ++c) entry[c] = c | (uint64_t(1) << 32);
        const auto escape = [this](char c, char second) {
            entry[static_cast<unsigned char>(c)] = uint64_t('\\') | (uint64_t(second) << 16) | (uint64_t(2) << 32);
        };
        escape('\\', '\\');
        escape('"', '"');
        escape('\r', 'r');
        escape('\n', 'n');
    }
};
constexpr WideEscapeTable kWideEscape;

// One piece of a double-byte code-page text, cut, escaped and converted in one pass: each character (as
// hostCharLength counts) becomes its unit from the table, escaped when it is one of the four. Appends to
// `out` and returns the bytes used.
size_t appendDoubleBytePiece(QString& out, const platform::DoubleByteTable& table, std::string_view text,
                             size_t maxUnits)
{
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const size_t n = text.size();
    const qsizetype start = out.size();
    out.resize(start + static_cast<qsizetype>(2 * std::min(n, maxUnits) + 1));
    char16_t* const begin = reinterpret_cast<char16_t*>(out.data()) + start;
    char16_t* o = begin;
    size_t pos = 0;
    size_t units = 0;
    constexpr size_t chunk = ascii::kChunk;
    while (pos < n && units < maxUnits) {
        // Sixteen bytes at a time while two chunks of input and of units are left (each store of
        // sixteen units reaches up to sixteen units past the chunk, within the room of the next): the
        // escapes of a chunk are taken from its mask, up to its end or its first byte >= 0x80.
        if (n - pos >= 2 * chunk && maxUnits - units >= 2 * chunk) {
            const unsigned char* const bytes = p + pos;
            unsigned mask = ascii::escapeMask(bytes);
            const unsigned done = ascii::escapeChunk(
                o, mask, chunk, [bytes](char16_t* to, unsigned from) { ascii::widen16(to, bytes + from); },
                [bytes](unsigned at) -> char16_t {
                    return bytes[at] >= 0x80 ? u'\0' : static_cast<char16_t>(kWideEscape.entry[bytes[at]] >> 16);
                });
            pos += done;
            units += done;
            if (!mask) continue;
            // The characters from the byte >= 0x80 up to the next ASCII byte.
            do {
                const unsigned char c = p[pos];
                if (table.lead[c] && pos + 1 < n && table.trail[p[pos + 1]]) {
                    *o++ = table.pair[c << 8 | p[pos + 1]];
                    pos += 2;
                } else {
                    *o++ = table.single[c];
                    ++pos;
                }
                ++units;
            } while (pos < n && units < maxUnits && p[pos] >= 0x80);
            continue;
        }
        const unsigned char c = p[pos];
        if (c < 0x80) {
            const uint64_t e = kWideEscape.entry[c];
            o[0] = static_cast<char16_t>(e);
            o[1] = static_cast<char16_t>(e >> 16);
            o += e >> 32;
            ++pos;
        } else if (table.lead[c] && pos + 1 < n && table.trail[p[pos + 1]]) {
            *o++ = table.pair[c << 8 | p[pos + 1]];
            pos += 2;
        } else {
            *o++ = table.single[c];
            ++pos;
        }
        ++units;
    }
    out.resize(start + (o - begin));
    return pos;
}

} // namespace

bool HostValuePieces::next(QString& out)
{
    const std::string_view text = rest();
    if (text.empty()) return false;
    if (const platform::DoubleByteTable* table = platform::hostDoubleByteTable()) {
        consume(appendDoubleBytePiece(out, *table, text, kMaxUnits));
        return true;
    }
    const qsizetype start = out.size();
    size_t units = kMaxUnits;
    for (;;) {
        size_t bytes = platform::hostPrefixForUnits(text, units);
        if (bytes == 0) bytes = platform::hostCharLength(text, 0); // never stall on a character
        escaped_.clear();
        appendJsEscapedForUtf16(escaped_, text.substr(0, bytes));
        out.truncate(start);
        platform::appendFromHost(out, escaped_);
        // UTF-8 is cut by the units it gives; should a character of another code page give more than one
        // unit, the piece is cut shorter.
        const size_t escapes = escaped_.size() - bytes;
        const size_t got = static_cast<size_t>(out.size() - start) - escapes;
        if (got <= kMaxUnits || units <= 1) {
            consume(bytes);
            return true;
        }
        units -= std::min(units - 1, got - kMaxUnits);
    }
}

void PageScriptRunner::transfer(const QString& tmpl, const QString& placeholder, HostValuePieces& value,
                                const QString& name)
{
    const QString var = name.isEmpty() ? QStringLiteral("zq_temp_var") : name;
    execJsWide(QStringLiteral("var ") + var + QStringLiteral("=\"\";"));
    if (!value.empty()) {
        // The pieces go to a variable of this transfer's own and are assigned to the named one at the
        // end, so a transfer that starts while this one lets events run cannot mix into it.
        const QString own = QStringLiteral("__poshost_fill_%1").arg(++transferSerial_);
        execJsWide(QStringLiteral("window.") + own + QStringLiteral("=\"\";"));
        while (!value.empty()) {
            // The window's events are served before each piece. The statement is made around the piece,
            // which is written straight into it, for the frame current at that moment.
            QCoreApplication::processEvents();
            const QString head = kPieceHead + frameArgument() + QStringLiteral(",\"") + own + QStringLiteral("\",\"");
            QString stmt;
            stmt.reserve(head.size() + 2 * qsizetype(HostValuePieces::kMaxUnits) + 4);
            stmt += head;
            value.next(stmt);
            stmt += QLatin1String("\");");
            if (!hasFrame_ || !page_) continue;
            if (statementObserver)
                statementObserver(own + QLatin1String("+=\"") +
                                  QStringView(stmt).sliced(head.size(), stmt.size() - head.size() - 3).toString() +
                                  QLatin1String("\";"));
            hand(stmt);
        }
        execJsWide(var + QLatin1Char('=') + own + QStringLiteral(";delete window.") + own + QLatin1Char(';'));
    }
    execJsWide(wideReplaceAll(tmpl, placeholder, var));
}

void PageScriptRunner::runJsWithValue(const QString& tmpl, const QString& placeholder, const QString& value,
                                      const QString& name)
{
    // The value is taken into the code page once; the pieces are cut from that.
    const std::string host = toHost(value);
    HostValuePieces pieces(host);
    transfer(tmpl, placeholder, pieces, name);
}

void PageScriptRunner::runJsWithValueHost(const std::string& tmpl, const std::string& placeholder,
                                          const std::string& value, const std::string& name)
{
    HostValuePieces pieces(value);
    transfer(fromHost(tmpl), fromHost(placeholder), pieces, fromHost(name));
}

void PageScriptRunner::runJsWithValueParts(const std::string& tmpl, const std::string& placeholder,
                                           std::vector<std::string>&& valueParts, const std::string& name)
{
    HostValuePieces pieces(std::move(valueParts));
    transfer(fromHost(tmpl), fromHost(placeholder), pieces, fromHost(name));
}

} // namespace poshost::host
