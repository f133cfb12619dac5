#include "bench_support.h"

#include "host/host_page.h"
#include "host/main_window.h"

#include <QWebEnginePage>

#include <cstdlib>
#include <fstream>

namespace poshost::bench {

QVariant eval(host::MainWindow& w, const QString& script, int timeoutMs)
{
    QVariant out;
    bool done = false;
    w.page()->runJavaScript(script, [&](const QVariant& v) {
        out = v;
        done = true;
    });
    test::waitUntil([&] { return done; }, timeoutMs);
    return out;
}

long statusKb(const char* field, const std::string& pid)
{
    std::ifstream in("/proc/" + pid + "/status");
    std::string line;
    const std::string prefix = std::string(field) + ":";
    while (std::getline(in, line))
        if (line.rfind(prefix, 0) == 0) return std::atol(line.c_str() + prefix.size());
    return 0;
}

} // namespace poshost::bench
