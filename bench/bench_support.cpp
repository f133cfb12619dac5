#include "bench_support.h"

#include "host/host_page.h"
#include "host/main_window.h"

#include <QThread>
#include <QWebEnginePage>

#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <unistd.h>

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

Broker::Broker()
{
    std::string conf = "listener " + std::to_string(port) +
                       " 127.0.0.1\nallow_anonymous true\npersistence false\nmax_queued_messages 0\n"
                       "log_type error\n";
    if (::geteuid() == 0) conf += "user root\n";
    test::writeFile(dir.file("m.conf"), conf);
    proc.start("mosquitto", {"-c", QString::fromStdString(dir.file("m.conf"))});
    if (!proc.waitForStarted()) throw std::runtime_error("mosquitto did not start");
    QThread::msleep(300);
}

Broker::~Broker()
{
    proc.kill();
    proc.waitForFinished();
}

QStringList Broker::args(const char* topic) const
{
    return {"-h", "127.0.0.1", "-p", QString::number(port), "-t", topic};
}

} // namespace poshost::bench
