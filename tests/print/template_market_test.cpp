// The template market: link decoding and parameters, the signed query, and the market window on a real
// browser view against a loopback market page and template server; the name prompt.
#include "print/template_market.h"

#include "print/market_program.h"

#include "boxes/message_box.h"
#include "platform/codepage.h"
#include "platform/folders.h"
#include "platform/ini_file.h"
#include "support/message_boxes.h"
#include "support/test_support.h"
#include "template_market_server_fixture.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTimer>
#include <QUrl>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <gtest/gtest.h>

using namespace poshost;
using namespace poshost::print;
using poshost::print_test::templateBytes;
using poshost::print_test::VendorSite;

namespace {

std::string md5(const std::string& bytes)
{
    return QCryptographicHash::hash(QByteArray::fromStdString(bytes), QCryptographicHash::Md5)
        .toHex()
        .toUpper()
        .toStdString();
}

} // namespace

// Each case pins one decoding rule: a literal "+" becomes a blank, while an escaped "%2b" stays
// "+". Hex digits are accepted in lower case. An escape cut short at the end ("x%4") is dropped,
// not kept as text.
TEST(MarketLink, Decoding)
{
    const struct {
        std::string in, out;
    } cases[] = {
        {"zorq://moban/?a=1+2", "zorq://moban/?a=1 2"},
        {"a%20b%26c", "a b&c"},
        {"%E6%A8%A1%E6%9D%BF", H("模板")},
        {"x%00y", "xy"}, // an escape of value 0 is dropped
        {"x%zzy", "xy"}, // bad digits: the escape and its two characters are dropped
        {"x%4", "x"},
        {"%2b", "+"},
    };
    // Each case's input is streamed into the failure message, so a broken case can be told apart
    // from the others.
    for (const auto& c : cases) EXPECT_EQ(DecodeMarketLink(c.in), c.out) << c.in;
}

// Splitting rules: "&" separates items and keeps empty ones between or after it, while runs of
// blanks and tabs also split but leave no empty item. Quotes shield an "&", a doubled quote stands
// for one quote, and empty text gives no items at all.
TEST(MarketLink, DelimitedItemsAndValues)
{
    const struct {
        std::string text;
        std::vector<std::string> items;
    } cases[] = {
        {"mb=a&mbbt=b", {"mb=a", "mbbt=b"}},
        {"a&&b", {"a", "", "b"}},
        {"a&", {"a", ""}},
        {"  a\tb&c", {"a", "b", "c"}}, // characters below the blank split too
        {"\"x&y\"&z", {"x&y", "z"}},
        {"\"say \"\"hi\"\"\"", {"say \"hi\""}},
        {"", {}},
    };
    for (const auto& c : cases) {
        MarketLinkParams p;
        p.SetDelimitedText(c.text);
        EXPECT_EQ(p.Items(), c.items) << c.text;
    }
    MarketLinkParams p;
    // Value looks names up without regard to case, since "MBBT" answers "mbbt". It returns
    // everything after the first "=", so "Title=1" stays whole, and the first of two "mb" items
    // wins. An item without "=" and a missing name both give an empty string.
    p.SetDelimitedText("MBBT=Title=1&mb=first&mb=second&flag");
    EXPECT_EQ(p.Value("mbbt"), "Title=1");
    EXPECT_EQ(p.Value("mb"), "first");
    EXPECT_EQ(p.Value("flag"), "");
    EXPECT_EQ(p.Value("none"), "");

    // Each blank becomes its own "%_%" marker, so "a b  c" with three blanks gets three markers.
    // RestoreSpaces turns them back, even between multibyte characters.
    EXPECT_EQ(ProtectSpaces("a b  c"), "a%_%b%_%%_%c");
    EXPECT_EQ(RestoreSpaces(ProtectSpaces(H(" 中 文 "))), H(" 中 文 "));
    EXPECT_EQ(ReplaceUntilAbsent("zorq://zorq://moban/?moban/?x", "zorq://moban/?", ""), "x");
    EXPECT_EQ(ReplaceUntilAbsent("aaa", "a", "ab"), "ababab"); // a replacement holding the pattern ends
}

// Items always come in the order mb_id, mb_type, rndstr, user_key, ver. An empty value drops its
// item, and "ver=1.1" is always last. The user key goes in as given: the "&" and blank of "U&K x"
// are not escaped here.
TEST(MarketQuery, ItemsInOrderAndSignature)
{
    EXPECT_EQ(MarketQuery("F1", "ReportMachine", "R", "U&K x"),
              "mb_id=F1&mb_type=ReportMachine&rndstr=R&user_key=U&K x&ver=1.1");
    EXPECT_EQ(MarketQuery("F1", "ReportMachine", "R", ""), "mb_id=F1&mb_type=ReportMachine&rndstr=R&ver=1.1");
    EXPECT_EQ(MarketQuery("", "", "", ""), "ver=1.1");
    // The secret is built from the fixture's signing text and must be 20 bytes. The signature is
    // the upper-case hex MD5 of the query followed by "&key=" and the secret.
    const std::string secret = H(VendorSite::signingText());
    EXPECT_EQ(secret.size(), 20u);
    EXPECT_EQ(MarketSignature("ver=1.1", secret), md5("ver=1.1&key=" + secret));
    // MarketRndStr gives 32 upper-case hex digits, and two calls in a row differ.
    EXPECT_TRUE(QRegularExpression("^[0-9A-F]{32}$").match(QString::fromStdString(MarketRndStr())).hasMatch());
    EXPECT_NE(MarketRndStr(), MarketRndStr());
}

// Fields round-trip any bytes, including a NUL, a newline, ":" and ",". Empty input decodes to no
// fields, not to a failure.
TEST(MarketProgram, FieldsCarryAnyBytesAndRefuseDamage)
{
    const std::vector<std::string> fields = {"", "1:2,3", H("中 文"), std::string("a\0b\n", 4), "x"};
    EXPECT_EQ(DecodeMarketFields(EncodeMarketFields(fields)), fields);
    EXPECT_EQ(DecodeMarketFields(""), std::vector<std::string>{});
    // Each damaged form is refused: a count larger or smaller than the bytes, a missing ":", an
    // empty, negative or overflowing count, and bytes left over after the last field.
    for (const char* damaged : {"3:ab,", "3:abcd", "2ab,", ":,", "-1:a,", "99999999999:a,", "1:a,x"})
        EXPECT_FALSE(DecodeMarketFields(damaged)) << damaged;
}

// A market window on the loopback vendor site; message boxes recorded and answered from a queue.
class MarketWindow : public ::testing::Test {
protected:
    // The temporary folder is the app folder. The vendor site, the report folder and the window
    // are all made in SetUp, and boxes records every message box shown while the fixture lives.
    test::TempDir app;
    std::unique_ptr<VendorSite> site;
    std::string reportDir;
    test::MessageBoxes boxes;
    std::unique_ptr<TemplateMarketWindow> w;

    // The app folder is set before the vendor site is built on it. The user key holds a blank and
    // an "&", so the sent query shows which characters get escaped.
    void SetUp() override
    {
        platform::setAppFolder(app.path());
        site = std::make_unique<VendorSite>(app.path());
        reportDir = app.file("Report/F1");
        QDir().mkpath(QString::fromStdString(reportDir));
        MarketRequest request;
        request.mbId = "F1";
        request.mbType = "ReportMachine";
        request.userKey = "U K&x";
        request.reportDir = reportDir;
        request.fileName = reportDir + "/old.rmf";
        w = std::make_unique<TemplateMarketWindow>(std::move(request));
    }
    // The window is destroyed before the site and the temporary folder it works against.
    void TearDown() override { w.reset(); }

    // The window's parts, by their object names.
    QWebEngineView* marketView() const { return w->findChild<QWebEngineView*>("marketView"); }
    QFrame* loadingPanel() const { return w->findChild<QFrame*>("loadingPanel"); }
    QFrame* downloadPanel() const { return w->findChild<QFrame*>("downloadPanel"); }
    // The label is looked up inside the download panel, not in the whole window.
    QLabel* downloadLabel() const { return downloadPanel()->findChild<QLabel*>("downloadLabel"); }
    QTimer* pageCheckTimer() const { return w->findChild<QTimer*>("pageCheckTimer"); }
    QTimer* popupTimer() const { return w->findChild<QTimer*>("popupTimer"); }

    // Shows the window and waits until the market page is recognised.
    void openMarket()
    {
        w->show();
        // The loading panel hides only once the market page is recognised, so this wait allows 30
        // seconds for the first load.
        ASSERT_TRUE(test::waitUntil([&] { return !loadingPanel()->isVisible(); }, 30000))
            << "market page not recognised";
    }
    // Navigates the page to a link as a click would.
    void click(const std::string& link)
    {
        // Setting location.href makes the page navigate, so the link passes through the window's
        // navigation check just as a clicked link would.
        marketView()->page()->runJavaScript(QStringLiteral("location.href = '%1';").arg(QString::fromStdString(link)));
    }
    std::string link(const std::string& params) { return "zorq://moban/?" + params; }
    std::string fileUrl(const char* name) { return site->templates.hostText() + "/t/" + name; }
    std::string iniDefault()
    {
        return platform::IniFile(reportDir + "/配置.ini").readString(H("模板设置"), H("默认模板"), "<none>");
    }
};

// Before the page is recognised, the loading panel covers the view, unless the window is not shown
// yet. The first market request must carry the query in fixed order with the signature appended.
// On the wire the user key's blank is "%20" and its "&" stays raw.
TEST_F(MarketWindow, TheSignedQueryAndTheMarkerUncoverThePage)
{
    EXPECT_TRUE(loadingPanel()->isVisible() || !w->isVisible());
    openMarket();
    ASSERT_GE(site->market.requests.size(), 1u);
    const auto& r = site->market.requests[0];
    EXPECT_EQ(r.path(), "/moban.asp");
    const QString query = QString::fromLatin1(r.query());
    const auto m =
        QRegularExpression(
            "^mb_id=F1&mb_type=ReportMachine&rndstr=([0-9A-F]{32})&user_key=U%20K&x&ver=1\\.1&sign=([0-9A-F]{32})$")
            .match(query);
    ASSERT_TRUE(m.hasMatch()) << query.toStdString();
    EXPECT_EQ(m.captured(1).toStdString(), LastMarketQuery().rndStr);
    // The signature is computed over the unescaped query, with the blank as a blank, not over what
    // went on the wire.
    const std::string unsignedQuery =
        "mb_id=F1&mb_type=ReportMachine&rndstr=" + LastMarketQuery().rndStr + "&user_key=U K&x&ver=1.1";
    EXPECT_EQ(m.captured(2).toStdString(), md5(unsignedQuery + "&key=" + H(VendorSite::signingText())));
    EXPECT_EQ(LastMarketQuery().query, unsignedQuery + "&sign=" + LastMarketQuery().sign);
    // Once the page is recognised, the page check stops and the popup countdown starts.
    EXPECT_FALSE(pageCheckTimer()->isActive());
    EXPECT_TRUE(popupTimer()->isActive());
}

TEST_F(MarketWindow, APageWithoutTheMarkerStaysCovered)
{
    // Without the marker text, the page check runs out and stops, the cover stays, and popups are
    // never allowed.
    site->marketPage = "<html><body>another page</body></html>";
    w->show();
    ASSERT_TRUE(test::waitUntil([&] { return !pageCheckTimer()->isActive(); }, 30000));
    EXPECT_TRUE(loadingPanel()->isVisible());
    EXPECT_FALSE(popupTimer()->isActive());
}

// A template link fetches the file into the report folder, named by its title. mrmb=1 records that
// title as the default in 配置.ini. The window then closes as accepted, and no message box is shown.
TEST_F(MarketWindow, ATemplateLinkDownloadsWritesTheDefaultAndCloses)
{
    site->files["/t/a.rmf"] = templateBytes({"Memo1"});
    openMarket();
    // The title is UTF-8 with an encoded blank; the name MBBT in capitals; a "+" is a blank too.
    click(link("mb=" + fileUrl("a.rmf") + "&MBBT=%E6%A8%A1%E6%9D%BF%20A&mrmb=1&VCL_0=Memo1&T_0=a+b%26c=d"));
    ASSERT_TRUE(test::waitUntil([&] { return !w->isVisible(); }, 20000));
    EXPECT_TRUE(w->templateChosen());
    EXPECT_EQ(w->result(), QDialog::Accepted);
    const std::string target = reportDir + "/模板 A.rmf";
    EXPECT_EQ(w->choice().fileName, target);
    EXPECT_EQ(test::readFile(target), site->files["/t/a.rmf"].toStdString());
    EXPECT_EQ(iniDefault(), H("模板 A"));
    // The encoded "&" split the value: 6 items, the last one "c=d".
    EXPECT_EQ(w->choice().params.Count(), 6);
    EXPECT_EQ(w->choice().params.Value("T_0"), "a%_%b");
    EXPECT_EQ(w->choice().params.Value("c"), "d");
    EXPECT_TRUE(boxes.calls.empty());
    ASSERT_EQ(site->templates.requests.size(), 1u);
    // The template fetch identifies itself with this fixed user-agent string.
    EXPECT_EQ(site->templates.requests[0].header("user-agent"), "Mozilla/3.0 (compatible; Indy Library)");
}

TEST_F(MarketWindow, TheTemplateAddressGoesOutInTheCodePage)
{
    // The file is served only under the code-page escapes, so the download succeeds only if the
    // UTF-8 escapes in the link are decoded and re-escaped in the host code page.
    site->files["/t/%C4%A3%B0%E5%20b.rmf"] = templateBytes({"Memo1"});
    openMarket();
    click(link("mb=" + fileUrl("%E6%A8%A1%E6%9D%BF%20b.rmf") + "&mbbt=b&mrmb=0"));
    ASSERT_TRUE(test::waitUntil([&] { return !w->isVisible(); }, 20000));
    EXPECT_TRUE(w->templateChosen());
    ASSERT_EQ(site->templates.requests.size(), 1u);
    EXPECT_EQ(site->templates.requests[0].target, "/t/%C4%A3%B0%E5%20b.rmf");
}

TEST_F(MarketWindow, ATitleWithABackslashAsASecondByteIsATitle)
{
    // 淺 is 9C 5C in the code page: the 5C is no backslash of its own.
    site->files["/t/e.rmf"] = "light";
    openMarket();
    click(link("mb=" + fileUrl("e.rmf") + "&mbbt=%E6%B7%BA%E8%89%B2&mrmb=1"));
    ASSERT_TRUE(test::waitUntil([&] { return !w->isVisible(); }, 20000));
    EXPECT_TRUE(w->templateChosen());
    // The file on disk is found under the UTF-8 title, while 配置.ini holds the title's code-page
    // bytes.
    EXPECT_EQ(test::readFile(reportDir + "/淺色.rmf"), "light");
    EXPECT_EQ(iniDefault(), "\x9C\x5C\xC9\xAB");
}

// After a failed fetch, the window stays open for another link. Nothing is written to the report
// folder or to 配置.ini.
TEST_F(MarketWindow, AFailedDownloadKeepsTheWindowForAnotherChoice)
{
    site->files["/t/b.rmf"] = templateBytes({"Memo1"});
    openMarket();
    click(link("mb=" + fileUrl("missing.rmf") + "&mbbt=gone&mrmb=1"));
    ASSERT_TRUE(test::waitUntil([&] { return !boxes.calls.empty(); }, 20000));
    // The failure box text carries twelve trailing blanks.
    EXPECT_EQ(boxes.calls[0].text, QStringLiteral("模板下载失败！") + QString(12, QLatin1Char(' ')));
    EXPECT_EQ(boxes.calls[0].caption, QStringLiteral("系统提示"));
    ASSERT_TRUE(test::waitUntil([&] { return !downloadPanel()->isVisible(); }));
    EXPECT_TRUE(w->isVisible());
    EXPECT_FALSE(w->templateChosen());
    EXPECT_EQ(downloadLabel()->text(), QStringLiteral("模板下载失败,请检查网络是否异常！"));
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(reportDir + "/gone.rmf")));
    EXPECT_EQ(iniDefault(), "<none>");

    // The next link works; mrmb other than "1" leaves 配置.ini alone.
    click(link("mb=" + fileUrl("b.rmf") + "&mbbt=b&mrmb=0"));
    ASSERT_TRUE(test::waitUntil([&] { return !w->isVisible(); }, 20000));
    EXPECT_TRUE(w->templateChosen());
    EXPECT_TRUE(QFileInfo::exists(QString::fromStdString(reportDir + "/b.rmf")));
    EXPECT_EQ(iniDefault(), "<none>");
    // The label text is set on failure and not reset when a later download succeeds.
    EXPECT_EQ(downloadLabel()->text(),
              QStringLiteral("模板下载失败,请检查网络是否异常！")); // the label keeps the text
}

// An existing file brings up a Yes/No question naming the title. No leaves the old file untouched
// and fetches nothing. Yes fetches and overwrites. This link has no mrmb.
TEST_F(MarketWindow, AnExistingFileIsReplacedOnlyWhenTheUserSaysYes)
{
    site->files["/t/c.rmf"] = "new bytes";
    test::writeFile(reportDir + "/c.rmf", "old bytes");
    openMarket();
    boxes.answers = {boxes::BoxAnswer::No};
    click(link("mb=" + fileUrl("c.rmf") + "&mbbt=c"));
    ASSERT_TRUE(test::waitUntil([&] { return !boxes.calls.empty(); }, 20000));
    EXPECT_EQ(boxes.calls[0].text, QStringLiteral("c 已存在,要替换它吗？  "));
    EXPECT_EQ(boxes.calls[0].caption, QStringLiteral("请选择"));
    EXPECT_EQ(boxes.calls[0].icon, boxes::BoxIcon::Question);
    EXPECT_EQ(boxes.calls[0].buttons, boxes::BoxButtons::YesNo);
    // The false predicate just runs the event loop for 300 ms, so a fetch started in error would
    // have time to reach the server.
    test::waitUntil([] { return false; }, 300);
    EXPECT_TRUE(site->templates.requests.empty());
    EXPECT_TRUE(w->isVisible());
    EXPECT_EQ(test::readFile(reportDir + "/c.rmf"), "old bytes");

    boxes.answers = {boxes::BoxAnswer::Yes};
    click(link("mb=" + fileUrl("c.rmf") + "&mbbt=c"));
    ASSERT_TRUE(test::waitUntil([&] { return !w->isVisible(); }, 20000));
    EXPECT_EQ(test::readFile(reportDir + "/c.rmf"), "new bytes");
}

// Two links are cancelled without fetching anything or showing a box: a title that decodes to a
// path ("../../evil") and a link of the same scheme on another host.
TEST_F(MarketWindow, LinksThatAreNotTemplatesOrLeaveTheFolderAreDropped)
{
    site->files["/t/d.rmf"] = "bytes";
    openMarket();
    // A title with a path, and another link of the scheme: cancelled, nothing fetched.
    click(link("mb=" + fileUrl("d.rmf") + "&mbbt=..%2F..%2Fevil"));
    test::waitUntil([] { return false; }, 500);
    click("zorq://other/?mb=" + fileUrl("d.rmf") + "&mbbt=d");
    test::waitUntil([] { return false; }, 500);
    EXPECT_TRUE(site->templates.requests.empty());
    EXPECT_TRUE(w->isVisible());
    EXPECT_TRUE(boxes.calls.empty());
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(app.file("evil.rmf"))));

    // While the download panel shows, a link is neither handled nor cancelled.
    downloadPanel()->show();
    // BeforeNavigate returns true to let a navigation go on and false to cancel it. While the
    // download panel shows, even a template link goes on unhandled, so its bogus "mb=x" is never
    // fetched.
    EXPECT_TRUE(w->BeforeNavigate(QUrl(QString::fromStdString(link("mb=x&mbbt=d")))));
    downloadPanel()->hide();
    // With the panel hidden, the ".." title is refused, and an ordinary http address is let
    // through.
    EXPECT_FALSE(w->BeforeNavigate(QUrl(QString::fromStdString(link("mb=x&mbbt=..")))));
    EXPECT_TRUE(w->BeforeNavigate(QUrl(QStringLiteral("http://127.0.0.1/other"))));
}

TEST_F(MarketWindow, NewWindowsOnlySevenTicksAfterThePageWasRecognised)
{
    openMarket();
    // Counts the web views under the window beyond the market view itself, that is, the popups
    // opened.
    auto popups = [&] { return w->findChildren<QWebEngineView*>().size() - 1; };
    marketView()->page()->runJavaScript(QStringLiteral("window.open('about:blank');"));
    test::waitUntil([] { return false; }, 500);
    EXPECT_EQ(popups(), 0);
    EXPECT_FALSE(LastMarketQuery().allowPopups);
    // Popups are refused until the countdown allows them, which takes seven ticks and may take up
    // to 12 seconds. After that the countdown timer stops, and window.open yields one new view.
    ASSERT_TRUE(test::waitUntil([] { return LastMarketQuery().allowPopups; }, 12000));
    EXPECT_EQ(LastMarketQuery().popupTicks, 7);
    EXPECT_FALSE(popupTimer()->isActive());
    marketView()->page()->runJavaScript(QStringLiteral("window.open('about:blank');"));
    EXPECT_TRUE(test::waitUntil([&] { return popups() == 1; }, 5000));
}

// The prompt stays open only when OK is pressed on empty text. Blanks alone are accepted as typed,
// without trimming. name() returns the typed text even after cancel.
TEST(NamePrompt, OkNeedsATextAndTakesItAsTyped)
{
    const struct {
        QString typed;
        bool ok; // press OK (else cancel)
        bool accepted;
    } cases[] = {
        {QString(), true, false},
        {QStringLiteral("   "), true, true},
        {QStringLiteral("小票 1"), true, true},
        {QStringLiteral("x"), false, false},
    };
    for (const auto& c : cases) {
        TemplateNamePrompt prompt;
        EXPECT_EQ(prompt.windowTitle(), QStringLiteral("请输入"));
        prompt.show();
        prompt.findChild<QLineEdit*>("nameEdit")->setText(c.typed);
        prompt.findChild<QPushButton*>(c.ok ? "okButton" : "cancelButton")->click();
        EXPECT_EQ(prompt.isVisible(), c.ok && !c.accepted) << c.typed.toStdString();
        EXPECT_EQ(prompt.nameGiven(), c.accepted) << c.typed.toStdString();
        EXPECT_EQ(prompt.name(), c.typed);
    }
}
