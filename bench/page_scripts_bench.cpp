// Throughput of handing a large value to the page, and the round trip of one console command.
//
// 1. runJsWithValue of a 10 MB value (ASCII, then Chinese) until the page's template has run, against one
//    runJavaScript that carries the whole value in a single statement; five runs of each.
// 2. 10 000 console commands from the page (five runs), each waiting for its answer template, against the bare round
//    trip page -> host -> runJavaScript back.
#include "bench_support.h"
#include "host/console_channel.h"
#include "host/host_page.h"
#include "host/main_window.h"
#include "host/script_runner.h"
#include "platform/codepage.h"
#include "platform/folders.h"
#include "platform/ini_file.h"
#include "support/test_support.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QUrl>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>
#include <cstdlib>
#include <unistd.h>

using namespace poshost;
using bench::eval;

namespace {

QString jsLiteral(const QString& s)
{
    QString o = QStringLiteral("\"");
    for (QChar c : s) {
        if (c == QLatin1Char('"') || c == QLatin1Char('\\')) o += QLatin1Char('\\');
        o += c;
    }
    return o + QLatin1Char('"');
}

struct Spread {
    double min, median, max;
};

Spread spread(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return {v.front(), v[v.size() / 2], v.back()};
}

// MB/s until the page's template has seen the whole value.
double timed(host::MainWindow& w, qsizetype length, const std::function<void()>& send)
{
    eval(w, QStringLiteral("window.got = 0; true"));
    QElapsedTimer t;
    t.start();
    send();
    test::waitUntil([&] { return eval(w, QStringLiteral("window.got")).toLongLong() == length; }, 600000);
    return double(length) * 2 / (1024.0 * 1024.0) / (double(t.nsecsElapsed()) / 1e9);
}

// Five runs of each way, taking turns: the value as UTF-16 (runJsWithValue), as code-page text (the way
// the host's answers go), and one runJavaScript statement carrying the whole value.
void valueTransfer(host::MainWindow& w, const char* label, const QString& value)
{
    const std::string hostValue = platform::toHost(value);
    const QString single = QStringLiteral("var big2=") + jsLiteral(value) + QStringLiteral(";window.got=big2.length;");
    std::vector<double> wide, codePage, bare;
    for (int run = 0; run < 5; ++run) {
        wide.push_back(timed(w, value.size(), [&] {
            w.scripts().runJsWithValue(QStringLiteral("window.got = [val].length"), QStringLiteral("[val]"), value,
                                       QStringLiteral("big"));
        }));
        codePage.push_back(timed(w, value.size(), [&] {
            w.scripts().runJsWithValueHost("window.got = [val].length", "[val]", hostValue, "big");
        }));
        bare.push_back(timed(w, value.size(), [&] { w.page()->runJavaScript(single); }));
    }
    // Each run's ratio to the one statement of the same run: the machine's load moves less between them.
    std::vector<double> wideRatio, codePageRatio;
    for (size_t i = 0; i < bare.size(); ++i) {
        wideRatio.push_back(wide[i] / bare[i]);
        codePageRatio.push_back(codePage[i] / bare[i]);
    }
    const Spread a = spread(wide), b = spread(codePage), c = spread(bare);
    const Spread ra = spread(wideRatio), rb = spread(codePageRatio);
    std::printf("%-8s MB/s min/median/max: UTF-16 value %.1f/%.1f/%.1f  code-page value %.1f/%.1f/%.1f  "
                "one statement %.1f/%.1f/%.1f  ratio per run min/median/max: UTF-16 %.2f/%.2f/%.2f  code page "
                "%.2f/%.2f/%.2f\n",
                label, a.min, a.median, a.max, b.min, b.median, b.max, c.min, c.median, c.max, ra.min, ra.median,
                ra.max, rb.min, rb.median, rb.max);
}

} // namespace

int main(int argc, char** argv)
{
    if (geteuid() == 0) setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 0);
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    test::TempDir dir;
    platform::setAppFolder(dir.path());
    setenv("TMPDIR", dir.path().c_str(), 1);
    const std::string page = std::string(POSHOST_SOURCE_DIR) + "/bench/pages/bench.html";
    platform::IniFile pos(platform::appFile("pos.ini"));
    pos.writeString(H("系统设置"), "url", QUrl::fromLocalFile(QString::fromStdString(page)).toString().toStdString());
    host::prepareBrowserSwitches();
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    host::MainWindow w;
    w.show();
    test::waitUntil([&] { return eval(w, QStringLiteral("typeof ready !== 'undefined'")).toBool(); }, 60000);

    std::printf("== value transfer into the page (10 MB as UTF-16) ==\n");
    valueTransfer(w, "ASCII", QString(5 * 1024 * 1024, QLatin1Char('a')));
    QString chinese;
    const QString unit = QStringLiteral("中文价格合计收银");
    while (chinese.size() < 5 * 1024 * 1024) chinese += unit;
    valueTransfer(w, "Chinese", chinese);

    std::printf("== console round trip, 10000 commands ==\n");
    // A command that answers with a short value, as "读取文件" of a small file does.
    w.console().setHandler("读取文件", [](const host::ConsoleRequest& r) {
        r.answer("hello");
        return false;
    });
    // The bare round trip: the page's message comes back as a script and nothing else.
    host::HostPage* hp = w.page();
    auto channel = hp->onConsoleMessage;
    hp->onConsoleMessage = [&](const QString& msg, const QString& src) {
        if (msg == QLatin1String("bare")) {
            hp->runJavaScript(QStringLiteral("done()"));
            return;
        }
        channel(msg, src);
    };
    // Five runs of each mode, taking turns; each run's median, 99th percentile and rate.
    for (const char* mode : {"bare", "command"}) {
        std::vector<double> med, p99, rate;
        for (int run = 0; run < 5; ++run) {
            eval(w, QStringLiteral("runTrips('%1', 10000); true").arg(QLatin1String(mode)));
            test::waitUntil([&] { return eval(w, QStringLiteral("tripsDone")).toBool(); }, 600000);
            const QVariantList r = eval(w, QStringLiteral("tripStats()")).toList();
            med.push_back(r.value(0).toDouble());
            p99.push_back(r.value(1).toDouble());
            rate.push_back(r.value(2).toDouble());
        }
        const Spread m = spread(med), p = spread(p99), c = spread(rate);
        std::printf("%-8s min/median/max: median %.3f/%.3f/%.3f ms  p99 %.3f/%.3f/%.3f ms  %.0f/%.0f/%.0f commands/s\n",
                    mode, m.min, m.median, m.max, p.min, p.median, p.max, c.min, c.median, c.max);
    }
    return 0;
}
