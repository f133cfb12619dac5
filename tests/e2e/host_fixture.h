#pragma once
// The real main window, offscreen, on a temporary app folder, showing a fixture page. Tests send
// console and dialog texts exactly as a page does and read the page's variables back.
#include "boxes/message_box.h"
#include "host/command_set.h"
#include "host/main_window.h"
#include "support/message_boxes.h"
#include "support/test_support.h"

#include <QJsonValue>
#include <QVariant>
#include <gtest/gtest.h>
#include <array>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace poshost::test {

class HostFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Entries written into pos.ini before the window starts: {section, key, value} in UTF-8.
    virtual std::vector<std::array<std::string, 3>> posIniEntries() { return {}; }
    // The page the window starts on (a file under tests/fixtures/pages).
    virtual std::string startPage() { return "till.html"; }

    // Runs a script in the page's main frame and waits for its result.
    QVariant eval(const QString& script, int timeoutMs = 10000);
    // Waits until the expression is true in the page.
    bool waitJs(const QString& expression, int timeoutMs = 10000);
    // console.log(text) from the page's own script; text is UTF-8.
    void console(const std::string& utf8Text);
    // alert(text) from the page's own script; returns when the host has handled it.
    void alert(const std::string& utf8Text);
    // Lets the browser finish the scripts the host has sent so far.
    void settle();

    std::string pageUrl(const std::string& name) const;
    std::string appFile(const std::string& name) const { return app->file(name); }

    std::unique_ptr<TempDir> app;
    std::unique_ptr<host::MainWindow> window;
    MessageBoxes boxes;
    int quits = 0;
};

// A message in the console-channel form: every pair as name=value CR LF.
std::string consoleMessage(const std::vector<std::pair<std::string, std::string>>& pairs);

} // namespace poshost::test
