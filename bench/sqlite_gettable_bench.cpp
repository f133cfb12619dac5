// "SQLite_GetTable" on 100 000 rows (or as given) x 6 columns (integers, reals, Chinese text):
//  1. peak memory while the answer is built (in parts, as the command builds it), against its size;
//  2. time to build the answer, against the sqlite3 shell's -json mode on the same query and file
//     (the shell's time includes its start, as a page-independent reference);
//  3. end to end through the real main window, five commands: from the page's console.log until its
//     "return" template runs with the whole answer in its variable, the process's CPU time and its peak
//     memory above the start of the command.
// Usage: sqlite_gettable_bench [rows] [--no-e2e]
#include "bench_support.h"
#include "boxes/message_box.h"
#include "host/commands/sqlite_commands.h"
#include "host/console_channel.h"
#include "host/host_page.h"
#include "host/main_window.h"
#include "platform/codepage.h"
#include "platform/folders.h"
#include "platform/ini_file.h"
#include "platform/sqlite_db.h"
#include "support/test_support.h"

#include <QApplication>
#include <QDir>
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
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

using namespace poshost;
using bench::statusKb;
using Clock = std::chrono::steady_clock;

namespace {

const char* const kQuery = "select * from goods";

// Gives the heap's free pages back and resets the high-water mark, so a peak measured next is what the
// work after it added.
void settleMemory()
{
    malloc_trim(0);
    std::ofstream("/proc/self/clear_refs") << "5";
}

void makeTable(const std::string& path, int rows)
{
    platform::SqliteDb db(path);
    db.exec("create table goods(id INTEGER, qty INTEGER, price REAL, weight REAL, name TEXT, grade TEXT)");
    db.exec("with recursive n(i) as (select 1 union all select i + 1 from n where i < " + std::to_string(rows) +
            ") insert into goods select i, i % 97, i * 1.37, i / 7.0, '商品名称' || i, '规格：每箱' || (i % 24) ||"
            " '瓶，产地中国' from n");
}

struct Spread {
    double min, median, max;
};

Spread spread(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return {v.front(), v[v.size() / 2], v.back()};
}

double cpuSeconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

struct E2eRuns {
    std::vector<double> ms, cpu, peakMib;
    size_t length = 0;
};

// Five GetTable commands from the page in one window: time until the "return" template ran, CPU time of
// this process (the host and the browser's threads in it; the page's renderer is another process) and
// the peak memory above the start of the command.
int runE2e(const std::string& dbPath, E2eRuns& out)
{
    test::TempDir app;
    bench::prepareTillApp(app);
    host::MainWindow window;
    window.show();
    host::SqliteCommands cmds;
    window.console().setHandler("SQLite_GetTable", [&](const host::ConsoleRequest& r) {
        cmds.getTable(r);
        return false;
    });
    host::ConsoleRequest open;
    open.message = "Select_DB=1\r\nfile_name=" + platform::utf8ToHost(dbPath) + "\r\n";
    cmds.create(open);

    auto eval = [&](const QString& script) { return bench::eval(window, script, 60000); };
    if (!test::waitUntil([&] { return eval("typeof send === 'function'").toBool(); }, 30000)) return 1;
    const QString message = QString::fromUtf8("cmd=SQLite_GetTable\r\nSQL=") + kQuery +
                            "\r\nvariable=big\r\nreturn=window.t1=performance.now();window.n=[val].length;\r\n";
    for (int run = 0; run < 5; ++run) {
        eval("window.big = ''; window.t1 = 0; true");
        settleMemory();
        const long before = statusKb("VmRSS");
        const double cpu0 = cpuSeconds();
        eval("window.t0=performance.now(); send(" +
             QString::fromUtf8(QJsonDocument(QJsonArray{message}).toJson(QJsonDocument::Compact)).mid(1).chopped(1) +
             "); true");
        if (!test::waitUntil([&] { return eval("window.t1 > 0").toBool(); }, 600000)) return 1;
        out.cpu.push_back(cpuSeconds() - cpu0);
        out.peakMib.push_back((statusKb("VmHWM") - before) / 1024.0);
        out.ms.push_back(eval("window.t1 - window.t0").toDouble());
        out.length = static_cast<size_t>(eval("window.n").toDouble());
    }
    boxes::setMessageBoxRecorder({});
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    int rows = 100000;
    bool e2e = true;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--no-e2e") == 0)
            e2e = false;
        else
            rows = std::atoi(argv[i]);
    }
    bench::prepareOffscreenBrowser();
    QApplication qapp(argc, argv);
    platform::setHostCodePage(936);

    test::TempDir dir;
    const std::string path = dir.file("goods.db");
    makeTable(path, rows);
    std::printf("rows: %d x 6 columns, file %s\n", rows, path.c_str());

    // 1. Peak memory of one build: the high-water mark is reset first (clear_refs 5).
    size_t answerSize = 0;
    {
        platform::SqliteDb db(path);
        settleMemory();
        const long before = statusKb("VmRSS");
        const std::vector<std::string> answer = host::buildTableAnswerParts(db, kQuery);
        const long peak = statusKb("VmHWM");
        for (const std::string& part : answer) answerSize += part.size();
        std::printf("answer: %zu bytes (host code page 936)\n", answerSize);
        std::printf("peak memory while building: %.1f MiB above the start = %.2f x the answer\n",
                    (peak - before) / 1024.0, (peak - before) * 1024.0 / static_cast<double>(answerSize));
    }

    // 2. Build time against the shell.
    std::vector<double> ours, shell;
    for (int i = 0; i < 5; ++i) {
        platform::SqliteDb db(path);
        const auto t0 = Clock::now();
        const std::vector<std::string> answer = host::buildTableAnswerParts(db, kQuery);
        ours.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    }
    const std::string shellCmd = "sqlite3 -json '" + path + "' '" + kQuery + "' > '" + dir.file("shell.json") + "'";
    for (int i = 0; i < 5; ++i) {
        const auto t0 = Clock::now();
        if (std::system(shellCmd.c_str()) != 0) {
            std::printf("sqlite3 shell failed\n");
            break;
        }
        shell.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    }
    const Spread build = spread(ours);
    std::printf("build answer, 5 runs, min/median/max: %.1f/%.1f/%.1f ms\n", build.min, build.median, build.max);
    if (!shell.empty())
        std::printf("sqlite3 -json, 5 runs, min/median/max: %.1f/%.1f/%.1f ms (output %zu bytes, UTF-8)\n",
                    spread(shell).min, spread(shell).median, spread(shell).max,
                    test::readFile(dir.file("shell.json")).size());

    // 3. End to end through the main window.
    if (e2e) {
        E2eRuns runs;
        if (runE2e(path, runs) == 0) {
            const Spread ms = spread(runs.ms), cpu = spread(runs.cpu), peak = spread(runs.peakMib);
            const double answerMib = static_cast<double>(answerSize) / (1024.0 * 1024.0);
            std::printf("end to end, 5 runs, min/median/max: %.0f/%.0f/%.0f ms, host CPU %.2f/%.2f/%.2f s, peak "
                        "memory above the start %.1f/%.1f/%.1f MiB = %.2f/%.2f/%.2f x the answer; page variable %zu "
                        "characters\n",
                        ms.min, ms.median, ms.max, cpu.min, cpu.median, cpu.max, peak.min, peak.median, peak.max,
                        peak.min / answerMib, peak.median / answerMib, peak.max / answerMib, runs.length);
        } else {
            std::printf("end to end: the page did not answer\n");
        }
    }
    return 0;
}
