// The console and dialog command channels through the real browser.
#include "e2e/host_fixture.h"
#include "host/console_channel.h"
#include "host/dialog_channel.h"
#include "host/host_page.h"
#include "platform/codepage.h"
#include "platform/folders.h"
#include "platform/ini_file.h"
#include "support/http_server.h"

#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>

using namespace poshost;
using poshost::test::consoleMessage;
using poshost::test::HostFixture;

namespace {

// Replaces the host's console command handlers with recorders, so the tests see which command ran
// and with what message.
class ConsoleChannelTest : public HostFixture {
protected:
    void SetUp() override
    {
        HostFixture::SetUp();
        // These handlers record and return false. The cases below show that what follows still
        // differs: chdir and 初始化 end the message, while 连接MQTT goes on to a handshake.
        for (const char* name : {"chdir", "SQLite_GetTable", "SQLite_Free", "cmd", "exec", "连接MQTT", "初始化"}) {
            window->console().setHandler(name, [this, name](const host::ConsoleRequest& r) {
                ran.push_back({name, r.message});
                return false;
            });
        }
        // 执行SQL returns true only when connectionString is "ok". This drives the "completed" and
        // "stopped" cases, where only the completed run reaches the handshake.
        window->console().setHandler("执行SQL", [this](const host::ConsoleRequest& r) {
            ran.push_back({"执行SQL", r.message});
            return platform::hostToUtf8(r.value("connectionString")) == "ok";
        });
    }
    // Handshake calls are the entries with a v member, so this counts them among all calls.
    int handshakes() { return eval(QStringLiteral("calls.filter(function(c){return c.v;}).length")).toInt(); }
    std::vector<std::pair<std::string, std::string>> ran;
};

TEST_F(ConsoleChannelTest, DispatchAndHandshake)
{
    struct Case {
        const char* name;
        std::string message;
        std::vector<std::string> runs;
        int handshakes;
    };
    // The "other case" entry shows command names are matched case-sensitively: Exec runs nothing
    // and the handshake text is still acted on. A single line without CR LF is no command.
    const std::vector<Case> cases = {
        {"plain log", "hello", {}, 0},
        {"handshake alone", "pos_run://", {}, 1},
        {"handshake inside chdir", consoleMessage({{"cmd", "chdir"}, {"dir", "pos_run://"}}), {"chdir"}, 0},
        {"handshake inside 初始化", consoleMessage({{"cmd", "初始化"}, {"x", "pos_run://"}}), {"初始化"}, 0},
        {"other case", consoleMessage({{"cmd", "Exec"}, {"x", "pos_run://"}}), {}, 1},
        {"second group then handshake", consoleMessage({{"cmd", "连接MQTT"}, {"x", "pos_run://"}}), {"连接MQTT"}, 1},
        {"command named cmd", consoleMessage({{"cmd", "cmd"}}), {"cmd"}, 0},
        {"single line without CR LF", "cmd=exec", {}, 0},
        {"completed 执行SQL continues",
         consoleMessage({{"cmd", "执行SQL"}, {"connectionString", "ok"}, {"x", "pos_run://"}}),
         {"执行SQL"},
         1},
        {"stopped 执行SQL ends",
         consoleMessage({{"cmd", "执行SQL"}, {"connectionString", "no"}, {"x", "pos_run://"}}),
         {"执行SQL"},
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ran.clear();
        // Calls build up across cases, so each case is judged by the difference from this count.
        const int before = handshakes();
        console(c.message);
        // Gives the page's messages time to reach the host before the checks.
        settle();
        std::vector<std::string> names;
        for (auto& r : ran) names.push_back(r.first);
        EXPECT_EQ(names, c.runs);
        EXPECT_EQ(handshakes() - before, c.handshakes);
    }
}

TEST_F(ConsoleChannelTest, KeysReachTheCommandAsWritten)
{
    // The #13#10 in a value reaches the handler unchanged; decoding it is left to the command.
    console(consoleMessage({{"cmd", "SQLite_GetTable"}, {"SQL", "a#13#10b"}, {"Select_DB", "1"}}));
    // The last pair has no trailing CR LF, and the check below shows its value reads as empty.
    console("cmd=SQLite_Free\r\nSelect_DB=2");
    settle();
    ASSERT_EQ(ran.size(), 2u);
    EXPECT_EQ(host::getMessageValue(ran[0].second, "SQL"), "a#13#10b");
    EXPECT_EQ(host::getMessageValue(ran[1].second, "Select_DB"), "");
}

TEST_F(ConsoleChannelTest, HandshakeCallCarriesVersionAndPath)
{
    // A bare handshake text produces one call whose p.p0 is the executable path and whose p.p4 is
    // a string.
    console("pos_run://");
    ASSERT_TRUE(waitJs(QStringLiteral("calls.length == 1")));
    EXPECT_EQ(eval(QStringLiteral("calls[0].v")).toString(), QStringLiteral("20230605"));
    EXPECT_EQ(eval(QStringLiteral("calls[0].p.p0")).toString(), QString::fromStdString(platform::executablePath()));
    EXPECT_EQ(eval(QStringLiteral("typeof calls[0].p.p4")).toString(), QStringLiteral("string"));
}

TEST_F(ConsoleChannelTest, AFailingCommandNeverLeavesTheHandler)
{
    // The throwing handler must not stop the channel: the handshake sent next still has to arrive.
    window->console().setHandler("chdir",
                                 [](const host::ConsoleRequest&) -> bool { throw std::runtime_error("boom"); });
    console(consoleMessage({{"cmd", "chdir"}}));
    console("pos_run://");
    ASSERT_TRUE(waitJs(QStringLiteral("calls.length == 1")));
}

TEST_F(ConsoleChannelTest, CommandsAreJudgedByTheOriginOfTheScriptThatLogged)
{
    // Texts the host's console handler has seen.
    std::vector<QString> seen;
    // Wraps the page's console callback to record every text the host sees, then forwards to the
    // previous callback.
    auto previous = window->page()->onConsoleMessage;
    window->page()->onConsoleMessage = [&seen, previous](const QString& msg, const QString& source) {
        seen.push_back(msg);
        previous(msg, source);
    };
    // The page is a file; a frame of another origin comes from this server and runs `frameScript`. Both
    // have the function send(text), which logs the text from the document's own script.
    QByteArray frameScript;
    // The server serves a page that defines send and then runs whatever frameScript holds when the
    // request arrives, so frameScript is set before each frame is created.
    test::RecordingServer server{[&frameScript](const test::HttpRequest&) {
        return test::httpReply("200 OK",
                               "<!DOCTYPE html><body><script>function send(t){console.log(t);}</script><script>" +
                                   frameScript + "</script>",
                               "Content-Type: text/html\r\n");
    }};
    // Turns a text into a JavaScript string literal by JSON-encoding a one-element array and
    // stripping the brackets; for example a"b becomes "a\"b".
    const auto literal = [](const QString& text) {
        return QString::fromUtf8(QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact)).mid(1).chopped(1);
    };
    // Each case runs `code` in the page or in the frame of another origin. The script in `T` logs a command
    // and then a mark (the texts of one document reach the host in order).
    struct Case {
        const char* what;
        bool inOtherOrigin;
        QString code;
        bool runs;
    };
    // own logs the command and then the mark straight from the running document.
    const QString own = QStringLiteral("send(C);send(M);");
    // blob loads the logging script T from a blob: URL made by the running document.
    const QString blob = QStringLiteral(
        "var s=document.createElement('script');s.src=URL.createObjectURL(new Blob([T],{type:'text/javascript'}));"
        "document.body.appendChild(s);");
    // dataFrame runs T inside a data: URL frame created by the running document.
    const QString dataFrame = QStringLiteral(
        "var d=document.createElement('iframe');d.src='data:text/html,'+encodeURIComponent('<script>'+T+'<\\/script>');"
        "document.body.appendChild(d);");
    // Only code of the page's own origin runs the command: its script, its eval, its blob script
    // and its srcdoc frame. A data: frame and any frame of the other origin, with what they
    // create, run nothing.
    const Case cases[] = {
        {"the page's script", false, own, true},
        {"the page's evaluated code", false, QStringLiteral("eval(T);"), true},
        {"a blob: script the page made", false, blob, true},
        {"the page's srcdoc frame", false,
         QStringLiteral("var d=document.createElement('iframe');d.srcdoc='<script>'+T+'<\\/script>';"
                        "document.body.appendChild(d);"),
         true},
        {"a data: frame of the page", false, dataFrame, false},
        {"a frame of another origin", true, own, false},
        {"a blob: script that frame made", true, blob, false},
        {"a data: frame of that frame", true, dataFrame, false},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ran.clear();
        // A fresh mark per case. Texts of one document arrive in order, so once the mark is seen,
        // the command logged before it has arrived too.
        const QString mark = QStringLiteral("mark %1").arg(++n);
        const QString command = QString::fromStdString(consoleMessage({{"cmd", "chdir"}, {"dir", c.what}}));
        // Defines C (the chdir command), M (the mark) and T (script text that logs C and then M),
        // then appends the case's code.
        const QString code = QStringLiteral("var C=%1,M=%2,T='console.log('+JSON.stringify(C)+');console.log('+"
                                            "JSON.stringify(M)+');';")
                                 .arg(literal(command), literal(mark)) +
                             c.code;
        if (c.inOtherOrigin) {
            frameScript = code.toUtf8();
            // Each case loads its frame from a new path, so every case gets its own request and
            // its own frameScript.
            eval(QStringLiteral("var f=document.createElement('iframe');f.src='%1';document.body.appendChild(f);true")
                     .arg(server.url(QStringLiteral("/frame%1.html").arg(n))));
        } else {
            eval(QStringLiteral("(function(){") + code + QStringLiteral("})();true"));
        }
        ASSERT_TRUE(test::waitUntil([&] { return std::find(seen.begin(), seen.end(), mark) != seen.end(); }));
        settle();
        // chdir is the only command sent here, so ran holds one entry exactly when the command was
        // accepted.
        EXPECT_EQ(ran.size(), c.runs ? 1u : 0u);
    }
}

class DialogChannelTest : public HostFixture {
protected:
    // The terminal-number file zq.ini lives in the temp folder; TerminalNumberAndIniEntries writes
    // and reads it.
    std::string terminal() { return platform::tempFolder() + "zq.ini"; }
};

TEST_F(DialogChannelTest, LongCommandsAreJoinedFromTheirParts)
{
    // The command is cut in two halves sent as cmd_list parts between cmd_begin and cmd_end. It
    // runs only at cmd_end, once the parts are joined.
    const std::string body = "cmd_body={\"cmd\":\"初始化\",\"标题\":\"x\"}";
    const size_t half = body.size() / 2;
    alert("cmd_begin");
    alert("cmd_list=" + body.substr(0, half));
    alert("cmd_list=" + body.substr(half));
    alert("cmd_end");
    EXPECT_EQ(window->windowTitle(), QStringLiteral("x"));
    // 初始化 hides the cover as well as setting the title.
    EXPECT_FALSE(window->cover()->isVisible());
    // A second cmd_end runs the buffered command again.
    window->setApplicationTitle(QStringLiteral("y"));
    alert("cmd_end");
    EXPECT_EQ(window->windowTitle(), QStringLiteral("x"));
    // None of the command texts is shown as a message box.
    EXPECT_TRUE(boxes.calls.empty());
}

TEST_F(DialogChannelTest, TextsThatAreNoCommand)
{
    // Text before cmd_body= keeps this from running as a command. With the next text, which only
    // mentions cmd_list=, it shows no box either, as the check below confirms.
    alert("xcmd_body={\"cmd\":\"初始化\",\"标题\":\"z\"}");
    EXPECT_EQ(window->windowTitle(), QStringLiteral("..."));
    alert("the text cmd_list= is only mentioned");
    EXPECT_TRUE(boxes.calls.empty());
    // A text with no command marker is shown as a box with caption 系统提示 and the information icon.
    alert("收银完成");
    ASSERT_EQ(boxes.calls.size(), 1u);
    EXPECT_EQ(boxes.calls[0].text, QStringLiteral("收银完成"));
    EXPECT_EQ(boxes.calls[0].caption, QStringLiteral("系统提示"));
    EXPECT_EQ(boxes.calls[0].icon, boxes::BoxIcon::Information);
}

TEST_F(DialogChannelTest, LoneSurrogatesReadAsQuestionMarksAsInTheConsole)
{
    struct Case {
        const char* title; // a JavaScript string literal, sent through JSON.stringify as a page does
        QString expected;
    };
    const Case cases[] = {
        {"'a\\ud800b'", QStringLiteral("a?b")},
        {"'a\\udc00b\\ud800'", QStringLiteral("a?b?")},
        {"'\\ud800\\ud800\\udc00'", QStringLiteral("??")}, // the second one is paired (one character)
        {"'\\\\ud800'", QStringLiteral("\\ud800")},        // an escaped backslash, no escape
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        window->setApplicationTitle(QStringLiteral("before"));
        eval(QStringLiteral("ask('cmd_body=' + JSON.stringify({cmd: '初始化', '标题': %1}))")
                 .arg(QString::fromUtf8(c.title)));
        EXPECT_EQ(window->windowTitle(), c.expected);
    }
    // A pair written as two escapes stays one character.
    alert("cmd_body={\"cmd\":\"初始化\",\"标题\":\"x\\ud83d\\ude00y\"}");
    // The pair written as two escapes counts as one character and gives one '?': x?y.
    EXPECT_EQ(window->windowTitle(), QStringLiteral("x?y"));
    // The console channel's text of the same string.
    std::string seen;
    // Sends the same string through the console channel to show that it reads the same text, a?b.
    window->console().setHandler("chdir", [&seen](const host::ConsoleRequest& r) {
        seen = platform::hostToUtf8(r.value("dir"));
        return false;
    });
    eval(QStringLiteral("send('cmd=chdir\\r\\ndir=a\\ud800b\\r\\n'); true"));
    EXPECT_EQ(seen, "a?b");
    EXPECT_TRUE(boxes.calls.empty());
}

TEST_F(DialogChannelTest, InputRowRunsForEveryCommandButTheEarlyEnders)
{
    // The input box and prompt start with values so the test can see whether a command touches
    // them.
    window->inputBox()->setText(QStringLiteral("old"));
    window->inputPrompt()->setText(QStringLiteral("prompt"));
    // 复制 copies its text, runs its callback and leaves the input box and prompt as they were.
    alert("cmd_body={\"cmd\":\"复制\",\"内容\":\"abc\",\"事件_复制回调\":\"show('copied')\"}");
    ASSERT_TRUE(waitJs(QStringLiteral("calls.indexOf('copied') >= 0")));
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("abc"));
    EXPECT_EQ(window->inputBox()->text(), QStringLiteral("old"));
    EXPECT_EQ(window->inputPrompt()->text(), QStringLiteral("prompt"));

    // 最大化窗口 gives no input-row values, so both the input box and the prompt are cleared.
    alert("cmd_body={\"cmd\":\"最大化窗口\"}");
    EXPECT_EQ(window->inputBox()->text(), QString());
    EXPECT_EQ(window->inputPrompt()->text(), QString());

    // 还原窗口 fills the input box and the prompt from 文本框赋值 and 提示.
    alert("cmd_body={\"cmd\":\"还原窗口\",\"文本框赋值\":\"新\",\"提示\":\"请扫码\"}");
    EXPECT_EQ(window->inputBox()->text(), QStringLiteral("新"));
    EXPECT_EQ(window->inputPrompt()->text(), QStringLiteral("请扫码"));
}

TEST_F(DialogChannelTest, NonStringValueEndsTheCommandKeepingWhatWasDone)
{
    // The numeric 标题 ends the command: the input box set earlier keeps its text, but the title and
    // the cover stay unchanged.
    alert("cmd_body={\"cmd\":\"初始化\",\"文本框赋值\":\"t\",\"标题\":5}");
    EXPECT_EQ(window->inputBox()->text(), QStringLiteral("t"));
    EXPECT_EQ(window->windowTitle(), QStringLiteral("..."));
    EXPECT_TRUE(window->cover()->isVisibleTo(window.get()));
    // A top-level array and a text that is not JSON run nothing and show no box.
    alert("cmd_body=[1,2]");
    alert("cmd_body=not json");
    EXPECT_TRUE(boxes.calls.empty());
}

TEST_F(DialogChannelTest, ACommandNestedTooDeepIsNoCommand)
{
    // A long command whose extra member nests 100 000 arrays deep ends like any malformed text.
    const std::string body = "cmd_body={\"cmd\":\"初始化\",\"标题\":\"d\",\"x\":" + std::string(100000, '[') +
                             std::string(100000, ']') + "}";
    // The deep command goes in 4000-byte parts. The whole body is rejected, so the title stays at
    // its starting text.
    alert("cmd_begin");
    for (size_t i = 0; i < body.size(); i += 4000) alert("cmd_list=" + body.substr(i, 4000));
    alert("cmd_end");
    EXPECT_EQ(window->windowTitle(), QStringLiteral("..."));
    EXPECT_TRUE(boxes.calls.empty());
    // 511 nested arrays are still accepted and the command runs.
    alert("cmd_body={\"cmd\":\"初始化\",\"标题\":\"d\",\"x\":" + std::string(511, '[') + std::string(511, ']') + "}");
    EXPECT_EQ(window->windowTitle(), QStringLiteral("d"));
}

TEST_F(DialogChannelTest, TerminalNumberAndIniEntries)
{
    platform::IniFile zq(terminal());
    // H converts the section and key names to the host code page before writing them.
    zq.writeString(H("终端设置"), H("终端号"), "0001");
    // A body with no cmd still reads the terminal number and runs its template with [val] replaced
    // by 0001.
    alert("cmd_body={\"获取终端号\":\"show('[val]')\",\"文本框赋值\":\"\"}");
    ASSERT_TRUE(waitJs(QStringLiteral("calls.indexOf('0001') >= 0")));

    // 设置终端号 writes the number even though the command x is unknown.
    alert("cmd_body={\"cmd\":\"x\",\"设置终端号\":\"0002\"}");
    EXPECT_EQ(zq.readString(H("终端设置"), H("终端号"), ""), "0002");

    // A missing section and key give an empty [val], seen as <>.
    alert("cmd_body={\"cmd\":\"读ini\",\"节点\":\"无\",\"键\":\"无\",\"值\":\"show('<[val]>')\"}");
    ASSERT_TRUE(waitJs(QStringLiteral("calls.indexOf('<>') >= 0")));

    // 写ini writes to pos.ini in the app folder; the check reads it back in the host code page.
    alert("cmd_body={\"cmd\":\"写ini\",\"节点\":\"门店\",\"键\":\"名称\",\"值\":\"一号店\"}");
    platform::IniFile pos(platform::appFile("pos.ini"));
    EXPECT_EQ(pos.readString(H("门店"), H("名称"), ""), H("一号店"));
    alert("cmd_body={\"cmd\":\"读ini\",\"节点\":\"门店\",\"键\":\"名称\",\"值\":\"show('[val]')\"}");
    ASSERT_TRUE(waitJs(QStringLiteral("calls.indexOf('一号店') >= 0")));

    // A value holding a double quote is stored as is in the named ini file.
    alert("cmd_body={\"cmd\":\"写DIY_ini\",\"file\":\"diy.ini\",\"节点\":\"s\",\"键\":\"k\",\"值\":\"a\\\"b\"}");
    platform::IniFile diy(platform::appFile("diy.ini"));
    EXPECT_EQ(diy.readString("s", "k", ""), "a\"b");
    // variable names a page variable that receives the value read, which dv shows after the
    // template has run.
    alert("cmd_body={\"cmd\":\"读DIY_ini\",\"file\":\"diy.ini\",\"节点\":\"s\",\"键\":\"k\",\"值\":\"show([val])\","
          "\"variable\":\"dv\"}");
    ASSERT_TRUE(waitJs(QStringLiteral("calls.indexOf('a\"b') >= 0")));
    EXPECT_EQ(eval(QStringLiteral("dv")).toString(), QStringLiteral("a\"b"));
}

TEST_F(DialogChannelTest, OpenFileOfAMissingFileChangesNothing)
{
    // A file that does not exist shows no box and leaves the window open.
    alert("cmd_body={\"cmd\":\"打开文件\",\"文件名\":\"/nonexistent/file.txt\",\"参数\":\"\"}");
    EXPECT_TRUE(boxes.calls.empty());
    EXPECT_TRUE(window->isVisible());
}

TEST_F(DialogChannelTest, OpenFileStartsAProgramWhosePathIsNotAscii)
{
    // The script writes its arguments separated by |. It writes to a temporary file and renames
    // it, so the output file appears only when complete.
    const std::string program = appFile("收银打开.sh");
    const std::string out = appFile("参数.txt");
    poshost::test::writeFile(program, "#!/bin/sh\nprintf '%s|' \"$@\" > \"$0.tmp\" && mv \"$0.tmp\" '" + out + "'\n");
    ASSERT_TRUE(
        QFile::setPermissions(QString::fromStdString(program), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    // The parameters are split at blanks outside quotes, so 小票 "一号 店" arrives as two arguments.
    alert("cmd_body={\"cmd\":\"打开文件\",\"文件名\":\"" + program + "\",\"参数\":\"小票 \\\"一号 店\\\"\"}");
    ASSERT_TRUE(poshost::test::waitUntil([&] { return QFile::exists(QString::fromStdString(out)); }, 10000));
    EXPECT_EQ(poshost::test::readFile(out), "小票|一号 店|");
}

TEST_F(DialogChannelTest, CommandsFromAnUntrustedOriginRunNothing)
{
    // Loads a page from another origin, so every message below comes from a document outside the
    // host's own page.
    window->page()->setHtml(QStringLiteral("<script>var calls=[];</script>"),
                            QUrl(QStringLiteral("http://127.0.0.9/")));
    ASSERT_TRUE(poshost::test::waitUntil([&] { return window->page()->url().host() == QLatin1String("127.0.0.9"); }));
    ASSERT_TRUE(waitJs(QStringLiteral("typeof calls !== 'undefined'")));
    // Neither the alert command nor the console command and handshake may run; the title stays at
    // its starting text.
    eval(QStringLiteral("alert('cmd_body={\"cmd\":\"初始化\",\"标题\":\"evil\"}'); true"));
    eval(QStringLiteral("console.log('cmd=初始化\\r\\n'); console.log('pos_run://'); true"));
    // A plain alert from that page is still shown, and the check below expects it to be the only
    // box.
    eval(QStringLiteral("alert('plain'); true"));
    settle();
    EXPECT_EQ(window->windowTitle(), QStringLiteral("..."));
    ASSERT_EQ(boxes.calls.size(), 1u);
    EXPECT_EQ(boxes.calls[0].text, QStringLiteral("plain"));
}

} // namespace
