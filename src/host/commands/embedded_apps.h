#pragma once
// Programs embedded in the browser's area, registered window messages, and showing or hiding the main
// window. Console commands:
//   "AppIn_Create"          starts a program and embeds its window   "-1" always when one is held,
//                                                                     else with return: handle or "0"
//   "AppIn_Hand_Get"        looks the started process's window up    with return: the handle held
//   "AppIn_WinSize_Set"     moves the held window                    none
//   "AppIn_WinMax_Set"      fills the browser's area with it         none
//   "AppIn_Close"           asks it to close and forgets it          none
//   "RegisterWindowMessage" names a message and the script it runs   with return: the number
//   "GetWindowMessageId"                                             with return: the number
//   "SendWindowMessage"     sends a message to every top-level window none
//   "显示窗口" / "隐藏窗口"   shows / hides the main window            none
// Window handles are X window ids, message numbers X atoms of the page's name under a prefix of our own, so
// that no name a page chooses is ever one of the X protocol's atoms. The held window lives in the window's
// embedding area, whose default close reads it.
#include "host/console_request.h"
#include "platform/ini_file.h"

#include <QAbstractNativeEventFilter>
#include <QObject>

class QWidget;

#include <cstdint>
#include <optional>
#include <string>

namespace poshost::host {

class EmbeddingArea;
class PageScripts;

// Put before every registered message name; every host on the same X server uses it, so they still meet.
inline constexpr char kWindowMessagePrefix[] = "POSHOST_MSG:";

class EmbeddedApps : public QObject, public QAbstractNativeEventFilter {
    Q_OBJECT
public:
    EmbeddedApps(QWidget& window, EmbeddingArea& area, PageScripts& page, const platform::IniFile* posIni);
    ~EmbeddedApps() override;

    void appCreate(const ConsoleRequest& req);
    void appHandGet(const ConsoleRequest& req);
    void appWinSizeSet(const ConsoleRequest& req);
    void appWinMaxSet(const ConsoleRequest& req);
    void appClose(const ConsoleRequest& req);
    void registerWindowMessage(const ConsoleRequest& req);
    void getWindowMessageId(const ConsoleRequest& req);
    // Throws std::invalid_argument when "mes_id" is no whole number (nothing is sent then).
    void sendWindowMessage(const ConsoleRequest& req);
    void showWindow(const ConsoleRequest& req);
    void hideWindow(const ConsoleRequest& req);

    // Starts the command line (host code page), waits for the program's window and embeds it in
    // `parent`. True when a window was embedded; the process id is kept once a process started.
    bool launchEmbeddedApp(const std::string& commandLine, uint32_t parent);

    // The main window's handling of one window message: true when it was the registered one (it then
    // goes no further; its script, if any, has run).
    bool windowProcedure(uint32_t message);

    uint32_t embeddedAppPid() const { return embeddedAppPid_; }
    uint32_t wndProcMessageId() const { return wndProcMessageId_; }

    // How long the launch waits for the program's window.
    static constexpr int kLaunchWaitMs = 10000;

protected:
    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

private:
    QWidget& window_;
    EmbeddingArea& area_;
    PageScripts& page_;
    const platform::IniFile* posIni_;
    uint32_t embeddedAppPid_ = 0;
    uint32_t wndProcMessageId_ = 0;
    std::string wndProcScript_; // host code page
};

// The page's numbers of "AppIn_WinSize_Set" and "SendWindowMessage": only their low 32 bits count.
using platform::wholeNumberLow32;

} // namespace poshost::host
