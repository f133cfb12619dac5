#pragma once
// Helpers the benches share: running a script in the main window's page, reading /proc status figures and a
// loopback mosquitto broker.
#include "support/test_support.h"

#include <QProcess>
#include <QStringList>
#include <QVariant>

#include <string>

namespace poshost::host {
class MainWindow;
}

namespace poshost::bench {

// Runs script in the window's page and waits for its result (an invalid QVariant after timeoutMs).
QVariant eval(host::MainWindow& w, const QString& script, int timeoutMs = 600000);

// A field of /proc/PID/status in kB, field without its colon ("VmRSS"); 0 when absent.
long statusKb(const char* field, const std::string& pid = "self");

// mosquitto on a free loopback port, started on construction and killed on destruction. No limit on the
// messages it keeps for a slow subscriber: nothing is dropped, the broker holds what a client does not read yet.
struct Broker {
    test::TempDir dir;
    int port = test::freePort();
    QProcess proc;
    Broker();
    ~Broker();
    // Host, port and topic arguments of mosquitto_pub / mosquitto_sub.
    QStringList args(const char* topic) const;
};

} // namespace poshost::bench
