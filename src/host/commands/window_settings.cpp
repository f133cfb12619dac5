#include "host/commands/window_settings.h"

#include "host/console_request.h"
#include "host/json_command.h"
#include "host/page_scripts.h"
#include "host/window_parts.h"
#include "platform/codepage.h"
#include "platform/ini_file.h"
#include "platform/log.h"

#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QEvent>
#include <QFont>
#include <QIcon>
#include <QMenu>
#include <QPainter>
#include <QPalette>
#include <QScreen>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <exception>

namespace poshost::host {

using platform::fromHost;

namespace {

constexpr Qt::WindowFlags kAllTitleButtons =
    Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint | Qt::WindowCloseButtonHint;

// A whole number as the class library reads it; a missing value or one that is no number is 0.
long long wholeNumber(const std::string& text)
{
    long long v = 0;
    return platform::parseIniInteger(text, v) ? v : 0;
}

QPixmap makeIcon()
{
    QPixmap pm(16, 16);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 84, 166));
    p.drawRoundedRect(QRectF(0.5, 0.5, 15, 15), 3, 3);
    p.setBrush(Qt::white);
    p.drawRect(QRectF(3, 4, 10, 2));
    p.drawRect(QRectF(3, 8, 10, 2));
    p.drawRect(QRectF(3, 12, 6, 1.5));
    return pm;
}

QPixmap makeBackground()
{
    QPixmap pm(64, 64);
    pm.fill(QColor(255, 255, 255));
    return pm;
}

} // namespace

WindowSettings::WindowSettings(QWidget& window, TitleAndCover& title, CloseBehaviour& close, PageScripts& page)
    : window_(window), title_(title), close_(close), page_(page), tray_(new QSystemTrayIcon(this)),
      menu_(new QMenu(&window)), menuTimer_(new QTimer(this)), icon_(makeIcon()), background_(makeBackground())
{
    QAction* show = menu_->addAction(QStringLiteral("显示"));
    show->setObjectName(QStringLiteral("trayShow"));
    menu_->addSeparator();
    QAction* quit = menu_->addAction(QStringLiteral("退出"));
    quit->setObjectName(QStringLiteral("trayQuit"));
    // The page decides what the entries do; the host itself neither shows nor closes anything here.
    connect(show, &QAction::triggered, this, [this] { page_.execJs("ON_Tray_Show_Event()"); });
    connect(quit, &QAction::triggered, this, [this] { page_.execJs("ON_Tray_Exit_Event()"); });
    tray_->setContextMenu(menu_);
    connect(tray_, &QSystemTrayIcon::activated, this, &WindowSettings::trayActivated);
    menuTimer_->setSingleShot(true);
    connect(menuTimer_, &QTimer::timeout, this, [this] { menu_->popup(QCursor::pos()); });
    updatePicture();
    setHint(QString());

    close_.whenClosing(this, [this] {
        setHintShown(false);
        showIcon(false);
    });
    // The dialog channel's "初始化" gives the tray the new title as its hint; the console's does not.
    title_.whenTitleChanged(this, [this](const QString& newTitle) {
        if (!titleFromConsole_) setHint(newTitle);
    });

    // System menu, minimise and maximise at start.
    setTitleFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | kAllTitleButtons);
    window.installEventFilter(this);
}

void WindowSettings::setTitleFlags(Qt::WindowFlags flags)
{
    // The window (and the browser in it) stays as it is; only the title bar changes.
    window_.overrideWindowFlags(flags);
    if (QWindow* handle = window_.windowHandle()) handle->setFlags(flags);
}

void WindowSettings::updatePicture()
{
    if (iconText_.isEmpty()) {
        picture_ = icon_;
    } else {
        picture_ = background_.copy();
        QPainter p(&picture_);
        QFont font(QStringLiteral("MS Sans Serif"));
        font.setPixelSize(11);
        p.setFont(font);
        p.setPen(QApplication::palette().color(QPalette::WindowText));
        p.drawText(picture_.rect(), Qt::AlignCenter, iconText_);
    }
    tray_->setIcon(QIcon(picture_));
}

void WindowSettings::setIconText(const QString& text)
{
    iconText_ = text;
    updatePicture();
}

void WindowSettings::setHint(const QString& text)
{
    hint_ = text;
    tray_->setToolTip(hintShown_ ? hint_ : QString());
}

void WindowSettings::setHintShown(bool on)
{
    hintShown_ = on;
    tray_->setToolTip(hintShown_ ? hint_ : QString());
}

void WindowSettings::showIcon(bool on) { tray_->setVisible(on); }

void WindowSettings::hideMainWindow() { window_.hide(); }

void WindowSettings::showMainWindow()
{
    if (window_.windowState() & Qt::WindowMinimized)
        window_.setWindowState(window_.windowState() & ~Qt::WindowMinimized);
    window_.show();
    window_.raise();
    window_.activateWindow();
}

void WindowSettings::trayActivated(QSystemTrayIcon::ActivationReason reason)
{
    try {
        switch (reason) {
        case QSystemTrayIcon::Trigger:
            // The left button opens the menu too (the right one gets it from the tray itself), but
            // only once no second click can follow: an open menu takes the pointer, and the double
            // click would never arrive.
            if (!menuTimer_->isActive()) menuTimer_->start(QApplication::doubleClickInterval());
            break;
        case QSystemTrayIcon::DoubleClick:
            menuTimer_->stop();
            menu_->hide();
            showMainWindow();
            break;
        default: break;
        }
    } catch (const std::exception& e) {
        platform::logLine("tray icon", e.what());
    }
}

bool WindowSettings::eventFilter(QObject* watched, QEvent* event)
{
    // Minimising the window (title bar, page command or window state) sends it to the tray.
    if (watched == &window_ && event->type() == QEvent::WindowStateChange && minimizeToTray_ &&
        (window_.windowState() & Qt::WindowMinimized) && !trayPending_) {
        trayPending_ = true;
        QTimer::singleShot(0, this, &WindowSettings::minimisedToTray);
    }
    return QObject::eventFilter(watched, event);
}

void WindowSettings::minimisedToTray()
{
    trayPending_ = false;
    if (!minimizeToTray_ || !(window_.windowState() & Qt::WindowMinimized)) return;
    hideMainWindow();
    showIcon(true);
}

void WindowSettings::initialise(const ConsoleRequest& r)
{
    auto value = [&](const char* utf8Key) { return r.value(H(utf8Key)); };
    auto isOne = [&](const char* key) { return value(key) == "1"; };

    if (const std::string title = value("标题"); !title.empty()) {
        titleFromConsole_ = true;
        try {
            title_.setApplicationTitle(fromHost(title));
        } catch (...) {
            titleFromConsole_ = false;
            throw;
        }
        titleFromConsole_ = false;
    }
    if (std::string v = value("CloseAction"); !v.empty()) close_.setCloseAction(v);
    if (std::string v = value("CloseEvent"); !v.empty()) close_.setCloseEventScript(v);
    if (std::string v = value("ResizeEvent"); !v.empty()) close_.setResizeEventScript(v);
    if (std::string v = value("TrayIconText"); !v.empty()) setIconText(fromHost(v));
    if (std::string v = value("TrayIconHint"); !v.empty()) setHint(fromHost(v));
    if (isOne("HideMainForm")) hideMainWindow();
    if (isOne("ShowMainForm")) showMainWindow();
    if (isOne("ShowHint")) setHintShown(true);
    if (isOne("HideHint")) setHintShown(false);
    if (isOne("IconVisible")) showIcon(true);
    if (isOne("MinimizeToTray")) minimizeToTray_ = true;
    if (isOne("Maximize_hide")) setTitleFlags(window_.windowFlags() & ~Qt::WindowMaximizeButtonHint);
    if (isOne("Minimize_hide")) setTitleFlags(window_.windowFlags() & ~Qt::WindowMinimizeButtonHint);
    if (isOne("BorderIcons")) setTitleFlags(window_.windowFlags() | kAllTitleButtons);
    title_.hideCover();

    // Outer size: the frame the window system adds is taken off to get the client size.
    const long long height = wholeNumber(value("Height"));
    const long long width = wholeNumber(value("Width"));
    if (height + width != 0) {
        const QSize frame = window_.frameGeometry().size() - window_.size();
        window_.resize(allowedWidth(width - frame.width()), window_.height());
        window_.resize(window_.width(), allowedHeight(height - frame.height()));
    }
    const long long clientWidth = wholeNumber(value("ClientWidth"));
    const long long clientHeight = wholeNumber(value("ClientHeight"));
    if (clientWidth + clientHeight != 0) {
        window_.resize(allowedWidth(clientWidth), window_.height());
        window_.resize(window_.width(), allowedHeight(clientHeight));
    }

    const std::string state = value("WindowState");
    Qt::WindowStates states =
        window_.windowState() & ~(Qt::WindowMinimized | Qt::WindowMaximized | Qt::WindowFullScreen);
    if (state == "wsMaximized")
        window_.setWindowState(states | Qt::WindowMaximized);
    else if (state == "wsMinimized")
        window_.setWindowState(states | Qt::WindowMinimized);
    else if (state == "wsNormal")
        window_.setWindowState(states);
}

QSize WindowSettings::largestClientSize() const
{
    // Twice the whole desktop, less the frame: as large as a window is useful, and small enough that
    // the window system and the browser can still make its surface.
    const QScreen* screen = window_.screen();
    const QSize desktop = screen ? screen->virtualSize() : QSize(1920, 1080);
    const QSize frame = window_.frameGeometry().size() - window_.size();
    return (desktop * 2 - frame).expandedTo(QSize(1, 1));
}

int WindowSettings::allowedWidth(long long wanted) const
{
    // A window of no width is unmapped by the window system: the least is one pixel or the window's
    // minimum, whichever is larger.
    const int least = std::max(1, window_.minimumWidth());
    return static_cast<int>(std::clamp<long long>(wanted, least, std::max(least, largestClientSize().width())));
}

int WindowSettings::allowedHeight(long long wanted) const
{
    const int least = std::max(1, window_.minimumHeight());
    return static_cast<int>(std::clamp<long long>(wanted, least, std::max(least, largestClientSize().height())));
}

void WindowSettings::closeWindow() { window_.close(); }
void WindowSettings::restoreWindow() { window_.showNormal(); }
void WindowSettings::maximizeWindow() { window_.showMaximized(); }
void WindowSettings::minimizeWindow() { window_.showMinimized(); }

void WindowSettings::initialiseFromDialog(const JsonCommand& cmd)
{
    const std::string title = cmd.str("标题");
    title_.setApplicationTitle(fromHost(title));
    title_.hideCover();
}

} // namespace poshost::host
