/*
 * Shows the vendor's market page in an embedded browser and turns its "zorq" links into template
 * downloads. The constructor builds the browser, the loading and download panels and two timers,
 * and resets the shared query state. The first non-spontaneous show signs a query, loads the
 * market address and starts polling. Once the page is complete and carries the marker, the loading
 * panel goes and a pop-up gate starts counting. Link navigations are cancelled and handled on the
 * next event-loop pass: decoded, split into parameters, name-checked, downloaded with blocking I/O
 * and, on success, the dialog is accepted. The static MarketQueryState is shared with MarketPage
 * and with LastMarketQuery.
 */
#include "print/template_market.h"

#include "boxes/message_box.h"
#include "platform/ascii_text.h"
#include "platform/codepage.h"
#include "platform/endpoints.h"
#include "platform/folders.h"
#include "platform/host_text.h"
#include "platform/ini_file.h"
#include "platform/log.h"
#include "print/http_picture.h"
#include "print/template_store.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QFileInfo>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QNetworkAccessManager>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QRandomGenerator>
#include <QResizeEvent>
#include <QShowEvent>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>
#include <QWebEngineUrlSchemeHandler>
#include <QWebEngineView>

#include <cstdio>
#include <exception>
#include <limits>

namespace poshost::print {

namespace {

const char* const kWhere = "template market";

// One state object lives for the whole program; each new window resets its pop-up fields, and each
// show overwrites its query fields.
MarketQueryState& marketState()
{
    static MarketQueryState state;
    return state;
}

// Bytes that cannot stand in a request line are sent as "%" escapes; everything else as it is.
QUrl urlFromHost(const std::string& address)
{
    static const std::string_view kKeptMarks = "!$%&'()*+,-./:;=?@[]_~";
    // Marks in kKeptMarks stay literal, so the query's "&" and "=" separators survive; blanks are
    // escaped. TolerantMode then accepts what remains.
    const std::string encoded = platform::percentEncode(address, kKeptMarks, platform::Blank::Escape);
    return QUrl::fromEncoded(QByteArray::fromStdString(encoded), QUrl::TolerantMode);
}

// The link scheme must be known before the application object exists; registering it while the
// program's statics are made does that for every program that holds the market window.
const bool kZorqSchemeRegistered = [] {
    QWebEngineUrlScheme scheme("zorq");
    scheme.setSyntax(QWebEngineUrlScheme::Syntax::Path);
    QWebEngineUrlScheme::registerScheme(scheme);
    return true;
}();

// Template links are handled by the window; a navigation that reaches the scheme anyway ends here.
class ZorqSchemeHandler : public QWebEngineUrlSchemeHandler {
public:
    using QWebEngineUrlSchemeHandler::QWebEngineUrlSchemeHandler;
    void requestStarted(QWebEngineUrlRequestJob* job) override { job->fail(QWebEngineUrlRequestJob::RequestDenied); }
};

} // namespace

const MarketQueryState& LastMarketQuery() { return marketState(); }

// The market page: its navigations go through the window's check; new windows through the pop-up gate.
class MarketPage : public QWebEnginePage {
public:
    MarketPage(QWebEngineProfile* profile, TemplateMarketWindow* window, QObject* parent)
        : QWebEnginePage(profile, parent), window_(window)
    {}

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override
    {
        try {
            // A false answer cancels the navigation. If the check throws, the error is logged and
            // the default answer applies, so the navigation is not blocked.
            if (!window_->BeforeNavigate(url)) return false;
        } catch (const std::exception& e) {
            platform::logLine(kWhere, e.what());
        }
        return QWebEnginePage::acceptNavigationRequest(url, type, isMainFrame);
    }

    QWebEnginePage* createWindow(WebWindowType) override
    {
        // Until the pop-up gate opens, returning null makes the browser drop the new-window
        // request.
        if (!marketState().allowPopups) return nullptr;
        // A window of its own, closed with the market window.
        auto* view = new QWebEngineView(window_);
        view->setWindowFlag(Qt::Window);
        view->setAttribute(Qt::WA_DeleteOnClose);
        auto* page = new QWebEnginePage(window_->profile_, view);
        view->setPage(page);
        view->resize(800, 600);
        view->show();
        return page;
    }

private:
    TemplateMarketWindow* window_;
};

// Hashes the raw bytes, so the result depends on the code page of the text passed in.
std::string MD5Text(const std::string& bytes)
{
    return QCryptographicHash::hash(QByteArray(bytes.data(), qsizetype(bytes.size())), QCryptographicHash::Md5)
        .toHex()
        .toUpper()
        .toStdString();
}

std::string MarketQuery(const std::string& mbId, const std::string& mbType, const std::string& rndStr,
                        const std::string& userKey)
{
    // The items sorted by name: mb_id, mb_type, rndstr, user_key, ver.
    std::string query;
    // Empty values are skipped entirely. For example, mbId "7", mbType "", rndStr "R" and userKey
    // "K" give "mb_id=7&rndstr=R&user_key=K&ver=1.1".
    auto add = [&query](const char* name, const std::string& value) {
        if (value.empty()) return;
        if (!query.empty()) query += '&';
        query += name;
        query += '=';
        query += value;
    };
    add("mb_id", mbId);
    add("mb_type", mbType);
    add("rndstr", rndStr);
    add("user_key", userKey);
    add("ver", "1.1");
    return query;
}

std::string MarketSignature(const std::string& query, const std::string& signingText)
{
    // The signing text is appended only for hashing; the caller appends "&sign=" and the digest to
    // the query it sends.
    return MD5Text(query + "&key=" + signingText);
}

std::string MarketRndStr()
{
    const std::string stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyMMddHHmmss")).toStdString();
    // bounded(9999999) yields 0 to 9999998, and "%.8d" zero-pads that to exactly eight digits (42
    // becomes "00000042") after the twelve-digit stamp.
    const int r = int(QRandomGenerator::global()->bounded(9999999));
    char digits[16];
    std::snprintf(digits, sizeof digits, "%.8d", r);
    return MD5Text(stamp + digits);
}

std::string ReplaceUntilAbsent(std::string text, const std::string& pattern, const std::string& replacement)
{
    // An empty pattern, or one the replacement recreates, would loop forever under repeated
    // searching. In that case one left-to-right pass resumes after each inserted replacement.
    if (pattern.empty() || replacement.find(pattern) != std::string::npos) {
        // Replacing could never end; one pass is all that makes sense.
        for (size_t at = pattern.empty() ? std::string::npos : text.find(pattern); at != std::string::npos;
             at = text.find(pattern, at + replacement.size()))
            text.replace(at, pattern.size(), replacement);
        return text;
    }
    // The search restarts from the beginning, so removals that join new matches are caught. For
    // example, "aabb" with pattern "ab" and an empty replacement becomes "ab", then "".
    for (size_t at = text.find(pattern); at != std::string::npos; at = text.find(pattern))
        text.replace(at, pattern.size(), replacement);
    return text;
}

std::string ProtectSpaces(const std::string& text)
{
    std::string out;
    for (char c : text) {
        // Blanks would otherwise split items in SetDelimitedText. The "%_%" form cannot come out
        // of DecodeMarketLink's escapes because decoding has already happened.
        if (c == ' ')
            out += "%_%";
        else
            out += c;
    }
    return out;
}

std::string RestoreSpaces(const std::string& text)
{
    std::string out;
    for (size_t i = 0; i < text.size();) {
        // compare tolerates fewer than three characters left, so a trailing "%_" is copied byte by
        // byte.
        if (text.compare(i, 3, "%_%") == 0) {
            out += ' ';
            i += 3;
        } else {
            out += text[i++];
        }
    }
    return out;
}

std::string DecodeMarketLink(const std::string& address)
{
    std::string bytes;
    for (size_t i = 0; i < address.size();) {
        const char c = address[i];
        if (c == '+') {
            bytes += ' ';
            ++i;
        } else if (c == '%') {
            // A "%" near the end gets -1 for any digit that is missing, so nothing is added. i
            // still jumps three places, which ends the loop.
            const int hi = i + 1 < address.size() ? platform::hexDigitValue(address[i + 1]) : -1;
            const int lo = i + 2 < address.size() ? platform::hexDigitValue(address[i + 2]) : -1;
            // Both digits must be valid and the byte must be non-zero; "%00" and "%zz" vanish
            // without a trace.
            if (hi >= 0 && lo >= 0 && (hi || lo)) bytes += char(hi * 16 + lo);
            i += 3;
        } else {
            bytes += c;
            ++i;
        }
    }
    return platform::toHost(QString::fromUtf8(bytes.data(), qsizetype(bytes.size())));
}

void MarketLinkParams::SetDelimitedText(const std::string& text)
{
    items_.clear();
    // "Blank" here means bytes 1 through 32; NUL is not counted.
    auto isBlank = [](char c) { return c >= 1 && static_cast<unsigned char>(c) <= ' '; };
    size_t p = 0;
    const size_t n = text.size();
    while (p < n && isBlank(text[p])) ++p;
    while (p < n) {
        std::string item;
        // A quoted item ends at its closing quote. Whatever follows up to the next blank or "&" is
        // not part of it, and the next pass reads it as a new item.
        if (text[p] == '"') {
            ++p;
            while (p < n) {
                if (text[p] == '"') {
                    if (p + 1 < n && text[p + 1] == '"') {
                        item += '"';
                        p += 2;
                        continue;
                    }
                    ++p;
                    break;
                }
                item += text[p++];
            }
        } else {
            const size_t start = p;
            while (p<n&& static_cast<unsigned char>(text[p])> ' ' && text[p] != '&') ++p;
            item = text.substr(start, p - start);
        }
        items_.push_back(item);
        while (p < n && isBlank(text[p])) ++p;
        if (p < n && text[p] == '&') {
            // A text ending in "&" gets a final empty item, so "a&" yields two items.
            if (p + 1 == n) items_.emplace_back();
            do {
                ++p;
            } while (p < n && isBlank(text[p]));
        }
    }
}

std::string MarketLinkParams::Value(const std::string& name) const
{
    for (const auto& item : items_) {
        // Items without "=" never match. Only the first "=" splits, so "mb=x=y" gives "x=y".
        const size_t eq = item.find('=');
        if (eq == std::string::npos) continue;
        if (platform::equalIgnoringAsciiCase(item.substr(0, eq), name)) return item.substr(eq + 1);
    }
    return {};
}

// ---- the market window ----

TemplateMarketWindow::TemplateMarketWindow(MarketRequest request) : QDialog(nullptr), request_(std::move(request))
{
    setWindowTitle(QStringLiteral("模板市场"));
    setWindowFlag(Qt::WindowMaximizeButtonHint);
    setWindowFlag(Qt::WindowMinimizeButtonHint);
    QFont font(QStringLiteral("SimSun"));
    font.setPixelSize(12);
    setFont(font);
    resize(1024, 700);

    // The pop-up gate is closed again for every window, so a new market page cannot open windows
    // at once.
    marketState().allowPopups = false;
    marketState().popupTicks = 0;

    profile_ = new QWebEngineProfile(this); // off the record: nothing of the market stays on disk
    // The handler belongs to the profile and refuses any zorq request that gets past
    // BeforeNavigate.
    profile_->installUrlSchemeHandler("zorq", new ZorqSchemeHandler(profile_));
    http_ = new QNetworkAccessManager(this); // keeps the market's cookies for the window's downloads

    marketView_ = new QWebEngineView(this);
    marketView_->setObjectName(QStringLiteral("marketView"));
    marketView_->setContextMenuPolicy(Qt::NoContextMenu);
    auto* page = new MarketPage(profile_, this, marketView_);
    marketView_->setPage(page);
    // loading_ and loadSeen_ together tell checkPage when a finished load exists and no new one is
    // under way.
    connect(page, &QWebEnginePage::loadStarted, this, [this] { loading_ = true; });
    connect(page, &QWebEnginePage::loadFinished, this, [this] {
        loading_ = false;
        loadSeen_ = true;
    });
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(marketView_);

    loadingPanel_ = new QFrame(this);
    loadingPanel_->setObjectName(QStringLiteral("loadingPanel"));
    loadingPanel_->setAutoFillBackground(true);
    QPalette white = loadingPanel_->palette();
    white.setColor(QPalette::Window, Qt::white);
    loadingPanel_->setPalette(white);
    auto* caption = new QLabel(QStringLiteral("正在打开页面......"), loadingPanel_);
    caption->setAlignment(Qt::AlignCenter);
    QFont bold = font;
    bold.setPixelSize(19);
    bold.setBold(true);
    caption->setFont(bold);
    hintLabel_ = new QLabel(QStringLiteral("  如果页面长时间无法打开，请检查您的网络是否正常！"), loadingPanel_);
    hintLabel_->setFixedHeight(24);
    hintLabel_->setAutoFillBackground(true);
    QPalette hint = hintLabel_->palette();
    hint.setColor(QPalette::Window, Qt::black);
    hint.setColor(QPalette::WindowText, QColor(0, 255, 0));
    hintLabel_->setPalette(hint);
    auto* overlay = new QVBoxLayout(loadingPanel_);
    overlay->setContentsMargins(0, 0, 0, 0);
    overlay->setSpacing(0);
    overlay->addWidget(caption, 1);
    overlay->addWidget(hintLabel_);

    downloadPanel_ = new QFrame(this);
    downloadPanel_->setObjectName(QStringLiteral("downloadPanel"));
    downloadPanel_->resize(437, 93);
    downloadPanel_->setAutoFillBackground(true);
    QPalette orange = downloadPanel_->palette();
    orange.setColor(QPalette::Window, QColor(240, 122, 26));
    downloadPanel_->setPalette(orange);
    auto* shape = new QFrame(downloadPanel_);
    shape->setGeometry(4, 6, 429, 81);
    shape->setFrameShape(QFrame::Box);
    shape->setAutoFillBackground(true);
    shape->setPalette(QDialog::palette());
    downloadLabel_ = new QLabel(QStringLiteral("正在下载模板......"), downloadPanel_);
    downloadLabel_->setObjectName(QStringLiteral("downloadLabel"));
    downloadLabel_->setGeometry(28, 21, 380, 17);
    downloadProgress_ = new QProgressBar(downloadPanel_);
    downloadProgress_->setObjectName(QStringLiteral("downloadProgress"));
    downloadProgress_->setGeometry(28, 41, 389, 17);
    downloadProgress_->setTextVisible(false);
    downloadPanel_->hide();

    pageCheckTimer_ = new QTimer(this);
    pageCheckTimer_->setObjectName(QStringLiteral("pageCheckTimer"));
    pageCheckTimer_->setInterval(kPageCheckMs);
    connect(pageCheckTimer_, &QTimer::timeout, this, [this] { checkPage(); });
    popupTimer_ = new QTimer(this);
    popupTimer_->setObjectName(QStringLiteral("popupTimer"));
    popupTimer_->setInterval(kPopupTickMs);
    connect(popupTimer_, &QTimer::timeout, this, [this] { popupTick(); });

    // The white loading panel covers the whole dialog and is raised above the browser until
    // checkPage recognises the page.
    loadingPanel_->setGeometry(rect());
    loadingPanel_->raise();
    setWindowState(Qt::WindowMaximized);
}

TemplateMarketWindow::~TemplateMarketWindow()
{
    // Pages must go before the profile they use.
    for (auto* view : findChildren<QWebEngineView*>(QString(), Qt::FindDirectChildrenOnly))
        if (view != marketView_) delete view;
    delete marketView_;
    marketView_ = nullptr;
}

void TemplateMarketWindow::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // Spontaneous show events come from the window system, such as restoring from minimised, and
    // must not re-sign the query and reload the page.
    if (event->spontaneous()) return;
    try {
        formShow();
    } catch (const std::exception& e) {
        platform::logLine(kWhere, e.what());
    }
}

void TemplateMarketWindow::resizeEvent(QResizeEvent* event)
{
    QDialog::resizeEvent(event);
    // The loading panel tracks the client rectangle so it keeps covering the browser at any size.
    loadingPanel_->setGeometry(rect());
    centreDownloadPanel();
}

void TemplateMarketWindow::centreDownloadPanel()
{
    // The centre is taken from the outer frame size, which includes the title bar and borders.
    const QSize outer = frameGeometry().size();
    downloadPanel_->move((outer.width() - downloadPanel_->width()) / 2,
                         (outer.height() - downloadPanel_->height()) / 2);
}

void TemplateMarketWindow::formShow()
{
    const platform::IniFile posIni(platform::appFile("pos.ini"));
    MarketQueryState& state = marketState();
    // The random string goes into the query before signing, so each show produces a new query and
    // signature.
    state.rndStr = MarketRndStr();
    state.query = MarketQuery(request_.mbId, request_.mbType, state.rndStr, request_.userKey);
    state.sign = MarketSignature(state.query, platform::marketSigningText(posIni));
    state.query += "&sign=" + state.sign;
    const std::string base = platform::endpointUrl(posIni, platform::Endpoint::TemplateMarket);
    // Without a host the browser is never loaded, so loadSeen_ stays false and the loading panel
    // stays up. The timer still starts.
    if (base.empty()) {
        marketUrl_.clear();
        platform::logLine(kWhere, "the market's host is not set");
    } else {
        const QUrl url = urlFromHost(base + state.query);
        marketUrl_ = url.toString(QUrl::FullyEncoded);
        loadSeen_ = false;
        marketView_->setUrl(url);
    }
    pageCheckTimer_->start();
}

void TemplateMarketWindow::checkPage()
{
    // The page is complete once the navigation has finished loading.
    if (!loadSeen_ || loading_ || checking_) return;
    checking_ = true;
    QPointer<TemplateMarketWindow> self(this);
    marketView_->page()->runJavaScript(
        QStringLiteral("document.readyState === 'complete' ? (document.body ? document.body.outerHTML : '') : null"),
        [self](const QVariant& result) {
            if (!self) return;
            self->checking_ = false;
            // The script returns null until readyState is "complete", and null arrives as a
            // non-string variant.
            if (result.typeId() != QMetaType::QString) return; // not complete yet
            // Polling stops at the first complete page. If the marker is missing, the loading
            // panel stays up and the pop-up gate never starts.
            self->pageCheckTimer_->stop();
            try {
                const std::string html = platform::toHost(result.toString());
                if (html.find(H(kMarketMarker)) == std::string::npos) return;
                self->popupTimer_->start();
                self->loadingPanel_->hide();
            } catch (const std::exception& e) {
                platform::logLine(kWhere, e.what());
            }
        });
}

void TemplateMarketWindow::popupTick()
{
    // With 1000 ms ticks and kPopupTicks 7, new windows are allowed about seven seconds after the
    // page is recognised.
    if (++marketState().popupTicks >= kPopupTicks) {
        marketState().allowPopups = true;
        popupTimer_->stop();
    }
}

bool TemplateMarketWindow::BeforeNavigate(const QUrl& url)
{
    const std::string address = url.toEncoded().toStdString();
    // Ordinary addresses go through. So does a zorq link during a download or while another link
    // is queued; the scheme handler then refuses it.
    if (address.find("zorq://") == std::string::npos || downloadPanel_->isVisible() || linkQueued_) return true;
    // The link is handled once the browser has its answer: the handling asks and downloads.
    linkQueued_ = true;
    // Deferring to the event loop lets the browser's navigation callback return first. The handler
    // shows modal boxes and runs a blocking download, which must not run inside that callback.
    QTimer::singleShot(0, this, [this, address] {
        try {
            HandleTemplateLink(address);
        } catch (const std::exception& e) {
            platform::logLine(kWhere, e.what());
        }
        // The flag is cleared even after an exception, so later links are accepted again.
        linkQueued_ = false;
    });
    return false;
}

void TemplateMarketWindow::HandleTemplateLink(const std::string& address)
{
    const std::string prefix = kMarketLinkPrefix;
    const std::string decoded = DecodeMarketLink(address);
    // The prefix is searched in the decoded text, so an escaped prefix in the address still
    // matches.
    if (decoded.find(prefix) == std::string::npos) return;
    // Every occurrence of the prefix is removed, not only a leading one.
    const std::string rest = ReplaceUntilAbsent(decoded, prefix, "");
    params_.Clear();
    // Clear runs first, so parameters from an earlier link never linger.
    params_.SetDelimitedText(ProtectSpaces(rest));
    const std::string mb = RestoreSpaces(params_.Value("mb"));
    const std::string mbbt = RestoreSpaces(params_.Value("mbbt"));
    const std::string mrmb = RestoreSpaces(params_.Value("mrmb"));
    // The title names a file in the template folder: it must not reach another folder.
    if (!IsTemplateName(mbbt)) {
        platform::logLine(kWhere, "template title names no file in the template folder; link ignored");
        return;
    }
    // fileName is replaced before the overwrite question, so a declined replace still leaves the
    // new name in choice().
    request_.fileName = request_.reportDir + "/" + platform::fromHost(mbbt).toStdString() + ".rmf";
    if (QFileInfo::exists(QString::fromStdString(request_.fileName))) {
        const auto answer = boxes::showMessageBox(platform::fromHost(mbbt) + QStringLiteral(" 已存在,要替换它吗？  "),
                                                  QStringLiteral("请选择"), boxes::BoxIcon::Question,
                                                  boxes::BoxButtons::YesNo, nullptr);
        // Any answer other than Yes leaves the existing file untouched and the window open.
        if (answer != boxes::BoxAnswer::Yes) return;
    }
    downloadPanel_->show();
    downloadPanel_->raise();
    centreDownloadPanel();
    if (downFile(platform::fromHost(mb), request_.fileName)) {
        // Only the exact text "1" makes the downloaded template the default in 配置.ini in the same
        // folder.
        if (mrmb == "1") {
            const std::string iniPath = request_.reportDir + "/" + "配置.ini";
            try {
                platform::IniFile(iniPath).writeString(H("模板设置"), H("默认模板"), mbbt);
            } catch (const std::exception& e) {
                // The template stays downloaded; the window stays open with the panel shown.
                platform::logLine(kWhere, e.what());
                boxes::showMessageBox(QStringLiteral("写 %1 失败").arg(QString::fromStdString(iniPath)),
                                      QStringLiteral("系统提示"), boxes::BoxIcon::Error, boxes::BoxButtons::Ok, this);
                return;
            }
        }
        downloadPanel_->hide();
        templateChosen_ = true;
        // Closing with accept, after templateChosen_ is set, is what makes choice() report a
        // downloaded template.
        accept();
        return;
    }
    // On failure the label is changed before the message box, and the panel is hidden after it
    // closes.
    downloadLabel_->setText(QStringLiteral("模板下载失败,请检查网络是否异常！"));
    boxes::showMessageBox(QStringLiteral("模板下载失败！") + QString(12, QLatin1Char(' ')), QStringLiteral("系统提示"),
                          boxes::BoxIcon::Information, boxes::BoxButtons::Ok, this);
    downloadPanel_->hide();
}

bool TemplateMarketWindow::downFile(const QString& address, const std::string& fileName)
{
    // The address is turned back to host text before being made into a request URL.
    const QNetworkRequest request = platform::vendorRequest(platform::hostAddressUrl(platform::toHost(address)));
    bool begun = false;
    const HttpResult result = BlockingHttpRequest(
        *http_, "GET", request, {}, kDownloadStallMs, [this, &begun](qint64 received, qint64 total) {
            if (!begun) {
                begun = true;
                // The range is set once, from the first progress report. An unknown total gives
                // range 0 to 0, Qt's busy indicator, and a total above int's limit is clamped.
                downloadProgress_->setRange(0, total > 0 ? int(std::min<qint64>(total, std::numeric_limits<int>::max()))
                                                         : 0);
                // The request blocks the event loop, so the panel is repainted at once instead of
                // waiting for the loop.
                repaint();
            }
            // With a busy range the value is left alone; otherwise it is clamped to the maximum.
            if (downloadProgress_->maximum() > 0)
                downloadProgress_->setValue(int(std::min<qint64>(received, downloadProgress_->maximum())));
        });
    if (!result.ok) {
        platform::logLine(kWhere, "download failed: " + result.error.toStdString());
        return false;
    }
    try {
        // Writing atomically keeps an existing template intact if the write fails; the error is
        // logged and reported as false.
        platform::writeFileAtomically(fileName, std::string_view(result.body.constData(), size_t(result.body.size())));
    } catch (const std::exception& e) {
        platform::logLine(kWhere, e.what());
        return false;
    }
    return true;
}

// ---- the name prompt ----

TemplateNamePrompt::TemplateNamePrompt(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint)
{
    setWindowTitle(QStringLiteral("请输入"));
    QFont font(QStringLiteral("SimSun"));
    font.setPixelSize(12);
    setFont(font);
    setFixedSize(291, 116);

    captionLabel_ = new QLabel(QStringLiteral("请为模板设置一个名称"), this);
    captionLabel_->setAlignment(Qt::AlignCenter);
    captionLabel_->setGeometry(0, 12, 291, 16);
    nameLabel_ = new QLabel(QStringLiteral("模板名称："), this);
    nameLabel_->setGeometry(16, 44, 64, 16);
    nameEdit_ = new QLineEdit(this);
    nameEdit_->setObjectName(QStringLiteral("nameEdit"));
    QFont editFont = font;
    editFont.setPixelSize(14);
    nameEdit_->setFont(editFont);
    nameEdit_->setGeometry(80, 40, 195, 24);
    auto* ok = new QPushButton(QStringLiteral("确定"), this);
    ok->setObjectName(QStringLiteral("okButton"));
    ok->setGeometry(112, 80, 75, 25);
    ok->setDefault(true);
    auto* cancel = new QPushButton(QStringLiteral("取消"), this);
    cancel->setObjectName(QStringLiteral("cancelButton"));
    cancel->setGeometry(200, 80, 75, 25);
    setTabOrder(nameEdit_, ok);
    setTabOrder(ok, cancel);
    nameEdit_->setFocus();
    connect(ok, &QPushButton::clicked, this, [this] { confirmName(); });
    connect(cancel, &QPushButton::clicked, this, [this] { cancelName(); });
}

QString TemplateNamePrompt::name() const { return nameEdit_->text(); }

void TemplateNamePrompt::confirmName()
{
    // An empty name does nothing: the dialog stays open and nameGiven_ stays false.
    if (nameEdit_->text().isEmpty()) return;
    nameGiven_ = true;
    accept();
}

void TemplateNamePrompt::cancelName()
{
    // Set explicitly so that cancelling after a failed attempt still reads as no name.
    nameGiven_ = false;
    reject();
}

} // namespace poshost::print
