/*
 * A program named by a console request is started here and its X11 window is embedded in the
 * browser's area. While the program starts, an event loop waits with the window still live, until
 * the program's window shows, the program ends or kLaunchWaitMs passes. Other requests move,
 * maximize, close or look up that window through area_, using the pid kept in embeddedAppPid_. A
 * named X atom can also be registered together with a script. That script runs when the atom
 * arrives as a client message to the main window, through the native event filter, or when
 * sendWindowMessage sends it. The constructor installs the filter and the destructor removes it.
 */
#include "host/commands/embedded_apps.h"

#include "host/commands/x11_windows.h"
#include "host/page_scripts.h"
#include "host/window_parts.h"
#include "platform/cmdline.h"
#include "platform/codepage.h"
#include "platform/folders.h"
#include "platform/log.h"
#include "platform/spawn.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <xcb/xcb.h>

#include <cmath>
#include <fstream>
#include <stdexcept>
#include <system_error>

namespace poshost::host {
namespace {

// A process counts as ended once it is gone or a zombie.
bool processRunning(uint32_t pid)
{
    // The process state is the field right after the last ")". rfind is used because the command
    // name inside the parentheses can itself hold ")": "12 (a)b) Z …" is read as state Z. A
    // missing file means the process has gone.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return false;
    const size_t close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

// The value is rounded to the nearest pixel: 101 at ratio 1.5 gives 151.5, which becomes 152.
int devicePixels(int logical, qreal ratio) { return static_cast<int>(std::lround(logical * ratio)); }

} // namespace

EmbeddedApps::EmbeddedApps(QWidget& window, EmbeddingArea& area, PageScripts& page, const platform::IniFile* posIni)
    : window_(window), area_(area), page_(page), posIni_(posIni)
{
    QCoreApplication::instance()->installNativeEventFilter(this);
}

EmbeddedApps::~EmbeddedApps()
{
    if (auto* app = QCoreApplication::instance()) app->removeNativeEventFilter(this);
}

bool EmbeddedApps::launchEmbeddedApp(const std::string& commandLine, uint32_t parent)
{
    // The first word is the program, resolved against the page's folder. The other words are
    // passed on converted from the host code page to UTF-8.
    std::vector<std::string> args = platform::splitCommandLine(commandLine);
    if (args.empty()) return false;
    std::string program;
    try {
        program = platform::findProgram(platform::pagePath(args[0], posIni_));
    } catch (const std::system_error&) {
        // A name holding a NUL names no program.
    }
    if (program.empty()) {
        platform::logLine("AppIn_Create", "no program " + platform::hostToUtf8(args[0]));
        return false;
    }
    std::vector<std::string> argv{program};
    for (size_t i = 1; i < args.size(); ++i) argv.push_back(platform::hostToUtf8(args[i]));
    pid_t pid = 0;
    try {
        pid = platform::spawnDetached(argv);
    } catch (const std::system_error& e) {
        platform::logLine("AppIn_Create", std::string("cannot start ") + e.what());
        return false;
    }

    // Stands in for waiting until the program is idle: until its window is on the screen, the
    // program has ended, or the time is up. A window that stays hidden is taken after a short grace.
    // The window's events go on meanwhile.
    if (x11::available()) {
        // The nested event loop can destroy this object, so it is checked through this guard after
        // the wait.
        QPointer<EmbeddedApps> alive(this);
        QElapsedTimer clock;
        clock.start();
        qint64 firstSeen = -1;
        QEventLoop wait;
        QTimer poll;
        poll.setInterval(20);
        auto look = [&] {
            // A true result stops the wait. For example, a window first found hidden at 300 ms is
            // taken at the first poll after 2300 ms.
            if (clock.elapsed() >= kLaunchWaitMs) return true;
            const x11::Window w = x11::findProcessWindow(static_cast<uint32_t>(pid));
            if (w != 0) {
                if (x11::isViewable(w)) return true;
                if (firstSeen < 0) firstSeen = clock.elapsed();
                return clock.elapsed() - firstSeen > 2000;
            }
            return !processRunning(static_cast<uint32_t>(pid));
        };
        QObject::connect(&poll, &QTimer::timeout, &wait, [&] {
            if (look()) wait.quit();
        });
        // One look happens before the loop, so a window that is already there skips the wait;
        // after that the check runs every 20 ms.
        if (!look()) {
            poll.start();
            wait.exec();
        }
        if (!alive) return false; // the window went while waiting
    }

    // Without X11 there is no wait and the window is looked up at once. The pid is kept even when
    // no window is found, so appHandGet can look again later.
    embeddedAppPid_ = static_cast<uint32_t>(pid);
    area_.setEmbeddedWindow(x11::findProcessWindow(embeddedAppPid_));
    if (area_.embeddedWindow() == 0) return false;
    // A failed reparent is only logged; the window has been found, so true is still returned.
    if (!x11::reparent(static_cast<x11::Window>(area_.embeddedWindow()), parent))
        platform::logLine("AppIn_Create", "the program's window could not be embedded");
    return true;
}

void EmbeddedApps::appCreate(const ConsoleRequest& req)
{
    const std::string appPath = req.value("AppPath");
    // Only one embedded window at a time: while one is held, the answer is "-1", given without a
    // return value.
    if (area_.embeddedWindow() != 0) {
        req.answer("-1");
        return;
    }
    if (appPath.empty()) {
        req.answerWithReturn("0");
        return;
    }
    QWidget* browser = area_.embeddingArea();
    // Without an embedding area the parent passed on is 0.
    const uint32_t parent = browser ? static_cast<uint32_t>(browser->winId()) : 0;
    const bool embedded = launchEmbeddedApp(appPath, parent);
    // The answer is the embedded window's id in decimal, or "0" when the launch failed.
    req.answerWithReturn(embedded ? std::to_string(area_.embeddedWindow()) : "0");
}

void EmbeddedApps::appHandGet(const ConsoleRequest& req)
{
    // The window is looked up afresh from the stored pid on each request, and area_ is updated
    // with it.
    area_.setEmbeddedWindow(x11::findProcessWindow(embeddedAppPid_));
    req.answerWithReturn(std::to_string(area_.embeddedWindow()));
}

void EmbeddedApps::appWinSizeSet(const ConsoleRequest& req)
{
    auto number = [&req](const char* key) {
        // A missing or non-numeric value becomes 0.
        return static_cast<int32_t>(wholeNumberLow32(req.value(key)).value_or(0));
    };
    const int x = number("x");
    const int y = number("y");
    // "cx" and "cy" are read like the others; the size stays as it is.
    (void)number("cx");
    (void)number("cy");
    if (area_.embeddedWindow() != 0) x11::move(static_cast<x11::Window>(area_.embeddedWindow()), x, y);
}

void EmbeddedApps::appWinMaxSet(const ConsoleRequest&)
{
    if (area_.embeddedWindow() == 0) return;
    QWidget* browser = area_.embeddingArea();
    if (!browser) return;
    const qreal ratio = browser->devicePixelRatioF();
    // The size is given in device pixels: an area of 800×600 at ratio 1.25 becomes 1000×750,
    // placed at 0,0.
    x11::moveResize(static_cast<x11::Window>(area_.embeddedWindow()), 0, 0, devicePixels(browser->width(), ratio),
                    devicePixels(browser->height(), ratio));
}

void EmbeddedApps::appClose(const ConsoleRequest&)
{
    if (area_.embeddedWindow() != 0) x11::requestClose(static_cast<x11::Window>(area_.embeddedWindow()));
    // The window is forgotten even while the program may still be closing, so appCreate accepts a
    // new program at once.
    area_.setEmbeddedWindow(0);
}

void EmbeddedApps::registerWindowMessage(const ConsoleRequest& req)
{
    const std::string name = req.value("mes_id");
    wndProcScript_ = req.value("WndProc");
    // Every program on the same X server gets the same atom for the same name. An empty name is refused.
    wndProcMessageId_ = name.empty() ? 0 : x11::internAtom(kWindowMessagePrefix + platform::hostToUtf8(name));
    req.answerWithReturn(std::to_string(wndProcMessageId_));
}

void EmbeddedApps::getWindowMessageId(const ConsoleRequest& req)
{
    req.answerWithReturn(std::to_string(wndProcMessageId_));
}

void EmbeddedApps::sendWindowMessage(const ConsoleRequest& req)
{
    const std::string text = req.value("mes_id");
    const std::optional<uint32_t> message = wholeNumberLow32(text);
    // A mes_id that is not a whole number ends the command with this exception, and nothing is
    // sent.
    if (!message) throw std::invalid_argument("'" + platform::hostToUtf8(text) + "' is not a valid integer value");
    const auto self = static_cast<x11::Window>(window_.winId());
    // Other programs get it through the X server; the main window handles its own at once, so its
    // script has run when the command ends.
    x11::broadcastClientMessage(*message, self, self);
    windowProcedure(*message);
}

void EmbeddedApps::showWindow(const ConsoleRequest&)
{
    window_.show();
    window_.raise();
    window_.activateWindow();
}

void EmbeddedApps::hideWindow(const ConsoleRequest&) { window_.hide(); }

bool EmbeddedApps::windowProcedure(uint32_t message)
{
    // Only the registered id is handled. The script runs with "[val]" replaced by the id in
    // decimal; a registered id with no script is still reported as handled.
    if (message != wndProcMessageId_) return false;
    if (!wndProcScript_.empty())
        page_.runJsWithValueHost(wndProcScript_, "[val]", std::to_string(message), "tmp_WndProc_id");
    return true;
}

bool EmbeddedApps::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*)
{
    if (eventType != "xcb_generic_event_t" || !message) return false;
    const auto* ev = static_cast<const xcb_generic_event_t*>(message);
    // The mask clears the bit X sets on events sent by another client, so broadcast messages are
    // let through as well.
    if ((ev->response_type & 0x7f) != XCB_CLIENT_MESSAGE) return false;
    const auto* cm = static_cast<const xcb_client_message_event_t*>(message);
    // Only the main window's own messages; its page must still be there to be told.
    const WId self = window_.internalWinId();
    // internalWinId is 0 before the main window has a native window; then nothing is taken.
    if (self == 0 || cm->window != static_cast<xcb_window_t>(self)) return false;
    try {
        return windowProcedure(cm->type);
    } catch (const std::exception& e) {
        platform::logLine("window message", e.what());
    } catch (...) {
        platform::logLine("window message", "unknown failure");
    }
    // A message whose script threw is logged and still counts as handled.
    return true;
}

} // namespace poshost::host
