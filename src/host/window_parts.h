#pragma once
// What the command families see of the main window: small parts the main window implements, so that a
// family depends on what it uses and can be made without a window where it needs none.
#include <QString>
#include <functional>
#include <string>

class QLabel;
class QLineEdit;
class QObject;
class QWebEngineProfile;
class QWidget;

namespace poshost::platform {
class IniFile;
}

namespace poshost::host {

class PageScripts;
class ConsoleChannel;
class DialogChannel;

// The close and resize behaviour the page sets (texts in the host code page), and the moment the window
// is about to run its close behaviour.
class CloseBehaviour {
public:
    virtual ~CloseBehaviour() = default;
    virtual void setCloseAction(const std::string& action) = 0;
    virtual void setCloseEventScript(const std::string& script) = 0;
    virtual void setResizeEventScript(const std::string& script) = 0;
    // `fn` runs each time before the close behaviour (the tray hides its icon there), while `context` lives.
    virtual void whenClosing(QObject* context, std::function<void()> fn) = 0;
};

// The application title with the window caption, and the start-up cover.
class TitleAndCover {
public:
    virtual ~TitleAndCover() = default;
    virtual QString applicationTitle() const = 0;
    // Sets the application title and the caption (at most 255 bytes in the host code page).
    virtual void setApplicationTitle(const QString& title) = 0;
    // `fn` runs with the new title each time it is set, while `context` lives.
    virtual void whenTitleChanged(QObject* context, std::function<void(const QString&)> fn) = 0;
    virtual void hideCover() = 0;
};

// The input bar under the browser: the bar, its input box and its prompt.
class InputBar {
public:
    virtual ~InputBar() = default;
    virtual QWidget* inputBar() const = 0;
    virtual QLineEdit* inputBox() const = 0;
    virtual QLabel* inputPrompt() const = 0;
};

// The browser's area, where a program's window is embedded, and the embedded window the default close
// asks to close (0 when none).
class EmbeddingArea {
public:
    virtual ~EmbeddingArea() = default;
    virtual QWidget* embeddingArea() const = 0;
    virtual unsigned long embeddedWindow() const = 0;
    virtual void setEmbeddedWindow(unsigned long window) = 0;
    // How the default close asks the embedded window to close.
    virtual void setEmbeddedWindowCloser(std::function<void(unsigned long)> closer) = 0;
};

// The browser's developer tools.
class DevToolsHost {
public:
    virtual ~DevToolsHost() = default;
    // Opens the developer tools in a window of their own, or raises it.
    virtual void showDevTools() = 0;
};

// What the command set is made with: the window's parts, its stores, its page and its channels.
class HostWindow : public CloseBehaviour,
                   public TitleAndCover,
                   public InputBar,
                   public EmbeddingArea,
                   public DevToolsHost {
public:
    virtual QWidget& widget() = 0;
    virtual platform::IniFile& posIni() = 0;
    virtual platform::IniFile& tempIni() = 0;
    virtual PageScripts& pageScripts() = 0;
    virtual QWebEngineProfile* profile() const = 0;
    virtual ConsoleChannel& console() = 0;
    virtual DialogChannel& dialogs() = 0;
};

} // namespace poshost::host
