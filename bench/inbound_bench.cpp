// Big texts coming into the host: the peak memory of the host process (this one; the page's renderer is
// another process) against the size of the text, through the real main window (offscreen).
//   console   "写入文件" from the page's console.log with a content of the given size (ASCII, with "#13#10"
//             line breaks), until its "return" template has run;
//   dialog    a long dialog command ("cmd_begin", parts of 10 000 characters, "cmd_end"; the browser cuts
//             a dialog text after 10 240 characters) whose JSON object carries a value of the given size
//             in "内容" of "复制"; the routine of "复制" is replaced by one that reads
//             "内容" like the clipboard routine does and only keeps its length (the clipboard's own copies
//             are no part of the channel);
//   forwarder a caller (curl, another process) posts a small body to the forwarder; the upstream (python3,
//             another process) replies with JSON-like text of the given size; until the page's receive
//             script has run with the reply in "[return]";
//   log       the browser's own part: console.log of a text of the given size that is no command;
//   log-wide  the same with one Chinese character in the text (the page then holds it in UTF-16).
// Each run: peak memory above the start (VmHWM after malloc_trim and clear_refs 5, minus VmRSS at the
// start) and the process's peak VmHWM, min/median/max over the runs.
// Usage: inbound_bench console|dialog|forwarder|log|log-wide [MB, default 100] [runs, default 5]
#include "bench_support.h"
#include "boxes/message_box.h"
#include "host/dialog_channel.h"
#include "host/host_page.h"
#include "host/main_window.h"
#include "platform/codepage.h"
#include "platform/folders.h"
#include "platform/ini_file.h"
#include "support/test_support.h"

#include <QApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QUrl>
#include <QWebEnginePage>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <malloc.h>
#include <string>
#include <unistd.h>
#include <vector>

using namespace poshost;
using bench::statusKb;

namespace {

void settleMemory()
{
    malloc_trim(0);
    std::ofstream("/proc/self/clear_refs") << "5";
}

struct Spread {
    double min, median, max;
};

Spread spread(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return {v.front(), v[v.size() / 2], v.back()};
}

// A page script that makes `window.big` of exactly `bytes` ASCII bytes from a repeated line.
QString makeBig(const char* line, size_t bytes)
{
    return QStringLiteral("(function(){var l=%1;var s=l.repeat(Math.floor(%2/l.length));"
                          "s+=l.slice(0,%2-s.length);window.big=s;return s.length;})()")
        .arg(QString::fromUtf8(QJsonDocument(QJsonArray{QString::fromUtf8(line)}).toJson(QJsonDocument::Compact))
                 .mid(1)
                 .chopped(1),
             QString::number(bytes));
}

// The upstream: answers every request with the bytes of `file`.
const char* const kUpstream = R"(
import http.server, sys
data = open(sys.argv[2], 'rb').read()
class H(http.server.BaseHTTPRequestHandler):
    protocol_version = 'HTTP/1.0'
    def do_POST(self):
        self.rfile.read(int(self.headers.get('Content-Length', 0)))
        self.send_response(200)
        self.send_header('Content-Length', str(len(data)))
        self.end_headers()
        self.wfile.write(data)
    def log_message(self, *a):
        pass
http.server.HTTPServer(('127.0.0.1', int(sys.argv[1])), H).serve_forever()
)";

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: inbound_bench console|dialog|forwarder|log|log-wide [MB] [runs]\n");
        return 2;
    }
    const std::string mode = argv[1];
    const size_t mb = argc > 2 ? size_t(std::atol(argv[2])) : 100;
    const int runs = argc > 3 ? std::atoi(argv[3]) : 5;
    const size_t bytes = mb * 1000 * 1000;

    bench::prepareOffscreenBrowser();
    QApplication qapp(argc, argv);
    platform::setHostCodePage(936);

    test::TempDir app;
    bench::prepareTillApp(app);
    host::MainWindow window;
    window.show();
    auto eval = [&](const QString& script) { return bench::eval(window, script, 600000); };
    if (!test::waitUntil([&] { return eval("typeof send === 'function'").toBool(); }, 30000)) {
        std::printf("the page did not load\n");
        return 1;
    }

    size_t got = 0;
    window.dialogs().setHandler("复制", [&](const host::JsonCommand& cmd) { got = cmd.str("内容").size(); });

    QProcess upstream;
    int forwarderPort = 0;
    if (mode == "forwarder") {
        const std::string reply = app.file("reply.json");
        {
            // JSON-like rows; about 30 % of the bytes are URL-encoded into three.
            const std::string row = "{\"id\":1234567,\"name\":\"abcdefghijklmnop\",\"price\":12.50,\"qty\":3},";
            std::string text = "[";
            while (text.size() + row.size() + 1 < bytes) text += row;
            text.append(bytes - 1 - text.size(), 'x');
            text += ']';
            std::ofstream(reply, std::ios::binary) << text;
        }
        const int upPort = test::freePort();
        upstream.start("python3", {"-c", kUpstream, QString::number(upPort), QString::fromStdString(reply)});
        if (!upstream.waitForStarted()) return 1;
        forwarderPort = test::freePort();
        const QString start =
            QStringLiteral("cmd_body={\"cmd\":\"启动服务器\",\"回传URL\":\"http://127.0.0.1:%1/mst/api.php\","
                           "\"接收事件\":\"window.got=('[return]').length;window.val='[val]';\","
                           "\"操作类型\":\"t\",\"端口\":\"%2\"}")
                .arg(upPort)
                .arg(forwarderPort);
        const QString quoted =
            QString::fromUtf8(QJsonDocument(QJsonArray{start}).toJson(QJsonDocument::Compact)).mid(1).chopped(1);
        eval("alert(" + quoted + "); true");
        test::waitUntil([] { return false; }, 1500); // the upstream starts listening
    }

    std::vector<double> above, peak;
    for (int run = 0; run < runs; ++run) {
        eval("window.big = ''; window.done = 0; window.got = 0; true");
        if (mode == "console" || mode == "log" || mode == "log-wide") {
            eval(makeBig("abcdefghijklmnopqrstuvwxyz0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ.,;{}[]\\\"#13#10", bytes));
            if (mode == "console") {
                const std::string file = app.file("out" + std::to_string(run) + ".txt");
                eval("window.big = 'cmd=写入文件\\r\\nfile=" + QString::fromStdString(file) +
                     "\\r\\ncontent=' + window.big + '\\r\\nreturn=window.done=1\\r\\n'; true");
            }
        } else if (mode == "dialog") {
            eval(makeBig("abcdefghijklmnopqrstuvwxyz0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ.,;{}[]", bytes));
            eval("window.big = 'cmd_body=' + JSON.stringify({cmd: '复制', 内容: window.big}); true");
        }
        settleMemory();
        const long before = statusKb("VmRSS");
        if (mode == "console") {
            eval("send(window.big); true");
            if (!test::waitUntil([&] { return eval("window.done === 1").toBool(); }, 600000)) return 1;
            const std::string file = app.file("out" + std::to_string(run) + ".txt");
            if (run == 0) std::printf("file written: %zu bytes\n", test::readFile(file).size());
            std::remove(file.c_str());
        } else if (mode == "log") {
            eval("console.log(window.big); true");
        } else if (mode == "log-wide") {
            eval("console.log('\u4e2d' + window.big.slice(1)); true");
        } else if (mode == "dialog") {
            got = 0;
            eval("alert('cmd_begin'); for (var i = 0; i < window.big.length; i += 10000) "
                 "alert('cmd_list=' + window.big.slice(i, i + 10000)); alert('cmd_end'); true");
            if (got != bytes) std::printf("run %d: the command read %zu bytes\n", run, got);
        } else if (mode == "forwarder") {
            QProcess caller;
            caller.start("curl", {"-s", "-o", "/dev/null", "-d", "body=hello+world",
                                  QStringLiteral("http://127.0.0.1:%1/").arg(forwarderPort)});
            if (!test::waitUntil([&] { return eval("window.got > 0").toBool(); }, 600000)) return 1;
            test::waitUntil([&] { return caller.state() == QProcess::NotRunning; }, 600000);
            if (run == 0) std::printf("page script: [return] of %.0f characters\n", eval("window.got").toDouble());
        } else {
            std::fprintf(stderr, "unknown mode %s\n", mode.c_str());
            return 2;
        }
        const long hwm = statusKb("VmHWM");
        above.push_back((hwm - before) / 1024.0);
        peak.push_back(hwm / 1024.0);
    }
    const double textMib = double(bytes) / (1024.0 * 1024.0);
    const Spread a = spread(above), p = spread(peak);
    std::printf("%s, text %zu bytes (%.1f MiB), %d runs, min/median/max: peak above the start "
                "%.0f/%.0f/%.0f MiB = %.2f/%.2f/%.2f x the text; process peak %.0f/%.0f/%.0f MiB\n",
                mode.c_str(), bytes, textMib, runs, a.min, a.median, a.max, a.min / textMib, a.median / textMib,
                a.max / textMib, p.min, p.median, p.max);
    if (upstream.state() != QProcess::NotRunning) {
        upstream.kill();
        upstream.waitForFinished();
    }
    boxes::setMessageBoxRecorder({});
    return 0;
}
