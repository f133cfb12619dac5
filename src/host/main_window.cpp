#include "host/main_window.h"

#include "host/command_set.h"
#include "host/commands/forwarder.h"
#include "host/commands/x11_windows.h"
#include "host/console_channel.h"
#include "host/dialog_channel.h"
#include "host/host_page.h"
#include "host/popup_window.h"
#include "host/script_runner.h"
#include "platform/codepage.h"
#include "platform/endpoints.h"
#include "platform/folders.h"
#include "platform/log.h"
#include "platform/processes.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>
#include <QWebEngineCookieStore>
#include <QWebEngineLoadingInfo>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>
#include <QWebEngineView>

#include <algorithm>
#include <cstdlib>
#include <unistd.h>

namespace poshost::host {

using platform::fromHost;
using platform::IniFile;
using platform::toHost;

namespace {

// Outer size of the main window at start, frame included.
constexpr QSize kStartSize(517, 439);

std::string posIniPath() { return platform::appFile("pos.ini"); }

QString originOf(const QUrl& url)
{
    if (!url.isValid() || url.scheme().isEmpty()) return {};
    QString o = url.scheme().toLower() + QStringLiteral("://") + url.host().toLower();
    if (url.port() != -1) o += QLatin1Char(':') + QString::number(url.port());
    return o;
}

// One profile per process: its folders are fixed when it is made.
QWebEngineProfile* hostProfile()
{
    static QWebEngineProfile* profile = [] {
        auto* p = new QWebEngineProfile(QStringLiteral("torvanel"), qApp);
        p->setPersistentStoragePath(QString::fromStdString(platform::tempFolder() + "torvanel"));
        p->setCachePath(QString::fromStdString(platform::appFolder() + "/cache"));
        // Cookies with an expiry date are kept in the store. The browser writes the others there too
        // (for crash recovery); the main window deletes them at start and at every orderly end.
        p->setPersistentCookiesPolicy(QWebEngineProfile::AllowPersistentCookies);
        return p;
    }();
    return profile;
}

constexpr char kChromiumFlags[] = "QTWEBENGINE_CHROMIUM_FLAGS";
constexpr char kBrowserArgumentsMark[] = "--webEngineArgs";

// How many arguments browserCommandLine() added after the host's own.
qsizetype g_browserArgumentCount = 0;

// Blanks separate arguments outside double quotes; the quotes themselves are dropped.
std::vector<std::string> splitFlags(const QByteArray& flags)
{
    std::vector<std::string> out;
    std::string arg;
    bool quoted = false;
    for (const char c : flags) {
        if (c == '"') {
            quoted = !quoted;
        } else if (c == ' ' && !quoted) {
            if (!arg.empty()) out.push_back(arg);
            arg.clear();
        } else {
            arg += c;
        }
    }
    if (!arg.empty()) out.push_back(arg);
    return out;
}

// An address as it may be logged: without user name, password, query and fragment (they may carry a
// session token).
std::string loggableAddress(const QUrl& url)
{
    return url.toDisplayString(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment).toStdString();
}

// What a newcomer needs to see first: the app folder, whether pos.ini was found, the code page and the
// start address; and a pos.ini whose Chinese names cannot match because it was saved as UTF-8.
void logStart(const std::string& posIniFile, const QString& startUrl)
{
    const QFileInfo info(QString::fromStdString(posIniFile));
    const bool found = info.isFile();
    const QUrl start(startUrl);
    platform::logLine("start", "app folder " + platform::appFolder() + "; pos.ini " + (found ? "found" : "not found") +
                                   "; code page " + std::to_string(platform::hostCodePage()) + "; start address " +
                                   (startUrl.isEmpty() ? std::string("(none)") : loggableAddress(start)));
    // A pos.ini saved as UTF-8 under another code page is the likelier cause of a missing start address:
    // then that is the one line said.
    if (found && platform::hostCodePage() != 65001) {
        QFile file(info.filePath());
        const QByteArray bytes = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        const std::string_view text(bytes.constData(), static_cast<size_t>(bytes.size()));
        const bool ascii =
            std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
        if (!ascii && platform::isValidUtf8(text)) {
            const std::string cp = std::to_string(platform::hostCodePage());
            platform::logLine("pos.ini", "the file is UTF-8 text but the host code page is " + cp +
                                             ", so its Chinese section and key names are not found: convert it "
                                             "(iconv -f UTF-8 -t CP" +
                                             cp + ") or start with POSHOST_CODEPAGE=65001");
            return;
        }
    }
    if (startUrl.isEmpty() || start.scheme().isEmpty() || !start.isValid())
        platform::logLine("start", "no page is requested: the start address needs a scheme and host, e.g. "
                                   "https://pos.example.com/ (pos.ini 系统设置/url or 服务地址/登录页)");
}

} // namespace

std::vector<std::string> browserSwitches()
{
    IniFile pos(posIniPath());
    const std::string proxy = pos.readString(H("系统设置"), H("代理"), "");
    std::vector<std::string> switches = splitFlags(qgetenv(kChromiumFlags));
    switches.push_back("--disable-web-security");
    switches.push_back("--proxy-server=" + platform::hostToUtf8(proxy));
    return switches;
}

std::vector<std::string> browserCommandLine(int argc, char** argv)
{
    std::vector<std::string> line;
    for (int i = 0; i < argc; ++i) line.emplace_back(argv[i]);
    const std::vector<std::string> switches = browserSwitches();
    line.push_back(kBrowserArgumentsMark);
    line.insert(line.end(), switches.begin(), switches.end());
    g_browserArgumentCount = static_cast<qsizetype>(switches.size()) + 1;
    qunsetenv(kChromiumFlags);
    return line;
}

void prepareBrowserSwitches()
{
    QByteArray flags;
    for (const std::string& sw : browserSwitches()) {
        QByteArray one = QByteArray::fromStdString(sw);
        one.replace('"', QByteArray());
        if (one.contains(' ')) one = '"' + one + '"';
        if (!flags.isEmpty()) flags += ' ';
        flags += one;
    }
    qputenv(kChromiumFlags, flags);
}

std::vector<std::string> hostParameters()
{
    const QStringList args = QCoreApplication::arguments();
    std::vector<std::string> params;
    for (qsizetype i = 1; i < args.size() - g_browserArgumentCount; ++i) params.push_back(toHost(args[i]));
    return params;
}

std::string startAddress(const IniFile& posIni)
{
    std::string def = platform::endpointUrl(posIni, platform::Endpoint::LoginPage);
    return posIni.readString(H("系统设置"), "url", def);
}

MainWindow::MainWindow(QWidget* parent) : MainWindow(ForwarderSettings{}, parent) {}

MainWindow::MainWindow(const ForwarderSettings& forwarder, QWidget* parent) : QMainWindow(parent)
{
    // The host ends only through its close behaviour or the page's "APP_Terminate": not when the
    // last visible window (a message box, the developer tools) closes while this one is hidden.
    QGuiApplication::setQuitOnLastWindowClosed(false);
    setWindowTitle(QStringLiteral("..."));
    // The outer size is 517 by 439; until the window system tells the frame, the client gets it all.
    resize(kStartSize);
    buildWidgets();
    buildBrowser();
    formCreate(forwarder);
}

MainWindow::~MainWindow()
{
    // Cookies without an expiry date must not outlive the run in the store.
    if (profile_) profile_->cookieStore()->deleteSessionCookies();
    for (const QPointer<PopupWindow>& popup : popups_) delete popup.data();
    // The commands (the MQTT client's reader among them) go before the page they answer.
    commands_.reset();
    // The page must go before the view and the profile it belongs to.
    if (view_) view_->setPage(nullptr);
    delete page_;
    page_ = nullptr;
    delete devTools_;
}

void MainWindow::buildWidgets()
{
    auto* central = new QWidget(this);
    auto* column = new QVBoxLayout(central);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* stack = new QWidget(central);
    auto* grid = new QGridLayout(stack);
    grid->setContentsMargins(0, 0, 0, 0);
    view_ = new QWebEngineView(stack);
    view_->setContextMenuPolicy(Qt::NoContextMenu);
    grid->addWidget(view_, 0, 0);

    // Start-up cover over the browser.
    cover_ = new QFrame(stack);
    cover_->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    cover_->setAutoFillBackground(true);
    QPalette pal = cover_->palette();
    pal.setColor(QPalette::Window, Qt::white);
    pal.setColor(QPalette::WindowText, Qt::black);
    cover_->setPalette(pal);
    QFont coverFont(QStringLiteral("SimSun"));
    coverFont.setPixelSize(12);
    auto* coverLayout = new QVBoxLayout(cover_);
    coverLayout->setContentsMargins(1, 1, 1, 1);
    coverCaption_ = new QLabel(QStringLiteral("系统启动中......"), cover_);
    coverCaption_->setAlignment(Qt::AlignCenter);
    coverCaption_->setFont(coverFont);
    coverHint_ = new QLabel(cover_);
    coverHint_->setObjectName(QStringLiteral("coverHint"));
    coverHint_->setFixedHeight(30);
    coverHint_->setWordWrap(true);
    coverHint_->setAlignment(Qt::AlignHCenter | Qt::AlignBottom);
    coverHint_->setFont(coverFont);
    QPalette maroon = coverHint_->palette();
    maroon.setColor(QPalette::WindowText, QColor(128, 0, 0));
    coverHint_->setPalette(maroon);
    coverLayout->addWidget(coverCaption_, 1);
    coverLayout->addWidget(coverHint_, 0);
    grid->addWidget(cover_, 0, 0);
    cover_->raise();
    column->addWidget(stack, 1);

    // Input bar: hidden at start, black, 48 high.
    inputBar_ = new QWidget(central);
    inputBar_->setObjectName(QStringLiteral("inputBar"));
    inputBar_->setFixedHeight(48);
    inputBar_->setAutoFillBackground(true);
    QPalette black = inputBar_->palette();
    black.setColor(QPalette::Window, Qt::black);
    inputBar_->setPalette(black);
    auto* left = new QWidget(inputBar_);
    left->setFixedWidth(200);
    inputBox_ = new QLineEdit(left);
    inputBox_->setObjectName(QStringLiteral("inputBox"));
    inputBox_->setGeometry(8, 6, 181, 35);
    inputBox_->setFrame(false);
    QFont inputFont = inputBox_->font();
    inputFont.setPixelSize(24);
    inputBox_->setFont(inputFont);
    focusSink_ = new QLineEdit(left);
    focusSink_->setGeometry(187, 6, 1, 35);
    focusSink_->setFrame(false);
    inputPrompt_ = new QLabel(inputBar_);
    inputPrompt_->setWordWrap(true);
    inputPrompt_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    QFont promptFont = inputPrompt_->font();
    promptFont.setPixelSize(19);
    inputPrompt_->setFont(promptFont);
    QPalette yellow = inputPrompt_->palette();
    yellow.setColor(QPalette::WindowText, Qt::yellow);
    inputPrompt_->setPalette(yellow);
    auto* bar = new QHBoxLayout(inputBar_);
    bar->setContentsMargins(0, 0, 0, 0);
    bar->setSpacing(0);
    bar->addWidget(left);
    bar->addWidget(inputPrompt_, 1);
    inputBar_->hide();
    column->addWidget(inputBar_);

    setCentralWidget(central);

    networkHintTimer_ = new QTimer(this);
    networkHintTimer_->setSingleShot(true);
    networkHintTimer_->setInterval(10000);
    connect(networkHintTimer_, &QTimer::timeout, this, &MainWindow::networkHint);
    networkHintTimer_->start();
}

void MainWindow::buildBrowser()
{
    profile_ = hostProfile();
    page_ = new HostPage(profile_, view_);
    QWebEngineSettings* s = page_->settings();
    s->setAttribute(QWebEngineSettings::JavascriptEnabled, true);
    s->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, true);
    s->setAttribute(QWebEngineSettings::JavascriptCanAccessClipboard, true);
    s->setAttribute(QWebEngineSettings::JavascriptCanPaste, true);
    s->setAttribute(QWebEngineSettings::PluginsEnabled, true);
    s->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, true);
    s->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, true);
    s->setAttribute(QWebEngineSettings::AutoLoadImages, true);
    s->setAttribute(QWebEngineSettings::LinksIncludedInFocusChain, true);
    s->setAttribute(QWebEngineSettings::LocalStorageEnabled, true);
    s->setAttribute(QWebEngineSettings::WebGLEnabled, true);
    s->setAttribute(QWebEngineSettings::AllowWindowActivationFromJavaScript, true);
    view_->setPage(page_);

    scripts_ = std::make_unique<PageScriptRunner>(page_);
    // The main frame's address changes and the own reports of sub-frames of trusted origins move the
    // current frame.
    scripts_->setFrameOriginCheck([this](const QUrl& origin) { return isTrustedOrigin(origin); });
    connect(page_, &QWebEnginePage::urlChanged, this,
            [this](const QUrl& url) { scripts_->frameAddressChanged(url, true); });
    QWebEngineScript frameTracking;
    frameTracking.setName(QStringLiteral("poshost-frames"));
    frameTracking.setSourceCode(PageScriptRunner::frameTrackingScript());
    frameTracking.setInjectionPoint(QWebEngineScript::DocumentCreation);
    frameTracking.setWorldId(QWebEngineScript::MainWorld);
    frameTracking.setRunsOnSubFrames(true);
    page_->scripts().insert(frameTracking);
    page_->onFrameReport = [this](const QString& msg) { return scripts_->takeFrameReport(msg); };
    page_->onNewWindow = [this](QWebEnginePage::WebWindowType) -> QWebEnginePage* { return openPopup()->page(); };

    console_ = std::make_unique<ConsoleChannel>(
        *scripts_, [this] { return page_ ? page_->url() : QUrl(); },
        [this](const QUrl& url) { return isTrustedOrigin(url); });
    dialogs_ = std::make_unique<DialogChannel>(*scripts_, this,
                                               [this](const QUrl& origin) { return isTrustedOrigin(origin); });
    page_->onConsoleMessage = [this](const QString& msg, const QString& source) {
        console_->handleMessage(msg, source);
    };
    page_->onDialog = [this](const QString& msg, const QUrl& origin) { dialogs_->handleDialog(msg, origin); };

    view_->installEventFilter(this);
    if (view_->focusProxy()) view_->focusProxy()->installEventFilter(this);
    // A page that does not load leaves the window blank: say which and why.
    connect(page_, &QWebEnginePage::loadingChanged, this, [](const QWebEngineLoadingInfo& info) {
        if (info.status() != QWebEngineLoadingInfo::LoadFailedStatus) return;
        std::string why = info.errorString().toStdString();
        if (info.errorDomain() == QWebEngineLoadingInfo::HttpStatusCodeDomain)
            why = "HTTP status " + std::to_string(info.errorCode());
        platform::logLine("page", "cannot load " + loggableAddress(info.url()) + ": " + why);
    });
    connect(page_, &QWebEnginePage::loadFinished, this, [this] {
        if (view_->focusProxy()) view_->focusProxy()->installEventFilter(this);
    });
    page_->setUrl(QUrl(QStringLiteral("about:blank")));
}

void MainWindow::formCreate(const ForwarderSettings& forwarder)
{
    tempIni_ = std::make_unique<IniFile>(platform::tempFolder() + "zq.ini");
    posIni_ = std::make_unique<IniFile>(posIniPath());
    startUrl_ = fromHost(startAddress(*posIni_));
    debugMode_ = posIni_->readBool(H("系统设置"), H("调试模式"), false);
    logStart(posIniPath(), startUrl_);

    trustedOrigins_.clear();
    QString startOrigin = originOf(QUrl(startUrl_));
    if (!startOrigin.isEmpty()) trustedOrigins_ << startOrigin;
    const QString extra = fromHost(posIni_->readString(H("系统设置"), H("可信来源"), ""));
    for (const QString& o : extra.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        QString origin = originOf(QUrl(o.trimmed()));
        if (!origin.isEmpty()) trustedOrigins_ << origin;
    }

    if (debugMode_) showDevTools();
    // Cookies without an expiry date left in the store by a run that did not end in order.
    profile_->cookieStore()->deleteSessionCookies();
    if (!startUrl_.isEmpty()) page_->setUrl(QUrl(startUrl_));
    // The command families; the MQTT client is made here, not connected.
    commands_ = std::make_unique<CommandSet>(*this, forwarder);
}

bool MainWindow::isTrustedOrigin(const QUrl& url) const
{
    QString origin = originOf(url);
    return !origin.isEmpty() && trustedOrigins_.contains(origin);
}

PopupWindow* MainWindow::openPopup()
{
    std::erase_if(popups_, [](const QPointer<PopupWindow>& p) { return p.isNull(); });
    auto* popup = new PopupWindow(profile_, [this] { return openPopup(); });
    popups_.emplace_back(popup);
    popup->show();
    return popup;
}

void MainWindow::networkHint()
{
    networkHintTimer_->stop();
    coverCaption_->setText(QStringLiteral("网络连接失败，请检查网络！"));
    coverHint_->setText(QStringLiteral(" 如果网络正常，请检查是否有系统防火墙或其他安全软件拦截"));
}

void MainWindow::setApplicationTitle(const QString& title)
{
    std::string bytes = toHost(title);
    if (bytes.size() > 255) {
        // Cut at a character boundary of the code page.
        size_t keep = 0;
        while (keep < bytes.size()) {
            size_t len = platform::hostCharLength(bytes, keep);
            if (keep + len > 255) break;
            keep += len;
        }
        bytes.resize(keep);
    }
    applicationTitle_ = fromHost(bytes);
    setWindowTitle(applicationTitle_);
    // Qt never lets a window's caption be empty on X11 (an empty title is written as the application's
    // name), so an empty caption is written after Qt's own.
    if (applicationTitle_.isEmpty() && testAttribute(Qt::WA_WState_Created))
        x11::clearCaption(static_cast<x11::Window>(winId()));
    emit applicationTitleChanged(applicationTitle_);
}

void MainWindow::whenTitleChanged(QObject* context, std::function<void(const QString&)> fn)
{
    connect(this, &MainWindow::applicationTitleChanged, context, std::move(fn));
}

void MainWindow::whenClosing(QObject* context, std::function<void()> fn)
{
    connect(this, &MainWindow::closing, context, std::move(fn));
}

PageScripts& MainWindow::pageScripts() { return *scripts_; }

QWidget* MainWindow::embeddingArea() const { return view_; }

void MainWindow::hideCover() { cover_->hide(); }

void MainWindow::showDevTools()
{
    if (!devTools_) {
        devTools_ = new QWebEngineView();
        devTools_->setAttribute(Qt::WA_DeleteOnClose, false);
        devTools_->setWindowTitle(QStringLiteral("DevTools"));
        page_->setDevToolsPage(devTools_->page());
        devTools_->resize(900, 600);
    }
    devTools_->show();
    devTools_->raise();
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event)
{
    // The browser's focus goes to the input bar's one-pixel edit; refused while the bar is hidden.
    if (event->type() == QEvent::FocusIn && (watched == view_ || watched == view_->focusProxy())) {
        if (inputBar_->isVisible() && focusSink_->isVisible()) focusSink_->setFocus(Qt::OtherFocusReason);
    }
    return QMainWindow::eventFilter(watched, event);
}

void MainWindow::fitStartSizeToFrame()
{
    if (!startSizePending_) return;
    if (size() != kStartSize) {
        // Sized by someone else already.
        startSizePending_ = false;
        return;
    }
    const QSize frame = frameGeometry().size() - size();
    if (frame.isNull()) return; // no frame known yet
    startSizePending_ = false;
    resize(kStartSize - frame);
}

void MainWindow::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    fitStartSizeToFrame();
}

void MainWindow::moveEvent(QMoveEvent* event)
{
    QMainWindow::moveEvent(event);
    // A window manager reports its frame only once it has framed the window.
    fitStartSizeToFrame();
}

void MainWindow::resizeEvent(QResizeEvent* event)
{
    QMainWindow::resizeEvent(event);
    if (!resizeEventScript_.empty() && scripts_) {
        scripts_->runJsWithValueHost(resizeEventScript_, "[val]", std::to_string(winId()), "tmp_Resize");
    }
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    emit closing();
    if (!closeEventScript_.empty()) {
        scripts_->runJsWithValueHost(closeEventScript_, "[val]", closeAction_, "tmp_CloseAction");
    }
    if (closeAction_ == "caNone") {
        event->ignore();
        return;
    }
    if (closeAction_ == "caHide" || closeAction_ == "caFree" || closeAction_ == "caMinimize") {
        event->accept();
        if (quitApplication_) quitApplication_();
        return;
    }
    // The default close: ask an embedded program to close, then end every process of our executable.
    if (embeddedWindow_ != 0 && closeEmbeddedWindow_) closeEmbeddedWindow_(embeddedWindow_);
    if (defaultCloseEnabled_) {
        std::string path = killPathOverride_.empty() ? platform::executablePath() : killPathOverride_;
        platform::killProcessesByPath(path);
    }
    event->accept();
    if (quitApplication_) quitApplication_();
}

} // namespace poshost::host
