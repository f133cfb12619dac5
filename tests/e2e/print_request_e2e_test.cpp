// The print request through the real browser: the page alerts the "打印" command and its print-finished
// script receives the stage code.
#include "e2e/host_fixture.h"
#include "platform/codepage.h"
#include "platform/ini_file.h"
#include "print/file_md5.h"
#include "print/print_request.h"
#include "print/template_market_server_fixture.h"
#include "support/http_server.h"
#include "report/report.h"
#include "report/ui/designer_form.h"

#include <QAction>
#include <QApplication>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QDir>
#include <QFileInfo>
#include <QTimer>
#include <QWidget>

#include <nlohmann/json.hpp>

#include <algorithm>

using namespace poshost;
using nlohmann::ordered_json;
using poshost::test::HostFixture;
using poshost::test::readFile;
using poshost::test::writeFile;

namespace {

// Builds the request body as JSON text: an order number, a total of 20.05 and `rows` detail lines,
// each with quantity 1. The command carries the body as a string, so it is dumped here rather than
// nested.
std::string ticketBody(int rows)
{
    ordered_json body = {{"单号", "B7"}, {"合计", 20.05}};
    ordered_json lines = ordered_json::array();
    // Names count from 1, so rows = 3 gives 货品1, 货品2 and 货品3. The export test's 40 rows are enough
    // to fill more than one page.
    for (int i = 0; i < rows; ++i) lines.push_back({{"品名", "货品" + std::to_string(i + 1)}, {"数量", 1}});
    body["明细"] = lines;
    return body.dump();
}

// Serves `body` at /t.rmf; every other address answers 404.
struct TemplateServer {
    // Any path other than the default gets the 404 answer, which the failed-download tests use to
    // make the download fail.
    std::string url(const char* path = "/t.rmf") const { return http.url(QString::fromLatin1(path)).toStdString(); }
    QByteArray body;
    // The handler reads `body` through the captured this at each request, so a body set after
    // construction is what gets served. Until a test sets one, the body is empty.
    test::RecordingServer http{[this](const test::HttpRequest& r) {
        return r.path() == "/t.rmf" ? test::httpReply("200 OK", body, "Content-Type: application/octet-stream\r\n")
                                    : test::httpReply("404 Not Found", "");
    }};
};

// Adds two things to the host fixture: a store template on disk and a builder for the print
// command. Each test then states only how its request differs from a default export request.
class PrintRequestE2E : public HostFixture {
protected:
    // The store folder and file name match the default FileID and mb_file of command(), so the
    // default request finds this template.
    std::string templateFile() { return appFile("Report/店铺01/小票.rmf"); }
    void installTemplate(const std::string& bytes)
    {
        // Creates the store folder before writing, since a fresh app folder has no Report tree.
        QDir().mkpath(QString::fromStdString(appFile("Report/店铺01")));
        writeFile(templateFile(), bytes);
    }
    static std::string ticket() { return readFile(test::fixturePath("print_request/ticket.rmf")); }

    // Starts from the default request and applies `changes` key by key. A null value removes the
    // key; any other value adds or replaces it. For example, {{"FileID", nullptr}} drops FileID,
    // and the request then ends at stage 000.
    ordered_json command(const ordered_json& changes) const
    {
        // The default print-finished script passes whatever the host puts in place of [val] to
        // show(). String.raw keeps any backslashes in that text as they are.
        ordered_json c = {{"cmd", "打印"},
                          {"操作", "导出JPG"},
                          {"mb_file", "小票"},
                          {"body", ticketBody(3)},
                          {"UserKEY", "k"},
                          {"FileID", "店铺01"},
                          {"事件_打印结束", "show(String.raw`[val]`)"}};
        for (const auto& [k, v] : changes.items()) {
            if (v.is_null())
                c.erase(k);
            else
                c[k] = v;
        }
        return c;
    }

    // Sends the command as the page does and returns what its print-finished script received
    // ("<none>" when it did not run).
    std::string print(const ordered_json& changes)
    {
        // Empties the page's record of show() calls and the recorded message boxes, so what is
        // read afterwards belongs to this request alone.
        eval(QStringLiteral("calls = []; true"));
        boxes.calls.clear();
        // The page sends commands by alerting "cmd_body=" followed by the JSON text.
        alert("cmd_body=" + command(changes).dump());
        // Lets the host finish the request and the page run its script before the record is read.
        settle();
        const QVariant n = eval(QStringLiteral("calls.length"));
        if (n.toInt() == 0) return "<none>";
        // More than one call fails the test, yet the first call is still returned so the caller's
        // own check reports what came.
        EXPECT_EQ(n.toInt(), 1);
        return eval(QStringLiteral("calls[0]")).toString().toStdString();
    }

    // True when any message box of the last request has exactly this caption and a text that
    // begins with `textPrefix`. rfind at position 0 is a starts-with test.
    bool box(const std::string& caption, const std::string& textPrefix)
    {
        for (const auto& b : boxes.calls)
            if (b.caption.toStdString() == caption && b.text.toStdString().rfind(textPrefix, 0) == 0) return true;
        return false;
    }
};

// Exports a 40-row ticket to JPG files named after savefile: the base name, then a four-digit page
// number counting from 1, then .jpg.
TEST_F(PrintRequestE2E, ExportJpgWritesThePages)
{
    installTemplate(ticket());
    const std::string base = appFile("导出/票");
    QDir().mkpath(QString::fromStdString(appFile("导出")));
    EXPECT_EQ(print({{"body", ticketBody(40)}, {"savefile", base + ".jpg"}}), "005");
    EXPECT_TRUE(boxes.calls.empty());
    // Sorting by name gives page order because the page numbers are zero-padded. The folder is
    // new, so it holds only this export's files.
    const QStringList files = QDir(QString::fromStdString(appFile("导出"))).entryList(QDir::Files, QDir::Name);
    ASSERT_GE(files.size(), 2) << "40 rows take more than one page";
    for (int i = 0; i < files.size(); ++i) {
        // i = 0 gives 票0001.jpg and i = 1 gives 票0002.jpg.
        EXPECT_EQ(files[i], QStringLiteral("票%1.jpg").arg(i + 1, 4, 10, QLatin1Char('0')));
        // Each file must begin with the bytes FF D8 FF that open a JPEG image.
        EXPECT_EQ(readFile(appFile("导出/") + files[i].toStdString()).substr(0, 3), std::string("\xFF\xD8\xFF", 3));
    }
    // The export does not leave the main window hidden.
    EXPECT_TRUE(window->isVisible());
}

// Each case changes the default request and names two things: the stage the script must receive,
// and the message box that must appear. An empty caption means no box may appear.
TEST_F(PrintRequestE2E, StagesThePageReceives)
{
    installTemplate(ticket());
    struct Case {
        const char* name;
        ordered_json changes;
        std::string stage; // ends with ":" when a message follows
        std::string caption, boxText;
    };
    // The box text puts a full-width colon after the stage where the script's text has an ASCII
    // one, so 003： in the box matches 003: in the script.
    const Case cases[] = {
        {"missing FileID", {{"FileID", nullptr}}, "000", "系统提示", "FileID 未指定"},
        {"Copies as a string", {{"操作", "打印"}, {"Copies", "3"}}, "003:", "打印失败", "003："},
        {"body that is no object", {{"body", "[]"}}, "002:", "打印失败", "002："},
        {"save without savefile", {{"操作", "保存"}}, "005", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string got = print(c.changes);
        // A stage ending in ":" is only a prefix: the script's text must start with it and carry a
        // message after it. Any other stage must match the whole text.
        if (c.stage.back() == ':') {
            EXPECT_EQ(got.rfind(c.stage, 0), 0u) << got;
            EXPECT_GT(got.size(), c.stage.size());
        } else {
            EXPECT_EQ(got, c.stage);
        }
        if (c.caption.empty())
            EXPECT_TRUE(boxes.calls.empty());
        else
            EXPECT_TRUE(box(c.caption, c.boxText)) << c.caption << " " << c.boxText;
    }
}

TEST_F(PrintRequestE2E, StageMessagesStandInsideAQuotedScript)
{
    // The print-finished script takes the stage unescaped between single quotes; it still runs whatever
    // the message says.
    const std::string nested = "poshost-report 1\npage \"p\"\n  band ReportTitle \"b\"\n    memo \"Memo'1\"\n"
                               "      text \"[" +
                               std::string(300, '(') + "1" + std::string(300, ')') + "]\"\n    end\n  end\nend\n";
    struct Case {
        const char* name;
        std::string tpl;
        ordered_json changes;
        std::string stage;
    };
    // The messages come from three sources: a template whose memo text nests 300 brackets around a
    // 1, a body that is no JSON, and Copies given as a string.
    const Case cases[] = {
        {"expression nested too deep", nested, ordered_json::object(), "002-1:"},
        {"body that is no JSON", ticket(), {{"body", "{'x\\':1}"}}, "002:"},
        {"Copies as a string", ticket(), {{"操作", "打印"}, {"Copies", "3"}}, "003:"},
    };
    // Each case installs its own template first, so a template from one case never carries into
    // the next.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        installTemplate(c.tpl);
        ordered_json changes = c.changes;
        // Replaces the default script with one where [val] stands between single quotes, joined
        // after "stage ".
        changes["事件_打印结束"] = "show('stage ' + '[val]')";
        const std::string got = print(changes);
        EXPECT_EQ(got.rfind("stage " + c.stage, 0), 0u) << got;
        // 6 is the length of "stage ", so the text must be longer than "stage " plus the stage
        // code.
        EXPECT_GT(got.size(), c.stage.size() + 6) << "the message follows the stage";
    }
}

// A FileID that is a number rather than a string gets neither the print-finished script nor a
// message box.
TEST_F(PrintRequestE2E, KeyOfAnotherTypeRunsNoScript)
{
    installTemplate(ticket());
    EXPECT_EQ(print({{"FileID", 7}}), "<none>");
    EXPECT_TRUE(boxes.calls.empty());
}

TEST_F(PrintRequestE2E, DamagedTemplate)
{
    // The page section holds a line that is no known statement, so the template cannot be read.
    installTemplate("poshost-report 1\npage \"p\"\n  bogus\n");
    const std::string got = print({{"savefile", appFile("x.jpg")}});
    ASSERT_EQ(got.rfind("002-1:", 0), 0u) << got;
    // 6 is the length of "002-1:", so this is the message alone.
    const std::string message = got.substr(6);
    EXPECT_FALSE(message.empty());
    // The box shows the same message after the stage, joined with a full-width colon.
    EXPECT_TRUE(box("打印失败", "002-1：" + message));
    // An export would have named its first page x0001.jpg after savefile x.jpg. Its absence shows
    // nothing was exported.
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(appFile("x0001.jpg"))));
}

TEST_F(PrintRequestE2E, DownloadWhenTheDigestDiffers)
{
    // The installed template is unreadable, so stage 005 and an exported page can only come from
    // the downloaded template.
    installTemplate("poshost-report 1\npage \"old\"\n  bogus\n");
    TemplateServer server;
    server.body = QByteArray::fromStdString(ticket());
    EXPECT_EQ(print({{"update_rmf", server.url()},
                     {"update_rmf_md5", "00000000000000000000000000000000"},
                     {"savefile", appFile("d.jpg")}}),
              "005");
    // The template is fetched once, not again for the print.
    EXPECT_EQ(server.http.requests.size(), 1u);
    // The downloaded bytes replace the store's template file exactly.
    EXPECT_EQ(readFile(templateFile()), ticket());
    EXPECT_TRUE(QFileInfo::exists(QString::fromStdString(appFile("d0001.jpg"))));
    EXPECT_TRUE(boxes.calls.empty());
}

TEST_F(PrintRequestE2E, FailedDownloadKeepsTheOlderTemplate)
{
    installTemplate(ticket());
    TemplateServer server;
    // The server answers this path with 404, so the download fails. The request still prints with
    // the installed template and shows a message box.
    EXPECT_EQ(print({{"update_rmf", server.url("/missing.rmf")},
                     {"update_rmf_md5", "0123456789ABCDEF0123456789ABCDEF"},
                     {"savefile", appFile("o.jpg")}}),
              "005");
    EXPECT_TRUE(box("系统提示", "下载失败,请检查网络是否异常！"));
    EXPECT_EQ(readFile(templateFile()), ticket());
    EXPECT_TRUE(QFileInfo::exists(QString::fromStdString(appFile("o0001.jpg"))));
}

TEST_F(PrintRequestE2E, NoTemplateAfterAFailedDownload)
{
    TemplateServer server;
    // With no template installed and the download failing, the request stops at stage 001. Two
    // message boxes appear: one for the download and one for the missing template.
    EXPECT_EQ(print({{"update_rmf", server.url("/missing.rmf")}}), "001");
    EXPECT_TRUE(box("系统提示", "下载失败,请检查网络是否异常！"));
    EXPECT_TRUE(box("系统提示", "对不起，您的系统没有可用的模板，请先下载模板！"));
}

TEST_F(PrintRequestE2E, SaveWritesThePreparedReport)
{
    installTemplate(ticket());
    // 保存 writes the prepared report, not an image, to savefile.
    EXPECT_EQ(print({{"操作", "保存"}, {"savefile", appFile("票.rmp")}}), "005");
    report::Report loaded;
    loaded.LoadPreparedReport(appFile("票.rmp"));
    // Three detail rows fit on one page.
    ASSERT_EQ(loaded.Prepared.pages.size(), 1u);
    bool found = false;
    for (const auto& item : loaded.Prepared.pages[0].items)
        for (const auto& line : item.lines)
            found = found || platform::hostToUtf8(line).find("贰拾元零伍分") != std::string::npos;
    EXPECT_TRUE(found) << "MoneyCn of the total";
}

// Preview hides the main window while the preview's modal window is open, then shows it again
// afterwards without ending the application.
TEST_F(PrintRequestE2E, PreviewHidesTheMainWindowUntilItCloses)
{
    installTemplate(ticket());
    bool sawPreview = false;
    bool mainVisibleDuring = true;
    QTimer closer;
    // Every 50 ms, any modal window other than the main one is taken to be the preview. The main
    // window's visibility is recorded and the preview is closed.
    QObject::connect(&closer, &QTimer::timeout, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        if (modal && modal != window.get()) {
            sawPreview = true;
            mainVisibleDuring = window->isVisible();
            modal->close();
        }
    });
    // Closing the preview while the main window is hidden must not count as closing the last window:
    // in the running host that would end the application.
    int lastClosed = 0;
    const auto conn = QObject::connect(qApp, &QGuiApplication::lastWindowClosed, [&] {
        // Counted only while quitting on the last window is enabled, because only then would Qt
        // end the loop.
        if (QGuiApplication::quitOnLastWindowClosed()) ++lastClosed;
    });
    closer.start(50);
    // Inside the application's event loop, as in the running host (only there does closing the last
    // window count).
    std::string stage;
    // Posted with zero delay so the request runs once exec() has started. exit(0) ends exec() when
    // the request returns.
    QTimer::singleShot(0, [&] {
        stage = print({{"操作", "预览"}});
        QCoreApplication::exit(0);
    });
    QCoreApplication::exec();
    EXPECT_EQ(stage, "005");
    closer.stop();
    // The timer is stopped and the handler disconnected before the checks. Both refer to locals of
    // this test and must not run after it.
    QObject::disconnect(conn);
    EXPECT_EQ(lastClosed, 0);
    EXPECT_TRUE(sawPreview);
    EXPECT_FALSE(mainVisibleDuring);
    EXPECT_TRUE(window->isVisible());
    EXPECT_FALSE(QGuiApplication::quitOnLastWindowClosed()) << "the host never ends as its last window closes";
    EXPECT_EQ(quits, 0);
}

} // namespace

namespace {

// The page's "设计" opens the real designer on the store's template; a person edits a memo, previews,
// saves and closes; the file on disk holds the change and the page receives the final stage.
TEST_F(PrintRequestE2E, DesignOpensTheDesignerWhereTheTemplateIsEditedAndSaved)
{
    installTemplate(ticket());
    const std::string before = readFile(templateFile());
    bool edited = false, previewed = false;
    QTimer driver;
    // Runs every 20 ms. The first time the designer is the modal window, it is edited, previewed,
    // saved and closed. A later modal window that is not the designer is the preview, and it is
    // closed once.
    QObject::connect(&driver, &QTimer::timeout, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        if (auto* form = qobject_cast<report::DesignerWindow*>(modal); form && !edited) {
            edited = true;
            EXPECT_FALSE(window->isVisible()) << "the main window is hidden while the designer is open";
            // Change edits the document's template. The inner return ends the walk after the first
            // memo found, so only one memo changes.
            form->Document().Change([](report::ReportTemplate& t) {
                for (auto& page : t.Pages)
                    for (auto& band : page.Bands)
                        for (auto& view : band.Objects)
                            if (view->Kind == report::ObjectKind::Memo) {
                                view->Memo = {"edited by hand"};
                                return;
                            }
            });
            // Both steps are posted with the designer as context, so they are dropped if the
            // designer is gone before they run.
            QTimer::singleShot(0, form, [form] { form->FilePreview(); });
            QTimer::singleShot(0, form, [form] {
                EXPECT_TRUE(form->FileSave());
                // Closing the designer lets the request finish and the final stage reach the page.
                form->reject();
            });
        } else if (modal && edited && !previewed && !qobject_cast<report::DesignerWindow*>(modal)) {
            previewed = true;
            modal->close();
        }
    });
    driver.start(20);
    EXPECT_EQ(print({{"操作", "设计"}, {"savefile", ""}}), "005");
    driver.stop();
    EXPECT_TRUE(edited);
    EXPECT_TRUE(previewed);
    const std::string after = readFile(templateFile());
    // The file on disk differs from the fixture and holds the new memo text.
    EXPECT_NE(after, before);
    EXPECT_NE(after.find("edited by hand"), std::string::npos);
    EXPECT_TRUE(window->isVisible());
}

} // namespace

namespace {

// The whole market flow from the page: "设计" opens the designer inside the page's alert; its "选择模板"
// opens the market, whose page is requested with the signed query and follows a template link; the
// template is stored in the store's folder, handed to the designer with the link's texts, saved and
// uploaded, and the page receives the final stage once the designer has closed.
TEST_F(PrintRequestE2E, TheMarketChosenFromTheDesignerLoadsDownloadsAndUploads)
{
    installTemplate(ticket());
    test::linkMarketProgram(app->path());
    print_test::VendorSite site(app->path());
    site.uploadReply = QByteArray::fromStdString(H("已上传"));
    const QByteArray offered = print_test::templateBytes({"Memo1", "Memo2"});
    site.files["/t/m.rmf"] = offered;
    // The market page follows a link to /t/m.rmf on the site's template server. The link also
    // gives Memo2 a text.
    site.marketPage =
        print_test::marketPageFollowing("zorq://moban/?mb=" + site.templates.hostText() +
                                        "/t/m.rmf&mbbt=%E5%B8%82%E5%9C%BA&mrmb=1&VCL_0=Memo2&T_0=%E5%BA%97+A");

    std::string designedBefore, designedAfter;
    bool chosen = false;
    QElapsedTimer clock;
    clock.start();
    QTimer driver;
    // Runs every 20 ms. The first time the designer is modal, its file name is recorded and three
    // steps are posted: choose a template, save, close. After 90 s any remaining modal window is
    // closed, so a stuck step fails the checks instead of hanging.
    QObject::connect(&driver, &QTimer::timeout, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        auto* form = qobject_cast<report::DesignerWindow*>(modal);
        if (form && !chosen) {
            chosen = true;
            designedBefore = form->CurrentFileName();
            QTimer::singleShot(0, form, [form, &designedAfter] {
                form->findChild<QAction*>(QStringLiteral("padChooseTemplate"))->trigger();
                // Read right after trigger returns, so the market flow must have finished inside
                // the action's handler.
                designedAfter = form->CurrentFileName();
                EXPECT_TRUE(form->FileSave()); // a Save of its own uploads again
                form->reject();
            });
        } else if (modal && clock.elapsed() > 90000) {
            // Whatever still waits after this long has failed: close it so that the request ends.
            modal->close();
        }
    });
    driver.start(20);
    EXPECT_EQ(print({{"操作", "设计"}}), "005");
    driver.stop();
    ASSERT_TRUE(chosen);

    // The market page was requested with the signed query.
    ASSERT_GE(site.market.requests.size(), 1u);
    // Only the first market request is checked. The pattern fixes the order of the fields, a
    // 32-digit uppercase hex rndstr, and a 32-digit uppercase hex sign at the end.
    const QString query = QString::fromLatin1(site.market.requests[0].query());
    const auto m =
        QRegularExpression("^(mb_id=%B5%EA%C6%CC01&mb_type=ReportMachine&rndstr=[0-9A-F]{32}&user_key=k&ver=1\\.1)"
                           "&sign=([0-9A-F]{32})$")
            .match(query);
    ASSERT_TRUE(m.hasMatch()) << query.toStdString();
    // The signature is recomputed as an uppercase hex MD5 over the decoded bytes of the unsigned
    // part, with "&key=" and the site's signing text appended. For example, a query "a=1&sign=X"
    // would be signed over "a=1&key=" plus that text.
    const std::string unsignedQuery = QByteArray::fromPercentEncoding(m.captured(1).toLatin1()).toStdString();
    const std::string signature =
        QCryptographicHash::hash(
            QByteArray::fromStdString(unsignedQuery + "&key=" + H(print_test::VendorSite::signingText())),
            QCryptographicHash::Md5)
            .toHex()
            .toUpper()
            .toStdString();
    EXPECT_EQ(m.captured(2).toStdString(), signature);

    // The template was fetched into the store's folder, made the default, and the designer moved to it.
    ASSERT_EQ(site.templates.requests.size(), 1u);
    const std::string stored = appFile("Report/店铺01/市场.rmf");
    // The designer started on the store's template and, after the hand-over, works on the
    // downloaded file.
    EXPECT_EQ(designedBefore, templateFile());
    EXPECT_EQ(designedAfter, stored);
    // The store's 配置.ini names the downloaded template as the default.
    EXPECT_EQ(platform::IniFile(appFile("Report/店铺01/配置.ini")).readString(H("模板设置"), H("默认模板"), ""),
              H("市场"));
    report::Report saved;
    saved.LoadFromFile(stored);
    const auto& objects = saved.Template.Pages.at(0).Bands.at(0).Objects;
    // The first memo keeps its text. The second memo, the one the link named, takes the link's
    // text.
    EXPECT_EQ(objects.at(0)->Memo, std::vector<std::string>{"old"});
    EXPECT_EQ(objects.at(1)->Memo, std::vector<std::string>{H("店 A")});

    // Saved with the link's text and uploaded at the hand-over and at the Save after it; the service's
    // reply was shown each time.
    ASSERT_EQ(site.upload.requests.size(), 2u);
    for (const auto& upload : site.upload.requests) {
        EXPECT_EQ(upload.method, "POST");
        EXPECT_EQ(upload.target, "/rm/update.php?user_key=k&file_id=%B5%EA%C6%CC01&file_name=%CA%D0%B3%A1.rmf");
        EXPECT_EQ(upload.body.toStdString(), readFile(stored));
    }
    // The service's reply text is shown in a 系统提示 box once per upload.
    EXPECT_EQ(std::count_if(boxes.calls.begin(), boxes.calls.end(),
                            [](const boxes::MessageBoxCall& b) {
                                return b.caption == QStringLiteral("系统提示") && b.text == QStringLiteral("已上传");
                            }),
              2);
    EXPECT_EQ(readFile(templateFile()), ticket()) << "the template open before is left as it was";
    EXPECT_TRUE(window->isVisible());
}

} // namespace
