/*
 * Sets up each end-to-end test with a fresh temporary app folder, a pos.ini that points at a
 * fixture page, and the real main window. SetUp returns only after that page has loaded and
 * defined `calls`. Tests drive the page through eval, which runs a script and spins the event loop
 * until the answer arrives or the time runs out; console, alert and settle are built on it.
 */
#include "e2e/host_fixture.h"

#include "host/commands/forwarder.h"
#include "host/host_page.h"
#include "platform/codepage.h"
#include "platform/folders.h"
#include "platform/ini_file.h"

#include <QDir>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTimer>
#include <QUrl>
#include <QWebEnginePage>

#include <array>
#include <memory>
#include <cstdlib>

namespace poshost::test {

std::string HostFixture::pageUrl(const std::string& name) const
{
    // The URL must come out the same each time, because SetUp compares the loaded page's URL
    // against this string.
    return QUrl::fromLocalFile(QString::fromStdString(fixturePath("pages/" + name))).toString().toStdString();
}

void HostFixture::SetUp()
{
    app = std::make_unique<TempDir>();
    platform::setAppFolder(app->path());
    const std::string tmp = app->file("tmp");
    QDir().mkpath(QString::fromStdString(tmp));
    // Temporary files the host creates land inside the app folder rather than the system one.
    setenv("TMPDIR", tmp.c_str(), 1);

    platform::IniFile pos(platform::appFile("pos.ini"));
    pos.writeString(H("系统设置"), "url", pageUrl(startPage()));
    for (const auto& e : posIniEntries()) pos.writeString(H(e[0]), H(e[1]), H(e[2]));

    // Static, so the browser switches are prepared by the first SetUp in the process only.
    static bool switches = false;
    if (!switches) {
        host::prepareBrowserSwitches();
        switches = true;
    }

    // Tests keep the forwarder to loopback; the till listens on all addresses.
    host::ForwarderSettings forwarder;
    forwarder.listenAddress = QHostAddress::LocalHost;
    window = std::make_unique<host::MainWindow>(forwarder);
    window->setDefaultCloseEnabled(false);
    window->setQuitApplication([this] { ++quits; });
    window->show();
    bool loaded = false;
    // Connected only while waiting here: later loads (a download navigation among them) must not
    // reach this stack variable.
    const QMetaObject::Connection watch =
        QObject::connect(window->page(), &QWebEnginePage::loadFinished, [&loaded](bool) { loaded = true; });
    // Both conditions are needed: the load must be finished, and the URL must be the start page
    // rather than an earlier one.
    const bool started = waitUntil(
        [&] { return loaded && window->page()->url().toString().toStdString() == pageUrl(startPage()); }, 30000);
    QObject::disconnect(watch);
    ASSERT_TRUE(started) << "start page did not load";
    // The fixture page's own script defines `calls`, and tests read it back.
    ASSERT_TRUE(waitJs("typeof calls !== 'undefined'"));
}

void HostFixture::TearDown()
{
    // The boxes are stopped before the window goes; pending events are handled before the app
    // folder is removed.
    boxes.stop();
    window.reset();
    QCoreApplication::processEvents();
    app.reset();
}

QVariant HostFixture::eval(const QString& script, int timeoutMs)
{
    // The answer may come after the wait has given up: it then lands in state that outlives this call.
    struct Answer {
        QVariant value;
        bool done = false;
    };
    auto answer = std::make_shared<Answer>();
    window->page()->runJavaScript(script, [answer](const QVariant& v) {
        answer->value = v;
        answer->done = true;
    });
    waitUntil([&] { return answer->done; }, timeoutMs);
    // On a timeout `done` is still false and an invalid QVariant is returned.
    return answer->value;
}

bool HostFixture::waitJs(const QString& expression, int timeoutMs)
{
    // Each poll may take up to 2 s; `!!( )` turns the expression's truthiness into a JavaScript
    // boolean for toBool.
    return waitUntil([&] { return eval(QStringLiteral("!!(") + expression + QStringLiteral(")"), 2000).toBool(); },
                     timeoutMs);
}

static QString jsLiteral(const std::string& utf8)
{
    // A one-element JSON array with its brackets cut off leaves an escaped, quoted string literal,
    // e.g. a"b becomes "a\"b".
    return QString::fromUtf8(QJsonDocument(QJsonArray{QString::fromStdString(utf8)}).toJson(QJsonDocument::Compact))
        .mid(1)
        .chopped(1);
}

void HostFixture::console(const std::string& utf8Text)
{
    eval(QStringLiteral("send(") + jsLiteral(utf8Text) + QStringLiteral("); true"));
}

void HostFixture::alert(const std::string& utf8Text)
{
    eval(QStringLiteral("ask(") + jsLiteral(utf8Text) + QStringLiteral(")"));
}

void HostFixture::settle()
{
    // A round trip through the page: everything sent before it has run when it answers.
    eval(QStringLiteral("true"));
}

std::string consoleMessage(const std::vector<std::pair<std::string, std::string>>& pairs)
{
    std::string out;
    // For example, {{"cmd","x"},{"Host","h"}} gives "cmd=x\r\nHost=h\r\n", and an empty list gives
    // an empty string.
    for (const auto& [k, v] : pairs) out += k + "=" + v + "\r\n";
    return out;
}

} // namespace poshost::test
