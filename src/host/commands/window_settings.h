#pragma once
// Window and tray settings: the console "初始化" (title, close and resize scripts, tray icon, title-bar
// buttons, sizes, window state) and the tray icon with its menu, whose entries hand the user's choice
// back to the page.
#include <QObject>
#include <QPixmap>
#include <QString>
#include <QSystemTrayIcon>

class QAction;
class QMenu;
class QTimer;

namespace poshost::host {

class CloseBehaviour;
class JsonCommand;
class PageScripts;
class TitleAndCover;
struct ConsoleRequest;

class WindowSettings : public QObject {
    Q_OBJECT
public:
    WindowSettings(QWidget& window, TitleAndCover& title, CloseBehaviour& close, PageScripts& page);

    // The console "初始化"; every row is tested, none stops the others.
    void initialise(const ConsoleRequest& request);
    // The dialog channel's "初始化": the application title (also when empty), then the cover goes.
    void initialiseFromDialog(const JsonCommand& cmd);
    // The dialog channel's window commands. "close" runs the close behaviour, as the close box does;
    // "还原窗口", "最大化窗口" and "最小化窗口" act as the title-bar buttons (minimise-to-tray included).
    void closeWindow();
    void restoreWindow();
    void maximizeWindow();
    void minimizeWindow();

    // Hides the main window (the tray icon is not shown by this).
    void hideMainWindow();
    // Restores the window from minimised, makes it visible and brings it to the front.
    void showMainWindow();

    QSystemTrayIcon* trayIcon() const { return tray_; }
    QMenu* popupMenu() const { return menu_; }
    bool iconShown() const { return tray_->isVisible(); }
    const QString& iconText() const { return iconText_; }
    const QString& hint() const { return hint_; }
    bool hintShown() const { return hintShown_; }
    bool minimizeToTray() const { return minimizeToTray_; }
    // The picture the tray icon currently shows.
    const QPixmap& iconPicture() const { return picture_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void trayActivated(QSystemTrayIcon::ActivationReason reason);
    void setIconText(const QString& text);
    void setHint(const QString& text);
    void setHintShown(bool on);
    void showIcon(bool on);
    void setTitleFlags(Qt::WindowFlags flags);
    void updatePicture();
    void minimisedToTray();
    // Client sizes the window system allows for the sizes the page asks for.
    QSize largestClientSize() const;
    int allowedWidth(long long wanted) const;
    int allowedHeight(long long wanted) const;

    QWidget& window_;
    TitleAndCover& title_;
    CloseBehaviour& close_;
    PageScripts& page_;
    QSystemTrayIcon* tray_;
    QMenu* menu_;
    QTimer* menuTimer_;  // opens the menu after a single left click
    QPixmap icon_;       // the 16 by 16 picture shown without text
    QPixmap background_; // the 64 by 64 picture the text is drawn on
    QPixmap picture_;
    QString iconText_;
    QString hint_;
    bool hintShown_ = true;
    bool minimizeToTray_ = false;
    bool titleFromConsole_ = false;
    bool trayPending_ = false;
};

} // namespace poshost::host
