#pragma once
// The template market window "模板市场": the vendor's market page in a browser view, requested with a
// signed query; the page's "zorq://moban/?" links download a template into the store's template folder
// and close the window. Also the name prompt "请输入" for a template saved for the first time.
#include <QDialog>
#include <QString>

#include <string>
#include <vector>

class QFrame;
class QLabel;
class QLineEdit;
class QNetworkAccessManager;
class QProgressBar;
class QTimer;
class QUrl;
class QWebEngineProfile;
class QWebEngineView;

namespace poshost::print {

// State of the last market query (one market window at a time). Host code page.
struct MarketQueryState {
    std::string rndStr;       // rndstr of the last query
    std::string query;        // the query, with "&sign=" and the signature appended
    std::string sign;         // signature of the last query
    bool allowPopups = false; // the page may open new windows
    int popupTicks = 0;       // ticks of the pop-up gate since the page was recognised
};
// What the market window last did; only the window changes it.
const MarketQueryState& LastMarketQuery();

// The text the market page carries (UTF-8 literal; compared in the host code page).
inline constexpr const char* kMarketMarker = "Quelvar软件模板市场";
inline constexpr const char* kMarketLinkPrefix = "zorq://moban/?";

// MD5 of the bytes as 32 upper-case hexadecimal digits.
std::string MD5Text(const std::string& bytes);
// The unsigned query: "mb_id=", "mb_type=", "rndstr=", "user_key=" items (those with an empty value
// left out) and "ver=1.1", in this order, joined by "&"; values as they are, not encoded.
std::string MarketQuery(const std::string& mbId, const std::string& mbType, const std::string& rndStr,
                        const std::string& userKey);
// MD5Text(query + "&key=" + signingText).
std::string MarketSignature(const std::string& query, const std::string& signingText);
// A fresh rndstr: MD5Text of the local time "yymmddhhnnss" and a random number of at least 8 digits.
std::string MarketRndStr();

// Replaces the first occurrence of pattern and searches again from the start, until it is gone.
std::string ReplaceUntilAbsent(std::string text, const std::string& pattern, const std::string& replacement);
// Every blank becomes "%_%", and back.
std::string ProtectSpaces(const std::string& text);
std::string RestoreSpaces(const std::string& text);
// A link address (ASCII, percent-encoded) decoded: "+" is a blank, "%" and two hexadecimal digits that
// byte (an escape of value 0 or with bad digits is dropped, its two characters consumed); the bytes
// are read as UTF-8 and returned in the host code page.
std::string DecodeMarketLink(const std::string& address);

// The name=value items of a market link.
class MarketLinkParams {
public:
    void Clear() { items_.clear(); }
    void SetItems(std::vector<std::string> items) { items_ = std::move(items); }
    // Splits at "&" and at characters below the blank (runs of them are skipped); an item that begins
    // with a double quote is read as a quoted text ("" inside stands for one quote).
    void SetDelimitedText(const std::string& text);
    int Count() const { return int(items_.size()); }
    const std::vector<std::string>& Items() const { return items_; }
    // The text after the first "=" of the first item whose name matches (ASCII case ignored); empty
    // when there is none.
    std::string Value(const std::string& name) const;

private:
    std::vector<std::string> items_;
};

// What the designer hands the market window.
struct MarketRequest {
    std::string mbId;      // host code page
    std::string mbType;    // host code page
    std::string fileName;  // file-system name: the current template file
    std::string userKey;   // host code page
    std::string reportDir; // file-system name: the store's template folder, no trailing separator
};

// What the designer reads back after the window has closed.
struct MarketChoice {
    bool chosen = false;     // a template was downloaded
    std::string fileName;    // the downloaded file (the current one when none was)
    MarketLinkParams params; // the parameters of the last template link
};

class TemplateMarketWindow : public QDialog {
    Q_OBJECT
public:
    static constexpr int kPageCheckMs = 500;  // interval of the page-ready check
    static constexpr int kPopupTickMs = 1000; // interval of the pop-up gate
    static constexpr int kPopupTicks = 7;     // ticks before new windows are allowed
    // A template transfer without bytes for this long fails.
    static constexpr int kDownloadStallMs = 60 * 1000;

    explicit TemplateMarketWindow(MarketRequest request);
    ~TemplateMarketWindow() override;

    // Whether a template was downloaded.
    bool templateChosen() const { return templateChosen_; }
    // What the window chose: after a template link, the downloaded file and the link's parameters.
    MarketChoice choice() const { return {templateChosen_, request_.fileName, params_}; }

    // The address the window asked for last (empty when the market's host is not set).
    const QString& MarketUrl() const { return marketUrl_; }

    // Fetches the address and writes the whole body to the file (atomically); true on success.
    bool downFile(const QString& address, const std::string& fileName);

    // The browser's navigation check: false cancels the navigation. Template links are handled after
    // the check returns.
    bool BeforeNavigate(const QUrl& url);
    // Handles a template link (decoding, question, download, 配置.ini, closing).
    void HandleTemplateLink(const std::string& address);

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void formShow();
    void checkPage();
    void popupTick();
    void centreDownloadPanel();

    // The request; its file name becomes the downloaded file after a template link.
    MarketRequest request_;
    // The parameters of the last template link.
    MarketLinkParams params_;

    QWebEngineView* marketView_ = nullptr;
    QFrame* loadingPanel_ = nullptr; // shown until the market page is recognised
    QLabel* hintLabel_ = nullptr;
    QFrame* downloadPanel_ = nullptr; // shown while a template downloads
    QLabel* downloadLabel_ = nullptr;
    QProgressBar* downloadProgress_ = nullptr;
    QTimer* pageCheckTimer_ = nullptr; // page-ready check
    QTimer* popupTimer_ = nullptr;     // pop-up gate
    QWebEngineProfile* profile_ = nullptr;
    QNetworkAccessManager* http_ = nullptr;
    QString marketUrl_;
    bool templateChosen_ = false;
    bool loading_ = false;
    bool loadSeen_ = false;
    bool checking_ = false;
    bool linkQueued_ = false;
    friend class MarketPage;
};

// The name prompt "请输入".
class TemplateNamePrompt : public QDialog {
    Q_OBJECT
public:
    explicit TemplateNamePrompt(QWidget* parent = nullptr);
    // Whether the prompt was left with OK and a name.
    bool nameGiven() const { return nameGiven_; }
    // The name as typed.
    QString name() const;
    void confirmName(); // OK: only with a text
    void cancelName();  // cancel

private:
    QLabel* nameLabel_ = nullptr;
    QLabel* captionLabel_ = nullptr;
    QLineEdit* nameEdit_ = nullptr;
    bool nameGiven_ = false;
};

} // namespace poshost::print
