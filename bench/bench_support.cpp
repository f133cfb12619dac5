/*
 * Sets up the process-wide state the benches need before and around a main window, then gives them
 * two probes: running a page script synchronously and reading one figure from /proc status.
 * prepareOffscreenBrowser must run before the application object exists, and prepareTillApp before
 * the window is built.
 */
#include "bench_support.h"

#include "boxes/message_box.h"
#include "host/host_page.h"
#include "host/main_window.h"
#include "platform/codepage.h"
#include "platform/folders.h"
#include "platform/ini_file.h"

#include <QCoreApplication>
#include <QUrl>
#include <QWebEnginePage>

#include <cstdlib>
#include <fstream>

#include <unistd.h>

namespace poshost::bench {

void prepareOffscreenBrowser()
{
    // Both PLATFORM and FLAGS are set only when unset; the sandbox switch passes overwrite 0, so a
    // value already in the environment wins.
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    if (geteuid() == 0) setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 0);
    if (!std::getenv("QTWEBENGINE_CHROMIUM_FLAGS")) setenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu", 1);
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
}

void prepareTillApp(const test::TempDir& app)
{
    platform::setAppFolder(app.path());
    const std::string page =
        QUrl::fromLocalFile(QString::fromStdString(test::fixturePath("pages/till.html"))).toString().toStdString();
    platform::IniFile(platform::appFile("pos.ini")).writeString(H("系统设置"), "url", page);
    host::prepareBrowserSwitches();
    boxes::setMessageBoxRecorder([](const boxes::MessageBoxCall&) { return boxes::BoxAnswer::Ok; });
}

QVariant eval(host::MainWindow& w, const QString& script, int timeoutMs)
{
    QVariant out;
    bool done = false;
    w.page()->runJavaScript(script, [&](const QVariant& v) {
        out = v;
        done = true;
    });
    // On timeout done stays false and out stays an invalid QVariant.
    test::waitUntil([&] { return done; }, timeoutMs);
    return out;
}

long statusKb(const char* field, const std::string& pid)
{
    std::ifstream in("/proc/" + pid + "/status");
    std::string line;
    const std::string prefix = std::string(field) + ":";
    // Only a line that starts with the prefix matches; atol skips the spaces and stops at " kB",
    // so "VmRSS:   20480 kB" gives 20480.
    while (std::getline(in, line))
        if (line.rfind(prefix, 0) == 0) return std::atol(line.c_str() + prefix.size());
    return 0;
}

} // namespace poshost::bench
