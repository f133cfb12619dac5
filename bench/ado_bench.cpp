// "执行SQL" over the SQLite3 ODBC driver, 6 columns (integers, reals, Chinese text):
//  1. host side: rows per second and peak memory, five runs, the page scripts counted, not run;
//  2. end to end through the real main window, five runs: from the page's console.log until its template
//     has received the end event, one page script per row.
// Usage: ado_bench [rows] [e2e-rows]
#include "bench_support.h"
#include "boxes/message_box.h"
#include "host/commands/ado_store.h"
#include "host/host_page.h"
#include "host/main_window.h"
#include "platform/codepage.h"
#include "platform/folders.h"
#include "platform/ini_file.h"
#include "platform/sqlite_db.h"
#include "support/test_support.h"

#include <QApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QUrl>
#include <QWebEnginePage>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <malloc.h>
#include <unistd.h>
#include <vector>

using namespace poshost;
using bench::statusKb;
using Clock = std::chrono::steady_clock;

namespace {

// Every connection string the bench builds names this SQLite3 ODBC driver file.
const std::string kDriver = "/usr/lib/x86_64-linux-gnu/odbc/libsqlite3odbc.so";

void makeTable(const std::string& path, int rows)
{
    platform::SqliteDb db(path);
    db.exec("create table goods(id INTEGER, qty INTEGER, price REAL, weight REAL, name TEXT, pack TEXT)");
    // The recursive CTE counts i from 1 to rows and inserts one row per i, for example price 2.74
    // and pack text ending in 2 for i = 2; its anchor always yields i = 1, so rows = 0 or less
    // still inserts one row.
    db.exec("with recursive n(i) as (select 1 union all select i + 1 from n where i < " + std::to_string(rows) +
            ") insert into goods select i, i % 97, i * 1.37, i / 7.0, '商品名称' || i, '规格：每箱' || (i % 24) ||"
            " '瓶，产地中国' from n");
}

// Counts the scripts and their bytes instead of running them.
class CountingPage : public host::PageScripts {
public:
    // Counting instead of running keeps the page's work out of the host-side time and memory.
    void execJs(const std::string& s) override
    {
        ++scripts;
        bytes += s.size();
    }
    void runJsWithValue(const QString&, const QString&, const QString&, const QString&) override {}
    size_t scripts = 0;
    size_t bytes = 0;
};

std::string message(const std::string& conn, const std::string& tmpl)
{
    // Each field is a key=value line ended by CRLF; tmpl becomes the return template.
    return "cmd=" + H("执行SQL") + "\r\nconnectionString=" + conn + "\r\nSQL=select * from goods\r\nreturn=" + tmpl +
           "\r\n";
}

int runE2e(const std::string& conn, std::vector<double>& ms, long& rows)
{
    test::TempDir app;
    bench::prepareTillApp(app);
    host::MainWindow window;
    window.show();
    auto eval = [&](const QString& script) { return bench::eval(window, script, 60000); };
    if (!test::waitUntil([&] { return eval("typeof send === 'function'").toBool(); }, 30000)) return 1;
    // Counts code-1 "SQL" events as rows in window.n and stamps window.t1 when a code-2 event
    // arrives.
    const QString text = platform::fromHost(message(conn, "(function(e){if(e.event==\"SQL\"&&e.code==1)window.n++;else "
                                                          "if(e.code==2)window.t1=performance.now();})([val]);"));
    for (int run = 0; run < 5; ++run) {
        // Encoding a one-element JSON array and cutting off its brackets leaves text as a quoted,
        // escaped script string literal.
        eval("window.n=0; window.t1=0; window.t0=performance.now(); send(" +
             QString::fromUtf8(QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact)).mid(1).chopped(1) +
             "); true");
        // t1 is reset to 0 before each send, so this waits for this run's end; a failure returns 1
        // with ms holding only the finished runs.
        if (!test::waitUntil([&] { return eval("window.t1 > 0").toBool(); }, 600000)) return 1;
        ms.push_back(eval("window.t1 - window.t0").toDouble());
        // Overwritten on each run, so the report shows the last run's count.
        rows = static_cast<long>(eval("window.n").toDouble());
    }
    // Drops the OK-answering recorder that prepareTillApp installed.
    boxes::setMessageBoxRecorder({});
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    // atoi yields 0 for a non-number; an e2eRows of 0 skips the end-to-end part.
    const int rows = argc > 1 ? std::atoi(argv[1]) : 100000;
    const int e2eRows = argc > 2 ? std::atoi(argv[2]) : 20000;
    bench::prepareOffscreenBrowser();
    QApplication qapp(argc, argv);
    platform::setHostCodePage(936);

    test::TempDir dir;
    const std::string path = dir.file("goods.db");
    makeTable(path, rows);
    // ADO_BENCH_EXTRA is appended right after the path, so extra attributes need their own leading
    // semicolon.
    const std::string conn = "DRIVER=" + kDriver + ";Database=" + path +
                             (std::getenv("ADO_BENCH_EXTRA") ? std::getenv("ADO_BENCH_EXTRA") : "");
    std::printf("rows: %d x 6 columns\n", rows);

    // Host side, five runs: the heap's free pages are given back and the high-water mark reset first.
    std::vector<double> times, peaks;
    size_t scripts = 0, bytes = 0;
    for (int run = 0; run < 5; ++run) {
        // A fresh store and page each run, so no state carries over; scripts and bytes end up from
        // the last run.
        host::AdoStore store;
        CountingPage page;
        host::ConsoleRequest req;
        req.message = message(conn, "show([val]);");
        req.page = &page;
        malloc_trim(0);
        std::ofstream("/proc/self/clear_refs") << "5";
        const long before = statusKb("VmRSS");
        const auto t0 = Clock::now();
        store.executeSql(req);
        times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        // Both figures are in kB: a high-water mark 51200 kB above the starting RSS prints as 50.0
        // MiB.
        peaks.push_back((statusKb("VmHWM") - before) / 1024.0);
        scripts = page.scripts;
        bytes = page.bytes;
    }
    // With exactly five sorted runs, index 2 is the median.
    std::sort(times.begin(), times.end());
    std::sort(peaks.begin(), peaks.end());
    const double mib = static_cast<double>(bytes) / (1024.0 * 1024.0);
    // Rows per second is rows over the median milliseconds times 1000: 100000 rows in 500 ms gives
    // 200000.
    std::printf("host side, 5 runs, min/median/max: %.0f/%.0f/%.0f ms (median %.0f rows/s), %zu scripts, %zu bytes of "
                "scripts\n",
                times.front(), times[2], times.back(), rows / times[2] * 1000.0, scripts, bytes);
    std::printf("peak memory above the start, min/median/max: %.1f/%.1f/%.1f MiB = %.2f/%.2f/%.2f x the scripts' "
                "bytes\n",
                peaks.front(), peaks[2], peaks.back(), peaks.front() / mib, peaks[2] / mib, peaks.back() / mib);

    if (e2eRows > 0) {
        const std::string small = dir.file("small.db");
        makeTable(small, e2eRows);
        std::vector<double> ms;
        long got = 0;
        // This connection string omits ADO_BENCH_EXTRA and points at its own table of e2eRows
        // rows.
        if (runE2e("DRIVER=" + kDriver + ";Database=" + small, ms, got) == 0) {
            std::sort(ms.begin(), ms.end());
            // got counts the row events of the last run, to be compared with e2eRows.
            std::printf("end to end, %d rows, 5 runs, min/median/max: %.0f/%.0f/%.0f ms (median %.0f rows/s), page "
                        "counted %ld row events\n",
                        e2eRows, ms.front(), ms[2], ms.back(), e2eRows / ms[2] * 1000.0, got);
        } else
            std::printf("end to end: the page did not answer\n");
    }
    return 0;
}
