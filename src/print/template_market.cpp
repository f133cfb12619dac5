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

MarketQueryState& marketState()
{
    static MarketQueryState state;
    return state;
}

// Bytes that cannot stand in a request line are sent as "%" escapes; everything else as it is.
QUrl urlFromHost(const std::string& address)
{
    static const std::string_view kKeptMarks = "!$%&'()*+,-./:;=?@[]_~";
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
    MarketPage(QWebEngineProfile* profile, TFRM_MoBan* window, QObject* parent)
        : QWebEnginePage(profile, parent), window_(window)
    {}

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override
    {
        try {
            if (!window_->BeforeNavigate(url)) return false;
        } catch (const std::exception& e) {
            platform::logLine(kWhere, e.what());
        }
        return QWebEnginePage::acceptNavigationRequest(url, type, isMainFrame);
    }

    QWebEnginePage* createWindow(WebWindowType) override
    {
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
    TFRM_MoBan* window_;
};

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
    return MD5Text(query + "&key=" + signingText);
}

std::string MarketRndStr()
{
    const std::string stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyMMddHHmmss")).toStdString();
    const int r = int(QRandomGenerator::global()->bounded(9999999));
    char digits[16];
    std::snprintf(digits, sizeof digits, "%.8d", r);
    return MD5Text(stamp + digits);
}

std::string ReplaceUntilAbsent(std::string text, const std::string& pattern, const std::string& replacement)
{
    if (pattern.empty() || replacement.find(pattern) != std::string::npos) {
        // Replacing could never end; one pass is all that makes sense.
        for (size_t at = pattern.empty() ? std::string::npos : text.find(pattern); at != std::string::npos;
             at = text.find(pattern, at + replacement.size()))
            text.replace(at, pattern.size(), replacement);
        return text;
    }
    for (size_t at = text.find(pattern); at != std::string::npos; at = text.find(pattern))
        text.replace(at, pattern.size(), replacement);
    return text;
}

std::string ProtectSpaces(const std::string& text)
{
    std::string out;
    for (char c : text) {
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
            const int hi = i + 1 < address.size() ? platform::hexDigitValue(address[i + 1]) : -1;
            const int lo = i + 2 < address.size() ? platform::hexDigitValue(address[i + 2]) : -1;
            if (hi >= 0 && lo >= 0 && (hi || lo)) bytes += char(hi * 16 + lo);
            i += 3;
        } else {
            bytes += c;
            ++i;
        }
    }
    return platform::toHost(QString::fromUtf8(bytes.data(), qsizetype(bytes.size())));
}

void TMarketParams::SetDelimitedText(const std::string& text)
{
    items_.clear();
    auto isBlank = [](char c) { return c >= 1 && static_cast<unsigned char>(c) <= ' '; };
    size_t p = 0;
    const size_t n = text.size();
    while (p < n && isBlank(text[p])) ++p;
    while (p < n) {
        std::string item;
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
            if (p + 1 == n) items_.emplace_back();
            do {
                ++p;
            } while (p < n && isBlank(text[p]));
        }
    }
}

std::string TMarketParams::Value(const std::string& name) const
{
    for (const auto& item : items_) {
        const size_t eq = item.find('=');
        if (eq == std::string::npos) continue;
        if (platform::equalIgnoringAsciiCase(item.substr(0, eq), name)) return item.substr(eq + 1);
    }
    return {};
}

// ---- the market window ----

TFRM_MoBan::TFRM_MoBan() : QDialog(nullptr)
{
    setObjectName(QStringLiteral("FRM_MoBan"));
    setWindowTitle(QStringLiteral("模板市场"));
    setWindowFlag(Qt::WindowMaximizeButtonHint);
    setWindowFlag(Qt::WindowMinimizeButtonHint);
    QFont font(QStringLiteral("SimSun"));
    font.setPixelSize(12);
    setFont(font);
    resize(1024, 700);

    marketState().allowPopups = false;
    marketState().popupTicks = 0;

    profile_ = new QWebEngineProfile(this); // off the record: nothing of the market stays on disk
    profile_->installUrlSchemeHandler("zorq", new ZorqSchemeHandler(profile_));
    http_ = new QNetworkAccessManager(this); // keeps the market's cookies for the window's downloads

    marketView = new QWebEngineView(this);
    marketView->setObjectName(QStringLiteral("EmbeddedWB1"));
    marketView->setContextMenuPolicy(Qt::NoContextMenu);
    auto* page = new MarketPage(profile_, this, marketView);
    marketView->setPage(page);
    connect(page, &QWebEnginePage::loadStarted, this, [this] { loading_ = true; });
    connect(page, &QWebEnginePage::loadFinished, this, [this] {
        loading_ = false;
        loadSeen_ = true;
    });
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(marketView);

    loadingPanel = new QFrame(this);
    loadingPanel->setObjectName(QStringLiteral("Panel1"));
    loadingPanel->setAutoFillBackground(true);
    QPalette white = loadingPanel->palette();
    white.setColor(QPalette::Window, Qt::white);
    loadingPanel->setPalette(white);
    auto* caption = new QLabel(QStringLiteral("正在打开页面......"), loadingPanel);
    caption->setObjectName(QStringLiteral("Panel1Caption"));
    caption->setAlignment(Qt::AlignCenter);
    QFont bold = font;
    bold.setPixelSize(19);
    bold.setBold(true);
    caption->setFont(bold);
    hintLabel = new QLabel(QStringLiteral("  如果页面长时间无法打开，请检查您的网络是否正常！"), loadingPanel);
    hintLabel->setObjectName(QStringLiteral("Label1"));
    hintLabel->setFixedHeight(24);
    hintLabel->setAutoFillBackground(true);
    QPalette hint = hintLabel->palette();
    hint.setColor(QPalette::Window, Qt::black);
    hint.setColor(QPalette::WindowText, QColor(0, 255, 0));
    hintLabel->setPalette(hint);
    auto* overlay = new QVBoxLayout(loadingPanel);
    overlay->setContentsMargins(0, 0, 0, 0);
    overlay->setSpacing(0);
    overlay->addWidget(caption, 1);
    overlay->addWidget(hintLabel);

    downloadPanel = new QFrame(this);
    downloadPanel->setObjectName(QStringLiteral("Panel2"));
    downloadPanel->resize(437, 93);
    downloadPanel->setAutoFillBackground(true);
    QPalette orange = downloadPanel->palette();
    orange.setColor(QPalette::Window, QColor(240, 122, 26));
    downloadPanel->setPalette(orange);
    auto* shape = new QFrame(downloadPanel);
    shape->setGeometry(4, 6, 429, 81);
    shape->setFrameShape(QFrame::Box);
    shape->setAutoFillBackground(true);
    shape->setPalette(QDialog::palette());
    downloadLabel = new QLabel(QStringLiteral("正在下载模板......"), downloadPanel);
    downloadLabel->setObjectName(QStringLiteral("Label2"));
    downloadLabel->setGeometry(28, 21, 380, 17);
    downloadProgress = new QProgressBar(downloadPanel);
    downloadProgress->setObjectName(QStringLiteral("ProgressBar1"));
    downloadProgress->setGeometry(28, 41, 389, 17);
    downloadProgress->setTextVisible(false);
    downloadPanel->hide();

    pageCheckTimer = new QTimer(this);
    pageCheckTimer->setInterval(kPageCheckMs);
    connect(pageCheckTimer, &QTimer::timeout, this, [this] { checkPage(); });
    popupTimer = new QTimer(this);
    popupTimer->setInterval(kPopupTickMs);
    connect(popupTimer, &QTimer::timeout, this, [this] { popupTick(); });

    loadingPanel->setGeometry(rect());
    loadingPanel->raise();
    setWindowState(Qt::WindowMaximized);
}

TFRM_MoBan::~TFRM_MoBan()
{
    // Pages must go before the profile they use.
    for (auto* view : findChildren<QWebEngineView*>(QString(), Qt::FindDirectChildrenOnly))
        if (view != marketView) delete view;
    delete marketView;
    marketView = nullptr;
}

void TFRM_MoBan::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    if (event->spontaneous()) return;
    try {
        formShow();
    } catch (const std::exception& e) {
        platform::logLine(kWhere, e.what());
    }
}

void TFRM_MoBan::resizeEvent(QResizeEvent* event)
{
    QDialog::resizeEvent(event);
    loadingPanel->setGeometry(rect());
    centreDownloadPanel();
}

void TFRM_MoBan::centreDownloadPanel()
{
    const QSize outer = frameGeometry().size();
    downloadPanel->move((outer.width() - downloadPanel->width()) / 2, (outer.height() - downloadPanel->height()) / 2);
}

void TFRM_MoBan::formShow()
{
    const platform::IniFile posIni(platform::appFile("pos.ini"));
    MarketQueryState& state = marketState();
    state.rndStr = MarketRndStr();
    state.query = MarketQuery(FMbId, FMbType, state.rndStr, FUserKey);
    state.sign = MarketSignature(state.query, platform::marketSigningText(posIni));
    state.query += "&sign=" + state.sign;
    const std::string base = platform::endpointUrl(posIni, platform::Endpoint::TemplateMarket);
    if (base.empty()) {
        marketUrl_.clear();
        platform::logLine(kWhere, "the market's host is not set");
    } else {
        const QUrl url = urlFromHost(base + state.query);
        marketUrl_ = url.toString(QUrl::FullyEncoded);
        loadSeen_ = false;
        marketView->setUrl(url);
    }
    pageCheckTimer->start();
}

void TFRM_MoBan::checkPage()
{
    // The page is complete once the navigation has finished loading.
    if (!loadSeen_ || loading_ || checking_) return;
    checking_ = true;
    QPointer<TFRM_MoBan> self(this);
    marketView->page()->runJavaScript(
        QStringLiteral("document.readyState === 'complete' ? (document.body ? document.body.outerHTML : '') : null"),
        [self](const QVariant& result) {
            if (!self) return;
            self->checking_ = false;
            if (result.typeId() != QMetaType::QString) return; // not complete yet
            self->pageCheckTimer->stop();
            try {
                const std::string html = platform::toHost(result.toString());
                if (html.find(H(kMarketMarker)) == std::string::npos) return;
                self->popupTimer->start();
                self->loadingPanel->hide();
            } catch (const std::exception& e) {
                platform::logLine(kWhere, e.what());
            }
        });
}

void TFRM_MoBan::popupTick()
{
    if (++marketState().popupTicks >= kPopupTicks) {
        marketState().allowPopups = true;
        popupTimer->stop();
    }
}

bool TFRM_MoBan::BeforeNavigate(const QUrl& url)
{
    const std::string address = url.toEncoded().toStdString();
    if (address.find("zorq://") == std::string::npos || downloadPanel->isVisible() || linkQueued_) return true;
    // The link is handled once the browser has its answer: the handling asks and downloads.
    linkQueued_ = true;
    QTimer::singleShot(0, this, [this, address] {
        try {
            HandleTemplateLink(address);
        } catch (const std::exception& e) {
            platform::logLine(kWhere, e.what());
        }
        linkQueued_ = false;
    });
    return false;
}

void TFRM_MoBan::HandleTemplateLink(const std::string& address)
{
    const std::string prefix = kMarketLinkPrefix;
    const std::string decoded = DecodeMarketLink(address);
    if (decoded.find(prefix) == std::string::npos) return;
    const std::string rest = ReplaceUntilAbsent(decoded, prefix, "");
    FParams.Clear();
    FParams.SetDelimitedText(ProtectSpaces(rest));
    const std::string mb = RestoreSpaces(FParams.Value("mb"));
    const std::string mbbt = RestoreSpaces(FParams.Value("mbbt"));
    const std::string mrmb = RestoreSpaces(FParams.Value("mrmb"));
    // The title names a file in the template folder: it must not reach another folder.
    if (!IsTemplateName(mbbt)) {
        platform::logLine(kWhere, "template title names no file in the template folder; link ignored");
        return;
    }
    FFileName = FReportDir + "/" + platform::fromHost(mbbt).toStdString() + ".rmf";
    if (QFileInfo::exists(QString::fromStdString(FFileName))) {
        const auto answer = boxes::showMessageBox(platform::fromHost(mbbt) + QStringLiteral(" 已存在,要替换它吗？  "),
                                                  QStringLiteral("请选择"), boxes::BoxIcon::Question,
                                                  boxes::BoxButtons::YesNo, nullptr);
        if (answer != boxes::BoxAnswer::Yes) return;
    }
    downloadPanel->show();
    downloadPanel->raise();
    centreDownloadPanel();
    if (downFile(platform::fromHost(mb), FFileName)) {
        if (mrmb == "1") {
            const std::string iniPath = FReportDir + "/" + "配置.ini";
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
        downloadPanel->hide();
        templateChosen_ = true;
        accept();
        return;
    }
    downloadLabel->setText(QStringLiteral("模板下载失败,请检查网络是否异常！"));
    boxes::showMessageBox(QStringLiteral("模板下载失败！") + QString(12, QLatin1Char(' ')), QStringLiteral("系统提示"),
                          boxes::BoxIcon::Information, boxes::BoxButtons::Ok, this);
    downloadPanel->hide();
}

bool TFRM_MoBan::downFile(const QString& address, const std::string& fileName)
{
    const QNetworkRequest request = platform::vendorRequest(platform::hostAddressUrl(platform::toHost(address)));
    bool begun = false;
    const HttpResult result = BlockingHttpRequest(
        *http_, "GET", request, {}, kDownloadStallMs, [this, &begun](qint64 received, qint64 total) {
            if (!begun) {
                begun = true;
                downloadProgress->setRange(0, total > 0 ? int(std::min<qint64>(total, std::numeric_limits<int>::max()))
                                                        : 0);
                repaint();
            }
            if (downloadProgress->maximum() > 0)
                downloadProgress->setValue(int(std::min<qint64>(received, downloadProgress->maximum())));
        });
    if (!result.ok) {
        platform::logLine(kWhere, "download failed: " + result.error.toStdString());
        return false;
    }
    try {
        platform::writeFileAtomically(fileName, std::string_view(result.body.constData(), size_t(result.body.size())));
    } catch (const std::exception& e) {
        platform::logLine(kWhere, e.what());
        return false;
    }
    return true;
}

// ---- the name prompt ----

TMB_INPUT::TMB_INPUT(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint)
{
    setObjectName(QStringLiteral("MB_INPUT"));
    setWindowTitle(QStringLiteral("请输入"));
    QFont font(QStringLiteral("SimSun"));
    font.setPixelSize(12);
    setFont(font);
    setFixedSize(291, 116);

    captionLabel = new QLabel(QStringLiteral("请为模板设置一个名称"), this);
    captionLabel->setObjectName(QStringLiteral("Label2"));
    captionLabel->setAlignment(Qt::AlignCenter);
    captionLabel->setGeometry(0, 12, 291, 16);
    nameLabel = new QLabel(QStringLiteral("模板名称："), this);
    nameLabel->setObjectName(QStringLiteral("Label1"));
    nameLabel->setGeometry(16, 44, 64, 16);
    nameEdit = new QLineEdit(this);
    nameEdit->setObjectName(QStringLiteral("Edit1"));
    QFont editFont = font;
    editFont.setPixelSize(14);
    nameEdit->setFont(editFont);
    nameEdit->setGeometry(80, 40, 195, 24);
    auto* ok = new QPushButton(QStringLiteral("确定"), this);
    ok->setObjectName(QStringLiteral("Button2"));
    ok->setGeometry(112, 80, 75, 25);
    ok->setDefault(true);
    auto* cancel = new QPushButton(QStringLiteral("取消"), this);
    cancel->setObjectName(QStringLiteral("Button1"));
    cancel->setGeometry(200, 80, 75, 25);
    setTabOrder(nameEdit, ok);
    setTabOrder(ok, cancel);
    nameEdit->setFocus();
    connect(ok, &QPushButton::clicked, this, [this] { confirmName(); });
    connect(cancel, &QPushButton::clicked, this, [this] { cancelName(); });
}

void TMB_INPUT::confirmName()
{
    if (nameEdit->text().isEmpty()) return;
    nameGiven_ = true;
    accept();
}

void TMB_INPUT::cancelName()
{
    nameGiven_ = false;
    reject();
}

} // namespace poshost::print
