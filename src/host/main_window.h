#pragma once
// The host's main window: the browser with the till page, the start-up cover, the input bar, and the
// window's close and resize behaviour.
#include "platform/ini_file.h"

#include <QCoreApplication>
#include <QMainWindow>
#include <functional>
#include <memory>
#include <string>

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

// Chromium switches must be in place before the first browser is made: call this before the first
// MainWindow (main() does). Adds web security off and the proxy switch from "pos.ini" "系统设置" "代理".
void prepareBrowserSwitches();

// Start address: "pos.ini" "系统设置" "url", default the login page address plus the host version.
std::string startAddress(const platform::IniFile& posIni);

class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit MainWindow(QWidget* parent = nullptr);
    ~MainWindow() override;

    // Window state the page sets (host code page); read at close and resize.
    std::string closeAction;
    std::string closeEventScript;
    std::string resizeEventScript;
    // Window of an embedded program (0 when none); asked to close by the default close.
    unsigned long embeddedAppWnd = 0;
    // The application title as the page set it.
    QString applicationTitle = QStringLiteral("...");

    platform::IniFile& posIni() { return *posIni_; }
    platform::IniFile& tempIni() { return *tempIni_; }
    PageScriptRunner& scripts() { return *scripts_; }
    HostPage* page() const { return page_; }
    QWebEngineView* browser() const { return view_; }
    ConsoleChannel& console() { return *console_; }
    DialogChannel& dialogs() { return *dialogs_; }
    CommandSet& commands() { return *commands_; }

    QFrame* cover() const { return panel3_; }
    QLabel* coverCaption() const { return coverCaption_; }
    QLabel* coverHint() const { return label2_; }
    QWidget* inputBar() const { return panel1_; }
    QLineEdit* inputBox() const { return edit1_; }
    QLineEdit* focusSink() const { return edit2_; }
    QLabel* inputPrompt() const { return label1_; }

    // Sets the application title, the window caption and the tray hint (at most 255 bytes).
    void setApplicationTitle(const QString& title);
    void hideCover();
    // Opens the browser's developer tools in a window of their own ("DevTools"), or raises it.
    void showDevTools();
    QWebEngineView* devTools() const { return devTools_; }
    bool debugMode() const { return debugMode_; }
    const QString& startUrl() const { return startUrl_; }

    // Origins whose pages and scripts may send commands.
    bool isTrustedOrigin(const QUrl& url) const;

    // When set, the default close ends the processes of this path instead of the host's executable
    // (tests run the window inside the test program).
    std::string killPathOverride;
    bool defaultCloseEnabled = true;
    // Posts a close request to an embedded program's window (filled in by the embedding commands).
    std::function<void(unsigned long)> closeEmbeddedApp;
    // Ends the application in the normal way (tests replace it).
    std::function<void()> quitApplication = [] { QCoreApplication::quit(); };

signals:
    void applicationTitleChanged(const QString& title);
    // The window is about to run its close behaviour (the tray hides its icon here).
    void closing();
    // The window is about to be destroyed: application-wide hooks of its parts end here.
    void destroying();

protected:
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildWidgets();
    void buildBrowser();
    void formCreate();
    void networkHint();
    // Makes the start size the outer size once the window system has told the frame.
    void fitStartSizeToFrame();

    std::unique_ptr<platform::IniFile> posIni_;
    std::unique_ptr<platform::IniFile> tempIni_;
    QWebEngineProfile* profile_ = nullptr;
    HostPage* page_ = nullptr;
    QWebEngineView* view_ = nullptr;
    QWebEngineView* devTools_ = nullptr;
    std::unique_ptr<PageScriptRunner> scripts_;
    std::unique_ptr<ConsoleChannel> console_;
    std::unique_ptr<DialogChannel> dialogs_;
    std::unique_ptr<CommandSet> commands_;

    QFrame* panel3_ = nullptr;
    QLabel* coverCaption_ = nullptr;
    QLabel* label2_ = nullptr;
    QTimer* timer2_ = nullptr;
    QWidget* panel1_ = nullptr;
    QLineEdit* edit1_ = nullptr;
    QLineEdit* edit2_ = nullptr;
    QLabel* label1_ = nullptr;

    bool startSizePending_ = true;
    bool debugMode_ = false;
    QString startUrl_;
    QStringList trustedOrigins_;
};

} // namespace poshost::host
