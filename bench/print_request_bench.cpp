// A whole "导出JPG" print request, from the page's alert to its print-finished script, for a receipt
// of three pages, against the engine's own work for the same report called directly (load the
// template, bind the data, prepare, export the pictures). Median of the runs.
#include "bench_support.h"
#include "host/dialog_channel.h"
#include "host/host_page.h"
#include "host/main_window.h"
#include "host/page_scripts.h"
#include "platform/codepage.h"
#include "platform/folders.h"
#include "platform/host_text.h"
#include "platform/ini_file.h"
#include "print/print_form.h"
#include "report/variables.h"
#include "support/test_support.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QUrl>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>
#include <vector>

using namespace poshost;
using bench::eval;
using nlohmann::ordered_json;

namespace {

// Builds the receipt body as UTF-8 JSON; ordered_json keeps the keys in insertion order. For rows
// = 2, 明细 holds {"品名":"商品名称1","数量":1} and {"品名":"商品名称2","数量":2}; 数量 cycles through 1 to 5.
std::string body(int rows)
{
    ordered_json b = {{"单号", "R-000123"}, {"合计", 1234.56}};
    ordered_json lines = ordered_json::array();
    for (int i = 0; i < rows; ++i) lines.push_back({{"品名", "商品名称" + std::to_string(i + 1)}, {"数量", i % 5 + 1}});
    b["明细"] = lines;
    return b.dump();
}

// The engine's work for one export, called directly.
size_t directExport(const std::string& templateFile, const std::string& hostBody, const std::string& base)
{
    // Cleared first, so variables left by an earlier export or print request do not carry into
    // this one.
    report::globalVariables().Clear();
    print::PrintForm form;
    form.Create_userData(1, {"", hostBody, "JSON"});
    form.report.LoadFromFile(templateFile);
    form.report.PrepareReport();
    form.report.ExportToJPEG(base);
    // The prepared page count is what main uses to grow the body until the receipt spans three
    // pages.
    return form.report.Prepared.pages.size();
}

// Takes its own copy, so the caller's order of runs is kept. With an even count it picks the upper
// middle; with 31 runs it is index 15.
double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    // At least one run, 31 by default. Each loop below makes runs + 1 passes and drops the first.
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 31;
    // The sandbox is disabled only when running as root. The offscreen platform is used unless one
    // is already set.
    if (geteuid() == 0) setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 0);
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    test::TempDir dir;
    // The app folder and TMPDIR both point into the temporary directory, so pos.ini, the template
    // and the exported pictures stay there.
    platform::setAppFolder(dir.path());
    setenv("TMPDIR", dir.path().c_str(), 1);
    const std::string page = std::string(POSHOST_SOURCE_DIR) + "/tests/fixtures/pages/till.html";
    platform::IniFile pos(platform::appFile("pos.ini"));
    // The till page's file URL is written under 系统设置 before the window is built.
    pos.writeString(H("系统设置"), "url", QUrl::fromLocalFile(QString::fromStdString(page)).toString().toStdString());
    host::prepareBrowserSwitches();
    // Qt WebEngine needs this attribute set before the QApplication exists.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);

    // The receipt template in the store, and a body long enough for three pages.
    const std::string folder = dir.file("Report/F1");
    QDir().mkpath(QString::fromStdString(folder));
    // The Report/F1/小票.rmf path matches the command's FileID "F1" and mb_file "小票".
    const std::string templateFile = folder + "/" + "小票.rmf";
    test::writeFile(templateFile,
                    test::readFile(std::string(POSHOST_SOURCE_DIR) + "/tests/fixtures/print_request/ticket.rmf"));
    QDir().mkpath(QString::fromStdString(dir.file("direct")));
    QDir().mkpath(QString::fromStdString(dir.file("request")));
    int rows = 10;
    while (directExport(templateFile, platform::utf8ToHost(body(rows)), dir.file("direct/p.jpg")) < 3) rows += 2;
    // Converted once and reused by every direct export. The request carries the UTF-8 body inside
    // its JSON instead.
    const std::string hostBody = platform::utf8ToHost(body(rows));

    host::MainWindow w;
    w.show();
    test::waitUntil([&] { return eval(w, QStringLiteral("typeof ask !== 'undefined'")).toBool(); }, 60000);

    const ordered_json cmd = {{"cmd", "打印"},
                              {"操作", "导出JPG"},
                              {"mb_file", "小票"},
                              {"body", body(rows)},
                              {"UserKEY", "k"},
                              {"FileID", "F1"},
                              {"savefile", dir.file("request/p.jpg")},
                              {"事件_打印结束", "window.t1 = performance.now(); window.stage = '[val]'"}};
    // The command is dumped, prefixed with "cmd_body=", then dumped again as a JSON string. That
    // yields a quoted, escaped literal that can stand as alert's argument.
    const QString literal = QString::fromStdString(ordered_json("cmd_body=" + cmd.dump()).dump());
    // runPrint zeroes t1 before stamping t0, so the wait below ends only once this request's
    // finish script has run.
    eval(w, QStringLiteral("window.runPrint = function() { window.t1 = 0; window.t0 = performance.now(); alert(%1); };"
                           " true")
                .arg(literal));

    // The part of the round trip spent inside the print request itself.
    // (The print-finished script runs inside too: handing a script to the page costs next to nothing.)
    auto inner = w.dialogs().handler("打印");
    double innerMs = 0;
    // Wraps the existing 打印 handler to time only the request's own work. innerMs is overwritten by
    // each request and read right after it.
    w.dialogs().setHandler("打印", [&](const host::JsonCommand& c) {
        QElapsedTimer t;
        t.start();
        inner(c);
        innerMs = double(t.nsecsElapsed()) / 1e6;
    });

    std::vector<double> request, direct, inside;
    for (int i = 0; i < runs + 1; ++i) {
        eval(w, QStringLiteral("runPrint(); true"));
        test::waitUntil([&] { return eval(w, QStringLiteral("window.t1 > 0")).toBool(); }, 600000);
        const double ms = eval(w, QStringLiteral("window.t1 - window.t0")).toDouble();
        // The finish script sets stage from its [val]. Anything but "005" means the request
        // failed, and the benchmark stops.
        if (eval(w, QStringLiteral("window.stage")).toString() != QLatin1String("005")) {
            std::fprintf(stderr, "print request failed: %s\n",
                         eval(w, QStringLiteral("window.stage")).toString().toUtf8().constData());
            return 1;
        }
        QElapsedTimer t;
        t.start();
        // The direct export runs right after each request, so both are measured under the same
        // machine load.
        directExport(templateFile, hostBody, dir.file("direct/p.jpg"));
        const double directMs = double(t.nsecsElapsed()) / 1e6;
        if (i > 0) { // the first run warms caches (fonts, code page tables)
            request.push_back(ms);
            inside.push_back(innerMs);
            direct.push_back(directMs);
        }
    }
    // The channel alone: the same alert and script with a request that does nothing.
    std::vector<double> bare;
    // This handler only fills "005" into the finish script and runs it, leaving the
    // alert-to-script channel as the sole cost measured.
    w.dialogs().setHandler("打印", [](const host::JsonCommand& c) {
        c.page->execJs(platform::hostReplaceAll(c.str("事件_打印结束"), "[val]", "005"));
    });
    for (int i = 0; i < runs + 1; ++i) {
        eval(w, QStringLiteral("runPrint(); true"));
        test::waitUntil([&] { return eval(w, QStringLiteral("window.t1 > 0")).toBool(); }, 600000);
        if (i > 0) bare.push_back(eval(w, QStringLiteral("window.t1 - window.t0")).toDouble());
    }

    const double r = median(request), d = median(direct);
    std::printf("receipt of 3 pages (%d rows), %d runs\n", rows, runs);
    std::printf("whole request (alert -> print-finished script)  median %.1f ms\n", r);
    std::printf("  of which inside RunPrintRequest  median %.1f ms\n", median(inside));
    std::printf("engine called directly (load, bind, prepare, export)  median %.1f ms\n", d);
    std::printf("channel alone (alert -> script, empty request)  median %.2f ms\n", median(bare));
    // Request median over direct median: 60 ms against 50 ms gives 1.20.
    std::printf("ratio %.2f (target <= 1.2)\n", r / d);
    return 0;
}
