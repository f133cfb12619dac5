// A publish storm into the real main window: N small QoS 0 messages published by mosquitto_pub -l to a
// topic the page subscribed through its console commands, each delivered as a call of the page's
// MQTT_Publish. Measured while the storm runs:
//   - memory: the host process (VmRSS, VmHWM) and the browser's helper processes (sum of VmRSS), peaks;
//   - page answer time: every 50 ms the page sends a console command and times its answer, against the
//     same measurement with no storm.
//   - the connection: accepted connections (more than one: the broker dropped the client) and ping answers.
// Usage: mqtt_storm_bench [N] [keep-alive seconds]   (default 1000000 and 20, far shorter than the storm)
//        STORM_SCRIPTS=same|distinct mqtt_storm_bench [N]   (what the renderer keeps per script run; run
//        with QTWEBENGINE_CHROMIUM_FLAGS=--js-flags=--expose-gc to collect garbage before the last figure)
#include "bench_support.h"
#include "host/commands/mqtt_bridge.h"
#include "host/host_page.h"
#include "host/main_window.h"
#include "host/script_runner.h"
#include "platform/codepage.h"
#include "platform/folders.h"
#include "platform/ini_file.h"
#include "support/test_support.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QThread>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <unistd.h>

using namespace poshost;
using bench::Broker;
using bench::eval;
using bench::statusKb;

namespace {

// The summed VmRSS of the browser's helper processes below this one (zygotes, renderer, GPU).
long helperRssKb()
{
    std::map<int, int> parent;
    std::map<int, std::string> name;
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool ok = false;
        const int pid = entry.toInt(&ok);
        if (!ok) continue;
        std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
        std::string stat;
        std::getline(in, stat);
        const size_t open = stat.find('('), close = stat.rfind(')');
        if (open == std::string::npos || close == std::string::npos) continue;
        name[pid] = stat.substr(open + 1, close - open - 1);
        std::istringstream rest(stat.substr(close + 2));
        char state;
        int ppid = 0;
        rest >> state >> ppid;
        parent[pid] = ppid;
    }
    const int self = int(::getpid());
    long sum = 0;
    for (const auto& [pid, ppid] : parent) {
        if (name[pid].rfind("QtWebEngineProc", 0) != 0) continue;
        for (int p = ppid; p > 1; p = parent.count(p) ? parent[p] : 0) {
            if (p == self) {
                sum += statusKb("VmRSS", std::to_string(pid));
                break;
            }
        }
    }
    return sum;
}

void printStats(const char* label, const QVariantList& s)
{
    std::printf("%-22s %5d answers  median %8.1f ms  p99 %8.1f ms  max %8.1f ms\n", label, s.value(0).toInt(),
                s.value(1).toDouble(), s.value(2).toDouble(), s.value(3).toDouble());
}

} // namespace

int main(int argc, char** argv)
{
    if (geteuid() == 0) setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 0);
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    const int n = argc > 1 ? std::atoi(argv[1]) : 1000000;
    const int keepAlive = argc > 2 ? std::atoi(argv[2]) : 20;
    test::TempDir dir;
    platform::setAppFolder(dir.path());
    setenv("TMPDIR", dir.path().c_str(), 1);
    const std::string page = std::string(POSHOST_SOURCE_DIR) + "/bench/pages/mqtt_storm.html";
    platform::IniFile pos(platform::appFile("pos.ini"));
    pos.writeString(H("系统设置"), "url", QUrl::fromLocalFile(QString::fromStdString(page)).toString().toStdString());
    host::prepareBrowserSwitches();
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    Broker broker;
    host::MainWindow w;
    w.show();
    test::waitUntil([&] { return eval(w, QStringLiteral("typeof ready !== 'undefined'")).toBool(); }, 60000);

    const auto send = [&](const QString& text) {
        eval(w, QStringLiteral("send(%1); true").arg(QStringLiteral("'") + text + QStringLiteral("'")));
    };

    if (const char* mode = std::getenv("STORM_SCRIPTS")) {
        // Without the broker: N page calls handed straight to the runner, all with the same text ("same")
        // or each with a text of its own ("distinct"), at most 256 waiting; the helpers' growth and the
        // page's live JavaScript heap after garbage collections (when gc is exposed) tell what the
        // renderer keeps per script run.
        const bool same = std::string(mode) == "same";
        const long before = helperRssKb();
        for (int i = 0; i < n; ++i) {
            w.scripts().execJs(same ? std::string("MQTT_Publish(\"storm\",\"message 0123456789abcdef\")")
                                    : "MQTT_Publish(\"storm\",\"message " + std::to_string(i) + " 0123456789abcdef\")");
            bool go = false;
            w.scripts().whenQueuedAtMost(host::kMaxQueuedPageScripts, [&] { go = true; });
            while (!go) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        }
        test::waitUntil([&] { return eval(w, QStringLiteral("got")).toInt() >= n; }, 600000);
        const long after = helperRssKb();
        for (int k = 0; k < 6; ++k) {
            eval(w, QStringLiteral("typeof gc === 'function' && (gc(), true)"));
            test::waitUntil([] { return false; }, 2000);
        }
        std::printf("%d %s page calls: browser helpers RSS %.0f -> %.0f MiB; "
                    "after collection %.0f MiB, live JS heap %.0f MB\n",
                    n, mode, before / 1024.0, after / 1024.0, helperRssKb() / 1024.0,
                    eval(w, QStringLiteral("performance.memory.usedJSHeapSize")).toDouble() / 1e6);
        return 0;
    }
    // Answer time with no storm.
    eval(w, QStringLiteral("startProbing(); true"));
    test::waitUntil([] { return false; }, 3000);
    eval(w, QStringLiteral("stopProbing(); true"));
    const QVariantList idle = eval(w, QStringLiteral("stats(answers)")).toList();

    send(QStringLiteral("cmd=连接MQTT\\r\\nHost=127.0.0.1\\r\\nPort=%1\\r\\n"
                        "ClientID=bench-storm\\r\\nCleanSession=1\\r\\nkeepAliveInterval=%2\\r\\n")
             .arg(broker.port())
             .arg(keepAlive));
    test::waitUntil([&] { return !eval(w, QStringLiteral("connack")).toString().isEmpty(); }, 20000);
    send(QStringLiteral("cmd=订阅MQTT\\r\\nTopic=storm\\r\\n"));
    test::waitUntil([&] { return eval(w, QStringLiteral("subacked")).toBool(); }, 20000);

    {
        std::ofstream lines(dir.file("lines.txt"));
        for (int i = 0; i < n; ++i) lines << "message " << i << " 0123456789abcdef\n";
    }
    const long hostStart = statusKb("VmRSS");
    const long helpersStart = helperRssKb();
    long hostPeak = hostStart, helpersPeak = helpersStart;
    size_t queuedPeak = 0;
    QTimer sampler;
    QObject::connect(&sampler, &QTimer::timeout, [&] {
        hostPeak = std::max(hostPeak, statusKb("VmRSS"));
        helpersPeak = std::max(helpersPeak, helperRssKb());
        queuedPeak = std::max(queuedPeak, w.scripts().queuedScripts());
    });
    sampler.start(100);

    eval(w, QStringLiteral("startProbing(); true"));
    QElapsedTimer clock;
    clock.start();
    QProcess pub;
    pub.setStandardInputFile(QString::fromStdString(dir.file("lines.txt")));
    pub.start("mosquitto_pub", {"-h", "127.0.0.1", "-p", QString::number(broker.port()), "-t", "storm", "-l"});
    // Until every message has arrived, or nothing more arrives for 30 s after the publisher has ended (a
    // dropped connection loses what was published meanwhile, and the subscription with it).
    int got = 0;
    QElapsedTimer sinceLast;
    sinceLast.start();
    test::waitUntil(
        [&] {
            const int now = eval(w, QStringLiteral("got")).toInt();
            if (now != got) sinceLast.restart();
            got = now;
            return got >= n || (pub.state() == QProcess::NotRunning && sinceLast.elapsed() > 30000);
        },
        3600000);
    const double seconds = double(clock.elapsed() - (got < n ? sinceLast.elapsed() : 0)) / 1000.0;
    eval(w, QStringLiteral("stopProbing(); true"));
    sampler.stop();
    const QVariantList storm = eval(w, QStringLiteral("stats(answers)")).toList();
    const QVariantList gaps = eval(w, QStringLiteral("stats(gaps)")).toList();
    pub.waitForFinished();
    test::waitUntil([] { return false; }, 5000);
    const long helpersAfter = helperRssKb();
    std::printf("messages delivered to the page: %d of %d in %.1f s (%.0f msg/s)\n", got, n, seconds, got / seconds);
    std::printf("keep-alive %d s: accepted connections %d, ping answers %d\n", keepAlive,
                eval(w, QStringLiteral("accepted")).toInt(), eval(w, QStringLiteral("pongs")).toInt());
    std::printf("host RSS: %.0f MiB at the start, peak %.0f MiB (VmHWM %.0f MiB)\n", hostStart / 1024.0,
                hostPeak / 1024.0, statusKb("VmHWM") / 1024.0);
    std::printf("browser helpers RSS: %.0f MiB at the start, peak %.0f MiB\n", helpersStart / 1024.0,
                helpersPeak / 1024.0);
    std::printf("browser helpers RSS 5 s after the storm: %.0f MiB\n", helpersAfter / 1024.0);
    std::printf("page scripts waiting in the browser: peak %zu\n", queuedPeak);
    printStats("answer time, idle", idle);
    printStats("answer time, storm", storm);
    std::printf("page timer gaps (50 ms interval) during the storm: median %.1f ms, max %.1f ms\n",
                gaps.value(1).toDouble(), gaps.value(3).toDouble());
    return 0;
}
