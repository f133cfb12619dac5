// The page-script runner through the real browser: what the page receives.
#include "e2e/host_fixture.h"
#include "host/host_page.h"
#include "host/script_runner.h"
#include "platform/codepage.h"
#include "support/http_server.h"

#include <QTimer>
#include <algorithm>
#include <QWebEnginePage>

using namespace poshost;
using poshost::test::HostFixture;

namespace {

// Collects, in order, every statement string handed to the runner's statementObserver, so a test
// can check what the page was sent and not only what it ended up with.
class PageScriptsTest : public HostFixture {
protected:
    void SetUp() override
    {
        HostFixture::SetUp();
        window->scripts().statementObserver = [this](const QString& s) { statements.push_back(s); };
    }
    // Counts the statements that start with "__poshost_fill_" and contain `+="`, which are the
    // appends of one piece each to the fill variable; the declaration `var v1="";` and the final
    // template do not match.
    int appendCount() const
    {
        int n = 0;
        for (const QString& s : statements)
            if (s.startsWith(QLatin1String("__poshost_fill_")) && s.contains(QLatin1String("+=\""))) ++n;
        return n;
    }
    // Filled by the observer set in SetUp; each loop case clears it first so that front() and
    // back() belong to that case alone.
    std::vector<QString> statements;
};

// Each value must arrive byte for byte through runJsWithValue, and the number of appends shows how
// it was cut.
TEST_F(PageScriptsTest, ValuesArriveUnchangedInPieces)
{
    struct Case {
        const char* name;
        QString value;
        int appends;
    };
    // The counts assume pieces of 10240 units: 10240 fits in one, 10241 needs two, and 25000 needs
    // three (10240 + 10240 + 4520). An empty value needs no append at all, yet the variable is
    // still declared. The special and Chinese cases each fit in one piece, so escaping is checked
    // without splitting.
    const std::vector<Case> cases = {
        {"empty", QString(), 0},
        {"exactly one piece", QString(10240, QLatin1Char('a')), 1},
        {"one unit more", QString(10241, QLatin1Char('b')), 2},
        {"25000 units", QString(25000, QLatin1Char('c')), 3},
        {"specials", QStringLiteral("a\\b\"c\rd\ne'f\tg\\\\\"end\\"), 1},
        {"chinese", QStringLiteral("中文价格\\合计\"行\r\n"), 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        statements.clear();
        // The arguments are the template, the placeholder to replace, the value, and the name of
        // the page variable that carries it.
        window->scripts().runJsWithValue(QStringLiteral("show([val])"), QStringLiteral("[val]"), c.value,
                                         QStringLiteral("v1"));
        ASSERT_TRUE(waitJs(QStringLiteral("calls.length > 0")));
        // pop() removes the call, so the next case's wait on `calls.length > 0` only succeeds on
        // its own call.
        EXPECT_EQ(eval(QStringLiteral("calls.pop()")).toString(), c.value);
        EXPECT_EQ(eval(QStringLiteral("typeof v1")).toString(), QStringLiteral("string"));
        EXPECT_EQ(appendCount(), c.appends);
        // The first statement declares the variable as an empty string and the last is the
        // template with "[val]" replaced by the variable name. Even for the empty case the page
        // therefore gets a defined string.
        EXPECT_EQ(statements.front(), QStringLiteral("var v1=\"\";"));
        EXPECT_EQ(statements.back(), QStringLiteral("show(v1)"));
    }
}

// All three "[val]" are replaced, but "[VAL]" stays because the match is case-sensitive. An empty
// variable name falls back to zq_temp_var.
TEST_F(PageScriptsTest, PlaceholderIsReplacedEverywhereAndCaseSensitively)
{
    window->scripts().runJsWithValue(QStringLiteral("show([val]+'|'+[val]+'|'+[val]+'|[VAL]')"),
                                     QStringLiteral("[val]"), QStringLiteral("x"), QString());
    ASSERT_TRUE(waitJs(QStringLiteral("calls.length > 0")));
    EXPECT_EQ(eval(QStringLiteral("calls.pop()")).toString(), QStringLiteral("x|x|x|[VAL]"));
    // The empty variable name is the default variable.
    EXPECT_EQ(eval(QStringLiteral("zq_temp_var")).toString(), QStringLiteral("x"));
    EXPECT_EQ(statements.front(), QStringLiteral("var zq_temp_var=\"\";"));
}

// The value is stored in v2 even though the template never reads it.
TEST_F(PageScriptsTest, TemplateWithoutPlaceholderStillFillsTheVariable)
{
    window->scripts().runJsWithValue(QStringLiteral("show('plain')"), QStringLiteral("[val]"), QStringLiteral("y"),
                                     QStringLiteral("v2"));
    ASSERT_TRUE(waitJs(QStringLiteral("calls.length > 0")));
    EXPECT_EQ(eval(QStringLiteral("calls.pop()")).toString(), QStringLiteral("plain"));
    EXPECT_EQ(eval(QStringLiteral("v2")).toString(), QStringLiteral("y"));
}

// The zero-delay timer can only fire while the event loop runs. The 30000-unit outer value is sent
// in pieces, and events run between them, so the inner call starts in the middle of the outer one
// and targets the same v3.
TEST_F(PageScriptsTest, NestedTransferIntoTheSameVariableDoesNotMixIn)
{
    // A second transfer starts while the first lets events run between its pieces.
    bool nested = false;
    QTimer::singleShot(0, [&] {
        nested = true;
        window->scripts().runJsWithValue(QStringLiteral("show('inner:'+[val])"), QStringLiteral("[val]"),
                                         QStringLiteral("INNER"), QStringLiteral("v3"));
    });
    const QString outer(30000, QLatin1Char('o'));
    window->scripts().runJsWithValue(QStringLiteral("show('outer:'+[val])"), QStringLiteral("[val]"), outer,
                                     QStringLiteral("v3"));
    // The flag shows the timer did fire before runJsWithValue returned, so the inner call really
    // was nested.
    ASSERT_TRUE(nested);
    ASSERT_TRUE(waitJs(QStringLiteral("calls.length >= 2")));
    // The inner call finishes first, and the outer value must still be whole, with no "INNER"
    // mixed into it.
    EXPECT_EQ(eval(QStringLiteral("calls[0]")).toString(), QStringLiteral("inner:INNER"));
    EXPECT_EQ(eval(QStringLiteral("calls[1]")).toString(), QStringLiteral("outer:") + outer);
}

// After the iframe "sub" navigates, statements go to that sub-frame. A plain script, a value sent
// in pieces (15000 units plus Chinese, a quote, a backslash and CR/LF) and a page function call
// all take effect there and not in the main window.
TEST_F(PageScriptsTest, ScriptsFollowTheSubFrameLastNavigated)
{
    eval(QStringLiteral("document.getElementById('sub').src = '%1'; true")
             .arg(QString::fromStdString(pageUrl("sub.html"))));
    ASSERT_TRUE(waitJs(QStringLiteral("window.frames[0].inSub === true")));
    window->scripts().execJs("var where = 'here';");
    ASSERT_TRUE(waitJs(QStringLiteral("window.frames[0].where === 'here'")));
    // `where` is undefined in the main window, which proves the script did not run in both frames.
    EXPECT_EQ(eval(QStringLiteral("typeof where")).toString(), QStringLiteral("undefined"));
    // A value in pieces fills the sub-frame's variable, and its template runs there.
    const QString value = QString(15000, QLatin1Char('s')) + QStringLiteral("中\"\\\r\n");
    window->scripts().runJsWithValue(QStringLiteral("var filled = [val];"), QStringLiteral("[val]"), value,
                                     QStringLiteral("subValue"));
    ASSERT_TRUE(waitJs(QStringLiteral("typeof window.frames[0].filled === 'string'")));
    EXPECT_EQ(eval(QStringLiteral("window.frames[0].filled")).toString(), value);
    // Both the carrier variable and the template's `filled` exist only in the sub-frame.
    EXPECT_EQ(eval(QStringLiteral("typeof subValue + typeof filled")).toString(), QStringLiteral("undefinedundefined"));
    // A page function is the sub-frame's.
    eval(QStringLiteral("window.called=[];frames[0].eval('var called=[];function record(x){called.push(x);}');true"));
    window->scripts().callPageFunction("record", {"in the sub-frame"});
    ASSERT_TRUE(waitJs(QStringLiteral("window.frames[0].called.length > 0")));
    EXPECT_EQ(eval(QStringLiteral("window.frames[0].called[0]")).toString(), QStringLiteral("in the sub-frame"));
}

// Each kind of address change hands scripts to the frame that made it. This holds even when two
// sub-frames load the same address, and for fragment changes, pushState, replaceState,
// history.back and the main frame's own fragment.
TEST_F(PageScriptsTest, ScriptsFollowTheFrameWhoseAddressChangedLast)
{
    // Console texts the host has seen: a frame's report reaches the host before the frame's next text.
    std::vector<QString> seen;
    // The host's previous console handler is chained rather than replaced, so the fixture still
    // sees every message.
    auto previous = window->page()->onConsoleMessage;
    window->page()->onConsoleMessage = [&seen, previous](const QString& msg, const QString& source) {
        seen.push_back(msg);
        previous(msg, source);
    };
    const QString sub = QString::fromStdString(pageUrl("sub.html"));
    struct Step {
        const char* what;
        QString action; // run in the main frame
        QString ready;  // true once the action has taken effect
        int frame;      // where scripts go afterwards: -1 the main frame, else frames[i]
    };
    // `frame` indexes window.frames. frames[1] is the iframe created by the second step.
    const Step steps[] = {
        {"a sub-frame loads", QStringLiteral("document.getElementById('sub').src='%1'").arg(sub),
         QStringLiteral("frames[0].inSub===true"), 0},
        {"a second sub-frame loads the same address",
         QStringLiteral("var f=document.createElement('iframe');f.src='%1';document.body.appendChild(f)").arg(sub),
         QStringLiteral("frames[1]&&frames[1].inSub===true"), 1},
        {"the first changes its fragment", QStringLiteral("frames[0].eval(\"location.hash='x'\")"),
         QStringLiteral("frames[0].location.hash==='#x'"), 0},
        {"the second pushes a history entry", QStringLiteral("frames[1].eval(\"history.pushState(null,'','?p')\")"),
         QStringLiteral("frames[1].location.search==='?p'"), 1},
        {"the first replaces its entry", QStringLiteral("frames[0].eval(\"history.replaceState(null,'','?r')\")"),
         QStringLiteral("frames[0].location.search==='?r'"), 0},
        {"the second steps back in its history", QStringLiteral("frames[1].eval('history.back()')"),
         QStringLiteral("frames[1].location.search===''"), 1},
        {"the main frame changes its fragment", QStringLiteral("location.hash='m'"),
         QStringLiteral("location.hash==='#m'"), -1},
    };
    int n = 0;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        eval(step.action + QStringLiteral("; true"));
        // The page-side change is complete, but the host may not have heard of it yet; the console
        // mark below covers that.
        ASSERT_TRUE(waitJs(step.ready));
        // The frame's own text after the change, or the browser's news of the main frame.
        const QString mark = QStringLiteral("mark %1").arg(++n);
        const QString where = step.frame < 0 ? QStringLiteral("window") : QStringLiteral("frames[%1]").arg(step.frame);
        eval(where + QStringLiteral(".console.log('") + mark + QStringLiteral("'); true"));
        // The mark is logged by the frame itself after its change. Because the frame's report
        // reaches the host before its next text, seeing the mark means the host has already taken
        // the report into account.
        ASSERT_TRUE(test::waitUntil([&] { return std::find(seen.begin(), seen.end(), mark) != seen.end(); }));
        if (step.frame < 0) {
            // A main-frame change produces no frame report to wait behind, so the test waits on
            // the runner's own state.
            ASSERT_TRUE(test::waitUntil([&] { return window->scripts().currentIsMainFrame(); }));
        }

        const QString value = QStringLiteral("step%1").arg(n);
        window->scripts().execJs("var where = '" + value.toStdString() + "';");
        EXPECT_TRUE(waitJs(where + QStringLiteral(".where==='") + value + QStringLiteral("'")));
        // `where` must appear only in the target frame. String() turns a missing `where` into
        // "undefined" so the comparison never throws.
        for (const char* frame : {"window", "frames[0]", "frames[1]"}) {
            const QString other = QString::fromLatin1(frame);
            if (other == where) continue;
            EXPECT_NE(eval(QStringLiteral("String(") + other + QStringLiteral(".where)")).toString().toStdString(),
                      value.toStdString())
                << other.toStdString();
        }
    }
    // The frame-tracking reports are the host's own: the page's console texts never show them.
    for (const QString& msg : seen) EXPECT_FALSE(msg.contains(QStringLiteral("poshost-frame"))) << msg.toStdString();
}

// A frame served over HTTP is of another origin than the file page. Even after it loads and
// reports, and even when it fakes a report, the runner keeps sending scripts to the page.
TEST_F(PageScriptsTest, AFrameOfAnUntrustedOriginNeverBecomesTheCurrentFrame)
{
    std::vector<QString> seen;
    auto previous = window->page()->onConsoleMessage;
    window->page()->onConsoleMessage = [&seen, previous](const QString& msg, const QString& source) {
        seen.push_back(msg);
        previous(msg, source);
    };
    // Waits with the default timeout until a console text equal to `mark` has been seen.
    const auto waitSeen = [&](const QString& mark) {
        return test::waitUntil([&] { return std::find(seen.begin(), seen.end(), mark) != seen.end(); });
    };
    // The page (a file) and a frame of another origin both have L, which the answers call.
    test::RecordingServer server{[](const test::HttpRequest&) {
        return test::httpReply("200 OK",
                               "<!DOCTYPE html><body><script>var got=[];function L(x){got.push(x);}"
                               "console.log('frame ready');</script>",
                               "Content-Type: text/html\r\n");
    }};
    // The page and the foreign frame both define L and got, so a misrouted answer would land in
    // the frame's got and be caught.
    eval(QStringLiteral("var got=[];function L(x){got.push(x);}var f=document.createElement('iframe');f.src='%1';"
                        "document.body.appendChild(f);true")
             .arg(server.url(QStringLiteral("/frame.html"))));
    // The frame's own report comes before its texts.
    ASSERT_TRUE(waitSeen(QStringLiteral("frame ready")));
    const QString frame = QStringLiteral("frames[1]");
    // The fixture page already holds the "sub" iframe as frames[0], so this check confirms that
    // frames[1] is the server's frame.
    ASSERT_EQ(eval(frame + QStringLiteral(".location.port")).toString(), QString::number(server.port()));

    struct Case {
        const char* way;
        std::function<void()> send;
    };
    const Case cases[] = {
        {"a script", [&] { window->scripts().execJs("L('a script');"); }},
        {"a value through a variable",
         [&] {
             window->scripts().runJsWithValue(QStringLiteral("L([val])"), QStringLiteral("[val]"),
                                              QStringLiteral("a value through a variable"), QStringLiteral("v"));
         }},
        {"a page function", [&] { window->scripts().callPageFunction("L", {"a page function"}); }},
    };
    // Both got arrays are reset first. Each of the three ways must then reach the main page's L
    // while the frame's got stays empty.
    const auto everyAnswerReachesThePage = [&] {
        eval(QStringLiteral("got=[];") + frame + QStringLiteral(".got=[];true"));
        for (const Case& c : cases) {
            SCOPED_TRACE(c.way);
            c.send();
            EXPECT_TRUE(waitJs(QStringLiteral("got.length>0")));
            EXPECT_EQ(eval(QStringLiteral("got.pop()")).toString().toStdString(), c.way);
            EXPECT_EQ(eval(frame + QStringLiteral(".got.length")).toInt(), 0);
        }
    };
    {
        SCOPED_TRACE("after the frame's own report");
        everyAnswerReachesThePage();
    }
    {
        // A report that claims the page's origin for the frame moves nothing either.
        SCOPED_TRACE("after a report the frame made up");
        eval(frame + QStringLiteral(".eval(\"console.log('\\\\u0001poshost-frame\\\\u0001'+window[Symbol.for("
                                    "'poshost.frame')]+'\\\\u0001file://\\\\u0001file:///x');console.log('made up')\")"
                                    ";true"));
        ASSERT_TRUE(waitSeen(QStringLiteral("made up")));
        everyAnswerReachesThePage();
    }
}

TEST_F(PageScriptsTest, ScriptErrorsReachThePageAsFromAboutBlankLineZero)
{
    eval(QStringLiteral("document.getElementById('sub').src='%1'; true")
             .arg(QString::fromStdString(pageUrl("sub.html"))));
    ASSERT_TRUE(waitJs(QStringLiteral("frames[0].inSub===true")));
    // %1 is replaced by the frame expression. The handler returns true so the error is handled
    // rather than left to the default handling.
    const QString handler = QStringLiteral(
        ".errors=[]; %1.onerror=function(m,s,l,c,e){%1.errors.push([m,s,l,e&&e.name].join('|'));return true;};");
    eval(QStringLiteral("window") + handler.arg(QStringLiteral("window")) + QStringLiteral("frames[0]") +
         handler.arg(QStringLiteral("frames[0]")) + QStringLiteral("true"));
    struct Case {
        const char* script;
        bool inSubFrame;
        QString report;
    };
    const Case cases[] = {
        {"throw new TypeError('bad value');", true,
         QStringLiteral("Uncaught TypeError: bad value|about:blank|0|TypeError")},
        {"noSuchFunction();", false,
         QStringLiteral("Uncaught ReferenceError: noSuchFunction is not defined|about:blank|0|ReferenceError")},
        {"show(", false, QStringLiteral("Uncaught SyntaxError: Unexpected end of input|about:blank|0|SyntaxError")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        const QString frame = c.inSubFrame ? QStringLiteral("frames[0]") : QStringLiteral("window");
        eval(frame + QStringLiteral(".errors=[]; true"));
        // The frame changes its address, so scripts go there.
        eval(frame + QStringLiteral(".location.hash='e'; true"));
        // The case only goes on once the runner's main-frame state matches the frame chosen for
        // it.
        ASSERT_TRUE(test::waitUntil([&] { return window->scripts().currentIsMainFrame() == !c.inSubFrame; }));
        window->scripts().execJs(c.script);
        ASSERT_TRUE(waitJs(frame + QStringLiteral(".errors.length>0")));
        EXPECT_EQ(eval(frame + QStringLiteral(".errors.join('#')")).toString().toStdString(), c.report.toStdString());
    }
}

// pageCallScript builds a call statement as text, while callPageFunction hands the texts over
// separately. For each function both ways must log the same thing, including errors, `this` and
// long or special arguments.
TEST_F(PageScriptsTest, PageFunctionsAreCalledAsTheirCallStatementsWouldCallThem)
{
    // Global script of the page: a function, a top-level const, a number, a throwing and a strict function.
    eval(QStringLiteral("window.log=[];window.onerror=function(m,s,l,c,e){log.push('error:'+[m,s,l].join('|'));"
                        "return true;};function pfDeclared(a,b){log.push([a,b,this===window].join('|'));}"
                        "const pfConst=function(a){log.push('const:'+a);};var pfNumber=5;"
                        "function pfThrows(){throw new Error('boom');}"
                        "function pfStrict(){'use strict';log.push('this:'+this);} true"));
    struct Case {
        const char* function;
        std::vector<std::string> args; // host code page
        QString logged;
    };
    const Case cases[] = {
        {"pfDeclared", {H("a\"b\\c\r\nd中文"), ""}, QStringLiteral("a\"b\\c\r\nd中文||true")},
        {"pfConst", {std::string(30000, 'x')}, QStringLiteral("const:") + QString(30000, QLatin1Char('x'))},
        {"pfMissing", {"1"}, QStringLiteral("error:Uncaught ReferenceError: pfMissing is not defined|about:blank|0")},
        {"pfNumber", {"1"}, QStringLiteral("error:Uncaught TypeError: pfNumber is not a function|about:blank|0")},
        {"pfThrows", {}, QStringLiteral("error:Uncaught Error: boom|about:blank|0")},
        {"pfStrict", {}, QStringLiteral("this:undefined")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.function);
        // Both ways in turn: the call statement as a script, and the call with its texts handed over.
        for (int way = 0; way < 2; ++way) {
            eval(QStringLiteral("log=[]; true"));
            // `way` 0 runs the built statement as a script; `way` 1 calls the function with the
            // texts.
            const auto call = [&](std::initializer_list<std::string_view> args) {
                if (way == 0)
                    window->scripts().execJs(host::pageCallScript(c.function, args));
                else
                    window->scripts().callPageFunction(c.function, args);
            };
            // An initializer_list needs a fixed number of elements, so each argument count the
            // cases use gets its own branch.
            if (c.args.empty())
                call({});
            else if (c.args.size() == 1)
                call({c.args[0]});
            else
                call({c.args[0], c.args[1]});
            ASSERT_TRUE(waitJs(QStringLiteral("log.length>0")));
            EXPECT_EQ(eval(QStringLiteral("log.join('#')")).toString(), c.logged) << "way " << way;
        }
    }
}

// A runner on a bare page has no current frame, so nothing is sent until the first address change
// is reported. Statements from before it are dropped rather than replayed, which is why exactly
// one statement is seen afterwards.
TEST(PageScriptRunnerNoFrame, NothingReachesThePageBeforeTheFirstAddressChange)
{
    QWebEnginePage page;
    host::PageScriptRunner runner(&page);
    std::vector<QString> seen;
    runner.statementObserver = [&](const QString& s) { seen.push_back(s); };
    runner.execJs("var early = 1;");
    runner.runJsWithValue(QStringLiteral("show([val])"), QStringLiteral("[val]"), QStringLiteral("v"), QString());
    EXPECT_TRUE(seen.empty());
    // The second argument marks about:blank as the main frame, which makes it the target for later
    // scripts.
    runner.frameAddressChanged(QUrl(QStringLiteral("about:blank")), true);
    runner.execJs("var later = 1;");
    EXPECT_EQ(seen.size(), 1u);
}

} // namespace

// A script longer than what goes over in one statement is handed over in pieces and evaluated in the
// frame all the same: the page sees the text that a short script would have carried.
TEST_F(PageScriptsTest, LongScriptsRunAsShortOnesDo)
{
    // The text is repeated until it reaches at least three times kLongScriptBytes, so the script
    // needs several pieces.
    std::string text;
    // Each repeat holds JS escapes, an escaped quote and an escaped backslash, so the literal
    // below stays valid JavaScript.
    while (text.size() < 3 * host::PageScriptRunner::kLongScriptBytes)
        text += H("长脚本\\\"引号\\\"a\\\\b"); // escapes of the JS text
    // The text sits inside a double-quoted JS literal wrapped in '<' and '>', so a lost or doubled
    // piece would show at the ends or in the length.
    const std::string script = "show('<'+(" + std::string("\"") + text + "\")+'>');";
    window->scripts().execJs(script);
    ASSERT_TRUE(waitJs(QStringLiteral("calls.length > 0"), 60000));
    const QString got = eval(QStringLiteral("calls.pop()")).toString();
    // This is what the JS literal evaluates to: `\"` becomes `"`, and then `\\` becomes `\`. In
    // one repeat, `a\\b` yields `a\b`.
    const QString expected = QLatin1Char('<') +
                             platform::fromHost(text)
                                 .replace(QLatin1String("\\\""), QLatin1String("\""))
                                 .replace(QLatin1String("\\\\"), QLatin1String("\\")) +
                             QLatin1Char('>');
    // The size is compared first so a mismatch gives a readable message; the full compare uses
    // EXPECT_TRUE so the huge strings are not printed.
    EXPECT_EQ(got.size(), expected.size());
    EXPECT_TRUE(got == expected);
    // The variable it went over in is gone.
    EXPECT_EQ(eval(QStringLiteral("Object.keys(window).filter(function(k){return k.indexOf('__poshost_fill_')==0;})"
                                  ".length"))
                  .toInt(),
              0);
    // A long script that fails part-way has run up to the failure.
    window->scripts().execJs("var x='" + std::string(host::PageScriptRunner::kLongScriptBytes, 'x') +
                             "';show('before');undefinedFunctionOfALongScript();");
    // The script is made long only by the string of kLongScriptBytes 'x', and show('before') must
    // still run before the undefined function throws.
    ASSERT_TRUE(waitJs(QStringLiteral("calls.indexOf('before') >= 0"), 60000));
}
