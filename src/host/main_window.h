#pragma once
// The host's main window: the browser with the till page, the start-up cover, the input bar, and the
// window's close and resize behaviour.
#include "host/window_parts.h"
#include "platform/ini_file.h"

#include <QCoreApplication>
#include <QMainWindow>
#include <QPointer>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QLabel;
class QLineEdit;
class QTimer;
class QWebEngineView;
class QWebEngineProfile;
class QFrame;

namespace poshost::host {

class HostPage;
class PageScriptRunner;
class ConsoleChannel;
class DialogChannel;
class CommandSet;
struct ForwarderSettings;
class PageScripts;
class PopupWindow;

// The switches the browser starts with: those of QTWEBENGINE_CHROMIUM_FLAGS (split at blanks outside
// double quotes, as the browser library splits that variable), web security off, and "proxy-server"
// with the value of "pos.ini" "系统设置" "代理" (also when empty) as one switch, whatever the value holds.
std::vector<std::string> browserSwitches();

// The command line to make the application object with: `argv`, then "--webEngineArgs" and
// browserSwitches(), each one argument. The browser library reads its switches from there only while
// QTWEBENGINE_CHROMIUM_FLAGS is unset, so this unsets it. Call once, before the application object
// exists (main() does).
std::vector<std::string> browserCommandLine(int argc, char** argv);

// The host's own command-line parameters (without the program name and the browser's switches).
std::vector<std::string> hostParameters();

// For a process whose application object was made without browserCommandLine() (tests, benchmarks):
// hands browserSwitches() to the browser through QTWEBENGINE_CHROMIUM_FLAGS instead, a switch that
// holds a blank in double quotes so that it stays one switch (a double quote cannot pass this way and
// is left out). Call before the first MainWindow.
void prepareBrowserSwitches();

// Start address: "pos.ini" "系统设置" "url", default the login page address plus the host version.
std::string startAddress(const platform::IniFile& posIni);

class MainWindow : public QMainWindow, public HostWindow {
    Q_OBJECT
public:
    explicit MainWindow(QWidget* parent = nullptr);
    // `forwarder`: what the local HTTP forwarder is made with (the route's address and the box caption
    // are the window's own).
    explicit MainWindow(const ForwarderSettings& forwarder, QWidget* parent = nullptr);
    ~MainWindow() override;

    QWidget& widget() override { return *this; }
    platform::IniFile& posIni() override { return *posIni_; }
    platform::IniFile& tempIni() override { return *tempIni_; }
    PageScripts& pageScripts() override;
    QWebEngineProfile* profile() const override { return profile_; }
    PageScriptRunner& scripts() { return *scripts_; }
    HostPage* page() const { return page_; }
    QWebEngineView* browser() const { return view_; }
    ConsoleChannel& console() override { return *console_; }
    DialogChannel& dialogs() override { return *dialogs_; }
    CommandSet& commands() { return *commands_; }

    QFrame* cover() const { return cover_; }
    QLabel* coverCaption() const { return coverCaption_; }
    QLabel* coverHint() const { return coverHint_; }
    QWidget* inputBar() const override { return inputBar_; }
    QLineEdit* inputBox() const override { return inputBox_; }
    QLineEdit* focusSink() const { return focusSink_; }
    QLabel* inputPrompt() const override { return inputPrompt_; }

    // Close and resize behaviour the page sets (host code page); read at close and resize.
    void setCloseAction(const std::string& action) override { closeAction_ = action; }
    void setCloseEventScript(const std::string& script) override { closeEventScript_ = script; }
    void setResizeEventScript(const std::string& script) override { resizeEventScript_ = script; }
    void whenClosing(QObject* context, std::function<void()> fn) override;
    const std::string& closeAction() const { return closeAction_; }
    const std::string& closeEventScript() const { return closeEventScript_; }
    const std::string& resizeEventScript() const { return resizeEventScript_; }

    // The application title as the page set it; setting it also sets the window caption and tells the
    // tray (at most 255 bytes).
    QString applicationTitle() const override { return applicationTitle_; }
    void setApplicationTitle(const QString& title) override;
    void whenTitleChanged(QObject* context, std::function<void(const QString&)> fn) override;
    void hideCover() override;

    // The browser's area, where a program's window is embedded; that window (0 when none) is asked to
    // close by the default close.
    QWidget* embeddingArea() const override;
    unsigned long embeddedWindow() const override { return embeddedWindow_; }
    void setEmbeddedWindow(unsigned long window) override { embeddedWindow_ = window; }
    void setEmbeddedWindowCloser(std::function<void(unsigned long)> closer) override
    {
        closeEmbeddedWindow_ = std::move(closer);
    }

    // Opens the browser's developer tools in a window of their own ("DevTools"), or raises it.
    void showDevTools() override;
    QWebEngineView* devTools() const { return devTools_; }
    bool debugMode() const { return debugMode_; }
    const QString& startUrl() const { return startUrl_; }

    // Origins whose pages and scripts may send commands.
    bool isTrustedOrigin(const QUrl& url) const;

    // Test hooks (tests run the window inside the test program): the default close may be switched off,
    // or end the processes of another path than the host's executable; the normal end of the
    // application may be replaced.
    void setDefaultCloseEnabled(bool enabled) { defaultCloseEnabled_ = enabled; }
    void setKillPathOverride(const std::string& path) { killPathOverride_ = path; }
    void setQuitApplication(std::function<void()> quit) { quitApplication_ = std::move(quit); }

signals:
    void applicationTitleChanged(const QString& title);
    // The window is about to run its close behaviour (the tray hides its icon here).
    void closing();

protected:
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildWidgets();
    void buildBrowser();
    void formCreate(const ForwarderSettings& forwarder);
    void networkHint();
    // Makes the start size the outer size once the window system has told the frame.
    void fitStartSizeToFrame();
    // A window for a page the browser opens (window.open, a link with a target), shown at once.
    PopupWindow* openPopup();

    std::unique_ptr<platform::IniFile> posIni_;
    std::unique_ptr<platform::IniFile> tempIni_;
    QWebEngineProfile* profile_ = nullptr;
    HostPage* page_ = nullptr;
    QWebEngineView* view_ = nullptr;
    QWebEngineView* devTools_ = nullptr;
    std::vector<QPointer<PopupWindow>> popups_; // windows the pages opened; they go with this window
    std::unique_ptr<PageScriptRunner> scripts_;
    std::unique_ptr<ConsoleChannel> console_;
    std::unique_ptr<DialogChannel> dialogs_;
    std::unique_ptr<CommandSet> commands_;

    QFrame* cover_ = nullptr; // start-up cover over the browser
    QLabel* coverCaption_ = nullptr;
    QLabel* coverHint_ = nullptr;        // hint under the cover's caption
    QTimer* networkHintTimer_ = nullptr; // shows the network hint on the cover after 10 s
    QWidget* inputBar_ = nullptr;        // input bar under the browser
    QLineEdit* inputBox_ = nullptr;
    QLineEdit* focusSink_ = nullptr; // one-pixel edit that takes the browser's focus
    QLabel* inputPrompt_ = nullptr;

    std::string closeAction_;
    std::string closeEventScript_;
    std::string resizeEventScript_;
    QString applicationTitle_ = QStringLiteral("...");
    unsigned long embeddedWindow_ = 0;
    std::function<void(unsigned long)> closeEmbeddedWindow_;
    bool defaultCloseEnabled_ = true;
    std::string killPathOverride_;
    std::function<void()> quitApplication_ = [] { QCoreApplication::quit(); };

    bool startSizePending_ = true;
    bool debugMode_ = false;
    QString startUrl_;
    QStringList trustedOrigins_;
};

} // namespace poshost::host
