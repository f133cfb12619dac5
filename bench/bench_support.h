#pragma once
// Helpers the benches share: running a script in the main window's page, reading /proc status figures and a
// loopback mosquitto broker.
#include "support/mosquitto.h"
#include "support/test_support.h"

#include <QVariant>

#include <string>

namespace poshost::host {
class MainWindow;
}

namespace poshost::bench {

// Runs script in the window's page and waits for its result (an invalid QVariant after timeoutMs).
QVariant eval(host::MainWindow& w, const QString& script, int timeoutMs = 600000);

// Before the application object: the offscreen platform, no GPU and (as root) no sandbox, unless the
// environment says otherwise; shared OpenGL contexts, as the browser wants.
void prepareOffscreenBrowser();

// Makes `app` the app folder, with a pos.ini whose start address is the fixture till page; prepares the
// browser switches and answers every message box with OK: what a bench needs before its main window.
void prepareTillApp(const test::TempDir& app);

// A field of /proc/PID/status in kB, field without its colon ("VmRSS"); 0 when absent.
long statusKb(const char* field, const std::string& pid = "self");

// The loopback mosquitto broker of the tests.
using Broker = test::Mosquitto;

} // namespace poshost::bench
