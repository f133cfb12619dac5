// The print request called directly: stage codes, messages, the output file step, the template
// refresh, the report fields, hiding and showing the main window, and refused nested requests.
#include "print/print_request.h"

#include "boxes/message_box.h"
#include "support/http_server.h"
#include "platform/codepage.h"
#include "platform/folders.h"
#include "print/file_md5.h"
#include "report/report.h"
#include "report/ui/report_ui.h"
#include "report/variables.h"
#include "support/message_boxes.h"
#include "support/test_support.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

#include <regex>

using namespace poshost;
using namespace poshost::print;
using nlohmann::ordered_json;
using poshost::test::httpReply;
using poshost::test::readFile;
using poshost::test::RecordingServer;
using poshost::test::writeFile;

namespace {

// Expected message box for one case: the text is matched as a prefix of the shown text and the
// caption exactly, in the order the boxes appear.
struct Box {
    std::string text;    // UTF-8
    std::string caption; // UTF-8
};

// Window host passed to RunPrintRequest; it records hide and show calls in order so tests can
// check when the main window was hidden and restored, and that it stays untouched when a request
// stops early.
class FakeHost : public PrintHostWindow {
public:
    std::vector<std::string> calls;
    void hideMainWindow() override { calls.push_back("hide"); }
    void showMainWindow() override { calls.push_back("show"); }
};

// Body with an order number, a total and `rows` lines of goods.
std::string ticketBody(int rows = 2)
{
    // The null 备注 field lets VariablesOfTheLastRequestOnly check that a null field creates no
    // variable; the total 1234.56 is the amount the saved report spells out in words.
    ordered_json body = {{"单号", "A1-0042"}, {"合计", 1234.56}, {"备注", nullptr}};
    ordered_json lines = ordered_json::array();
    // Row i gets name 商品<i+1> and quantity i+1, so ticketBody(40) ends with 商品40, the text the
    // save test searches for.
    for (int i = 0; i < rows; ++i) lines.push_back({{"品名", "商品" + std::to_string(i + 1)}, {"数量", i + 1}});
    body["明细"] = lines;
    // Returned as text because the request carries body as a JSON string; a non-string body makes
    // RunPrintRequest throw PrintKeyError.
    return body.dump();
}

// Flattens every line of every item on every prepared page into UTF-8 from the host code page, so
// checks can search without knowing the page layout.
std::vector<std::string> allTexts(const report::PreparedReport& prepared)
{
    std::vector<std::string> out;
    for (const auto& page : prepared.pages)
        for (const auto& item : page.items)
            for (const auto& line : item.lines) out.push_back(platform::hostToUtf8(line));
    return out;
}

// Substring search across all lines: true at the first line holding needle, false for an empty
// list.
bool containsText(const std::vector<std::string>& texts, const std::string& needle)
{
    for (const auto& t : texts)
        if (t.find(needle) != std::string::npos) return true;
    return false;
}

// Each test gets a fresh temporary app folder, the report UI installed, a recording window host
// and message-box capture; TearDown clears the designer hook and print dialog function so one
// test's stubs never reach the next.
class PrintRequestTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The engine's windows as the print service installs them.
        report::InstallReportUi();
        // Templates, tmp_code pictures and mapped drive paths are resolved under this folder.
        platform::setAppFolder(app.path());
    }
    void TearDown() override
    {
        report::setDesignerHook({});
        SetPrintDialogFunction({});
    }

    // Templates live at Report/<FileID>/<mb_file>.rmf, so the default command's FileID 店铺01 and
    // mb_file 小票 point at templateFile().
    std::string templateFolder() const { return app.file("Report/店铺01"); }
    std::string templateFile() const { return templateFolder() + "/小票.rmf"; }
    void installTemplate(const std::string& bytes)
    {
        // The store folder is created first because the stages test removes the whole Report
        // folder before each case.
        QDir().mkpath(QString::fromStdString(templateFolder()));
        writeFile(templateFile(), bytes);
    }
    // The fixture ticket template, for cases that need a template that loads and prepares.
    void installTicket() { installTemplate(readFile(test::fixturePath("print_request/ticket.rmf"))); }

    // A complete request; `changes` replaces keys (null removes one).
    ordered_json command(const ordered_json& changes = ordered_json::object()) const
    {
        ordered_json c = {{"cmd", "打印"},
                          {"操作", "保存"},
                          {"mb_file", "小票"},
                          {"body", ticketBody()},
                          {"UserKEY", "用户K"},
                          {"FileID", "店铺01"},
                          {"savefile", app.file("out.rmp")}};
        // Example: {{"FileID", ""}} keeps the key with an empty value, while {{"FileID", nullptr}}
        // removes it; the stages test covers both, and both stop at 000.
        for (const auto& [k, v] : changes.items()) {
            if (v.is_null())
                c.erase(k);
            else
                c[k] = v;
        }
        return c;
    }

    std::string run(const ordered_json& changes = ordered_json::object())
    {
        // The stage comes back in the host code page and is converted so it compares with UTF-8
        // literals.
        return platform::hostToUtf8(RunPrintRequest(command(changes), &host));
    }

    test::TempDir app;
    FakeHost host;
    // Records the message boxes shown; each case clears calls before running.
    test::MessageBoxes boxes;
};

TEST_F(PrintRequestTest, StagesMessagesAndWindow)
{
    // One table row: changes to the default command, which template to install, the expected
    // stage, the boxes in order, and whether the window is shown at the end.
    struct Case {
        const char* name;
        ordered_json changes;
        // None leaves the store empty; Damaged fails to load, Nested fails on an over-deep
        // expression, and HugePage has a page too tall to export as a picture.
        enum { Ticket, Damaged, Nested, HugePage, None } tpl;
        std::string stage;          // exact, or the prefix before the message when it ends with ":"
        std::vector<Box> boxesSeen; // text prefix and caption, in order
        bool shown;                 // the main window shown at the end
    };
    const std::string noTemplate = "对不起，您的系统没有可用的模板，请先下载模板！";
    const std::string downFailed = "下载失败,请检查网络是否异常！";
    // In this table 000 stops at a missing or empty key, 001 at the template location, 002 at the
    // body, 002-1 at the template, 003 at the operation, 004 at writing output, and 005 is a
    // finished request; the window stays unshown only in the 000 cases and the plain no-template
    // 001 cases.
    const Case cases[] = {
        {"mb_file missing", {{"mb_file", nullptr}}, Case::Ticket, "000", {{"mb_file 未指定", "系统提示"}}, false},
        {"body and FileID empty: only the first is told",
         {{"body", ""}, {"FileID", ""}},
         Case::Ticket,
         "000",
         {{"body 未指定", "系统提示"}},
         false},
        {"UserKEY missing", {{"UserKEY", nullptr}}, Case::Ticket, "000", {{"UserKEY 未指定", "系统提示"}}, false},
        {"FileID empty", {{"FileID", ""}}, Case::Ticket, "000", {{"FileID 未指定", "系统提示"}}, false},
        {"debug box comes before the key check",
         {{"操作", "调试"}, {"mb_file", ""}, {"body", "{\"x\":1}"}},
         Case::Ticket,
         "000",
         {{"{\"x\":1}", "模板内容"}, {"mb_file 未指定", "系统提示"}},
         false},
        {"no template, no address",
         {{"update_rmf", ""}},
         Case::None,
         "001",
         {{downFailed, "系统提示"}, {noTemplate, "系统提示"}},
         false},
        {"FileID leaves the store", {{"FileID", "../../x"}}, Case::None, "001:", {{"001：", "打印失败"}}, true},
        {"mb_file leaves the store",
         {{"mb_file", "../../../escaped"}},
         Case::None,
         "001:",
         {{"001：", "打印失败"}},
         true},
        {"mb_file with a backslash", {{"mb_file", "a\\b"}}, Case::None, "001:", {{"001：", "打印失败"}}, true},
        {"FileID with a NUL", {{"FileID", std::string("x\0y", 3)}}, Case::None, "001:", {{"001：", "打印失败"}}, true},
        {"body is an array", {{"body", "[1,2]"}}, Case::Ticket, "002:", {{"002：", "打印失败"}}, true},
        {"body is no JSON", {{"body", "单号=1"}}, Case::Ticket, "002:", {{"002：", "打印失败"}}, true},
        {"body nested 100 000 deep",
         {{"body", "{\"a\":" + std::string(100000, '[') + std::string(100000, ']') + "}"}},
         Case::Ticket,
         "002:",
         {{"002：", "打印失败"}},
         true},
        {"damaged template", {}, Case::Damaged, "002-1:", {{"002-1：", "打印失败"}}, true},
        {"expression nested too deep", {}, Case::Nested, "002-1:", {{"002-1：", "打印失败"}}, true},
        {"page too large for a picture",
         {{"操作", "导出JPG"}, {"savefile", app.file("p.jpg")}},
         Case::HugePage,
         "004:",
         {{"004：", "打印失败"}},
         true},
        {"Copies as a string",
         {{"操作", "打印"}, {"Copies", "3"}},
         Case::Ticket,
         "003:",
         {{"003：", "打印失败"}},
         true},
        {"Copies as an object",
         {{"操作", "打印"}, {"Copies", ordered_json::object()}},
         Case::Ticket,
         "003:",
         {{"003：", "打印失败"}},
         true},
        {"Copies as a string fails for every operation",
         {{"Copies", "1"}},
         Case::Ticket,
         "003:",
         {{"003：", "打印失败"}},
         true},
        {"unknown operation", {{"操作", "xyz"}}, Case::Ticket, "005", {}, true},
        {"no operation", {{"操作", nullptr}}, Case::Ticket, "005", {}, true},
        {"save", {}, Case::Ticket, "005", {}, true},
        {"output folder missing",
         {{"savefile", "/nonexistent-folder/x/out.rmp"}},
         Case::Ticket,
         "004:",
         {{"004：", "打印失败"}},
         true},
        {"savefile holding a NUL",
         {{"savefile", app.file("out.prp") + std::string("\0.txt", 5)}},
         Case::Ticket,
         "004:",
         {{"004：", "打印失败"}},
         true},
        {"mb_file with two dots inside",
         {{"mb_file", "v1..2"}, {"update_rmf", ""}},
         Case::None,
         "001",
         {{downFailed, "系统提示"}, {noTemplate, "系统提示"}},
         false},
        {"FileID with two dots inside",
         {{"FileID", "a..b"}, {"update_rmf", ""}},
         Case::None,
         "001",
         {{downFailed, "系统提示"}, {noTemplate, "系统提示"}},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case starts from an empty template store so one case's template never satisfies
        // the next.
        QDir(QString::fromStdString(app.file("Report"))).removeRecursively();
        if (c.tpl == Case::Ticket)
            installTicket();
        else if (c.tpl == Case::Damaged)
            installTemplate("poshost-report 1\npage \"p\"\n  nonsense 1\n");
        else if (c.tpl == Case::Nested)
            installTemplate(
                "poshost-report 1\npage \"p\"\n  band ReportTitle \"b\"\n    memo \"Memo'1\"\n      text \"[" +
                std::string(300, '(') + "1" + std::string(300, ')') + "]\"\n    end\n  end\nend\n");
        else if (c.tpl == Case::HugePage)
            installTemplate(
                "poshost-report 1\npage \"p\"\n  paper 80 1000000\n  band ReportTitle \"b\"\n    height 10\n"
                "    memo \"m\"\n      rect 0 0 50 10\n      text \"x\"\n    end\n  end\nend\n");
        boxes.calls.clear();
        host.calls.clear();

        const std::string stage = run(c.changes);
        // A stage ending in ":" is a prefix: expected "004:" passes for a returned "004:<message>"
        // as long as something follows the colon.
        if (!c.stage.empty() && c.stage.back() == ':') {
            ASSERT_EQ(stage.rfind(c.stage, 0), 0u) << stage;
            EXPECT_GT(stage.size(), c.stage.size()) << "the message follows the stage";
            // The page's script takes the stage unescaped inside its own quotes.
            EXPECT_EQ(test::pageMessageFault(stage.substr(c.stage.size())), "");
            // The box shows the same message after a full-width colon.
            ASSERT_FALSE(boxes.calls.empty());
            // Example: a returned "003:abc" must match a last box reading "003：abc", the ASCII
            // colon swapped for the full-width one.
            EXPECT_EQ(boxes.calls.back().text.toStdString(),
                      c.stage.substr(0, c.stage.size() - 1) + "：" + stage.substr(c.stage.size()));
        } else {
            EXPECT_EQ(stage, c.stage);
        }
        // Counts must match exactly, so an extra box fails even when every expected one appeared.
        ASSERT_EQ(boxes.calls.size(), c.boxesSeen.size());
        for (size_t i = 0; i < boxes.calls.size(); ++i) {
            const std::string text = boxes.calls[i].text.toStdString();
            EXPECT_EQ(text.rfind(c.boxesSeen[i].text, 0), 0u) << text;
            EXPECT_EQ(boxes.calls[i].caption.toStdString(), c.boxesSeen[i].caption);
        }
        // hide is never recorded on these paths: the calls are exactly one show, or none.
        EXPECT_EQ(host.calls, c.shown ? std::vector<std::string>{"show"} : std::vector<std::string>{});
    }
}

TEST_F(PrintRequestTest, KeyOfAnotherTypeEndsTheRequestSilently)
{
    installTicket();
    // Every string key is type-checked, including keys the debug operation never uses.
    for (const char* key :
         {"操作", "选择打印机", "mb_file", "savefile", "update_rmf", "update_rmf_md5", "body", "UserKEY", "FileID"}) {
        SCOPED_TRACE(key);
        // Numbers, booleans, null, arrays and objects each make the request throw; null here is
        // stored into the key, unlike command(), whose null removes the key.
        for (const ordered_json& value : {ordered_json(5), ordered_json(true), ordered_json(nullptr),
                                          ordered_json::array(), ordered_json::object()}) {
            boxes.calls.clear();
            host.calls.clear();
            // Debug would show a content box first, so an empty box list proves the key types are
            // checked before it.
            ordered_json c = command({{"操作", "调试"}});
            c[key] = value;
            EXPECT_THROW(RunPrintRequest(c, &host), PrintKeyError);
            EXPECT_TRUE(boxes.calls.empty()) << "the keys are read before the debug box";
            EXPECT_TRUE(host.calls.empty());
        }
    }
    // The running flag is cleared even after all these throws.
    EXPECT_FALSE(PrintRequestRunning());
}

TEST_F(PrintRequestTest, SaveWritesThePreparedReport)
{
    installTicket();
    // Forty rows overflow one page, so the saved report must hold several.
    EXPECT_EQ(run({{"body", ticketBody(40)}}), "005");
    report::Report loaded;
    loaded.LoadPreparedReport(app.file("out.rmp"));
    ASSERT_GE(loaded.Prepared.pages.size(), 2u) << "40 rows fill more than one page";
    const auto texts = allTexts(loaded.Prepared);
    EXPECT_TRUE(containsText(texts, "单号：A1-0042"));
    // The total 1234.56 written out in capital numerals, followed by text starting with the order
    // number's prefix.
    EXPECT_TRUE(containsText(texts, "壹仟贰佰叁拾肆元伍角陆分 A1"));
    EXPECT_TRUE(containsText(texts, "商品40"));

    // The QR picture of the job went into the job's own folder, named by a fresh id.
    const QStringList jobs =
        QDir(QString::fromStdString(app.file("tmp_code"))).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    ASSERT_EQ(jobs.size(), 1);
    EXPECT_TRUE(std::regex_match(jobs[0].toStdString(), std::regex("[0-9]{20}")));
    EXPECT_TRUE(containsText(texts, "tmp_code/" + jobs[0].toStdString() + "/"));

    // Empty "savefile": nothing written. An operation that prepares nothing writes a report without pages.
    std::remove(app.file("out.rmp").c_str());
    EXPECT_EQ(run({{"savefile", ""}}), "005");
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(app.file("out.rmp"))));
    // An unknown operation still returns 005 and still writes out.rmp, with zero pages.
    EXPECT_EQ(run({{"操作", "xyz"}}), "005");
    loaded.LoadPreparedReport(app.file("out.rmp"));
    EXPECT_TRUE(loaded.Prepared.pages.empty());
}

TEST_F(PrintRequestTest, ExportJpgWritesOnePicturePerPage)
{
    installTicket();
    EXPECT_EQ(run({{"body", ticketBody(40)}}), "005");
    report::Report saved;
    saved.LoadPreparedReport(app.file("out.rmp"));
    // Page count from a save of the same body, used as the expected number of pictures.
    const size_t pages = saved.Prepared.pages.size();
    ASSERT_GE(pages, 2u);

    // A page's drive path: D: maps to drives/d in the app folder.
    EXPECT_EQ(run({{"操作", "导出JPG"}, {"body", ticketBody(40)}, {"savefile", "D:\\小票.jpg"}}), "005");
    // Checks one index past the last page: with 3 pages, 0001.jpg to 0003.jpg must exist and
    // 0004.jpg must not.
    for (size_t i = 1; i <= pages + 1; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "%04zu.jpg", i);
        const std::string file = app.file("drives/d/小票") + name;
        EXPECT_EQ(QFileInfo::exists(QString::fromStdString(file)), i <= pages) << file;
        if (i <= pages) {
            // Each picture starts with the JPEG start-of-image marker FF D8.
            EXPECT_EQ(readFile(file).substr(0, 2), std::string("\xFF\xD8", 2));
        }
    }
    EXPECT_TRUE(boxes.calls.empty());
}

TEST_F(PrintRequestTest, DesignerSeesTheReportFieldsWhileTheWindowIsHidden)
{
    installTicket();
    // Both operations open the designer once; only 调试 also shows the content box first.
    for (const char* op : {"设计", "调试"}) {
        SCOPED_TRACE(op);
        host.calls.clear();
        boxes.calls.clear();
        int opened = 0;
        // The hook stands in for the designer and runs mid-request, so the report fields are
        // already set and the main window already hidden.
        report::setDesignerHook([&](report::Report& r) {
            ++opened;
            EXPECT_EQ(platform::hostToUtf8(r.FileID), "店铺01");
            EXPECT_EQ(platform::hostToUtf8(r.UserKey), "用户K");
            EXPECT_EQ(r.ReportDir, templateFolder());
            EXPECT_EQ(r.FileName, templateFile());
            EXPECT_EQ(host.calls, std::vector<std::string>{"hide"});
        });
        // An empty savefile keeps the run from writing output.
        EXPECT_EQ(run({{"操作", op}, {"savefile", ""}}), "005");
        EXPECT_EQ(opened, 1);
        EXPECT_EQ(host.calls, (std::vector<std::string>{"hide", "show"}));
        EXPECT_EQ(boxes.calls.size(), std::string(op) == "调试" ? 1u : 0u);
    }
}

TEST_F(PrintRequestTest, PreviewHidesTheWindowAndItsPagesAreSaved)
{
    installTicket();
    bool sawPreview = false;
    std::vector<std::string> callsDuringPreview;
    // The preview is modal and blocks RunPrintRequest; a 50 ms timer closes whatever modal widget
    // is active and records the host calls at that moment.
    QTimer closer;
    QObject::connect(&closer, &QTimer::timeout, [&] {
        if (QWidget* modal = QApplication::activeModalWidget()) {
            sawPreview = true;
            callsDuringPreview = host.calls;
            modal->close();
        }
    });
    closer.start(50);
    EXPECT_EQ(run({{"操作", "预览"}}), "005");
    closer.stop();
    EXPECT_TRUE(sawPreview);
    EXPECT_EQ(callsDuringPreview, std::vector<std::string>{"hide"});
    EXPECT_EQ(host.calls, (std::vector<std::string>{"hide", "show"}));
    report::Report loaded;
    loaded.LoadPreparedReport(app.file("out.rmp"));
    // The saved report holds what the preview prepared: one page for the two-row default body.
    EXPECT_EQ(loaded.Prepared.pages.size(), 1u) << "the pages the preview prepared";
}

TEST_F(PrintRequestTest, VariablesOfTheLastRequestOnly)
{
    installTicket();
    // Set before the request and expected gone after it, so variables from earlier requests do not
    // survive.
    report::globalVariables().Set("_old", report::Value::text("x"));
    EXPECT_EQ(run(), "005");
    EXPECT_FALSE(report::globalVariables().Contains("_old"));
    // Each top-level body field becomes a global named "_" plus its key; the null 备注 field creates
    // none.
    EXPECT_EQ(platform::hostToUtf8(report::globalVariables().Get(H("_单号")).asText()), "A1-0042");
    EXPECT_FALSE(report::globalVariables().Contains(H("_备注")));
}

TEST_F(PrintRequestTest, TemplateRefreshedWhenTheDigestDiffers)
{
    // This template cannot load, so 005 proves the download replaced it before loading.
    installTemplate("poshost-report 1\npage \"p\"\n  nonsense 1\n");
    const std::string fresh = readFile(test::fixturePath("print_request/ticket.rmf"));
    std::string freshDigest;
    {
        test::TempDir tmp;
        writeFile(tmp.file("f"), fresh);
        GetFileMD5(tmp.file("f"), freshDigest);
    }
    RecordingServer server(httpReply("200 OK", QByteArray::fromStdString(fresh)));
    const auto cmd = [&](const std::string& md5) {
        return ordered_json{{"update_rmf", server.url("/t.rmf").toStdString()}, {"update_rmf_md5", md5}};
    };
    EXPECT_EQ(run(cmd(freshDigest)), "005") << "the damaged file was replaced before loading";
    EXPECT_EQ(readFile(templateFile()), fresh);
    EXPECT_EQ(server.requests.size(), 1u);

    // The local file's digest now equals update_rmf_md5, so the server sees no new request.
    EXPECT_EQ(run(cmd(freshDigest)), "005");
    EXPECT_EQ(server.requests.size(), 1u) << "same digest: no download";

    // Digests are compared as text with case kept: the test expects the lower-cased form to differ
    // from the stored one, forcing a second download.
    const std::string lower = QString::fromStdString(freshDigest).toLower().toStdString();
    EXPECT_EQ(run(cmd(lower)), "005");
    EXPECT_EQ(server.requests.size(), 2u) << "a lower-case digest never matches";
    EXPECT_TRUE(boxes.calls.empty());
}

TEST_F(PrintRequestTest, FailingUserFunctionEndsAtTheOperation)
{
    // The memo calls copy_left with arguments the test expects it to reject; that failure ends at
    // stage 003 with one 打印失败 box.
    installTemplate(
        "poshost-report 1\npage \"p\"\n  paper 80 0\n  band ReportTitle \"t\"\n    height 10\n"
        "    memo \"m\"\n      rect 0 0 50 5\n      text \"[copy_left('abc', 'x')]\"\n    end\n  end\nend\n");
    const std::string stage = run();
    EXPECT_EQ(stage.rfind("003:", 0), 0u) << stage;
    ASSERT_EQ(boxes.calls.size(), 1u);
    EXPECT_EQ(boxes.calls[0].caption.toStdString(), "打印失败");
}

TEST_F(PrintRequestTest, NestedRequestIsRefused)
{
    installTicket();
    // An empty designer hook keeps the debug operation from opening a window, so the only box is
    // the content box.
    report::setDesignerHook([](report::Report&) {});
    bool refused = false;
    // Inside that box the first request is still running; a second request must throw
    // PrintRequestRefused before its empty FileID could show a box.
    boxes.onBox = [&](const boxes::MessageBoxCall& b) {
        if (b.caption != QStringLiteral("模板内容")) return;
        EXPECT_TRUE(PrintRequestRunning());
        try {
            RunPrintRequest(command({{"FileID", ""}}), &host);
        } catch (const PrintRequestRefused&) {
            refused = true;
        }
    };
    EXPECT_EQ(run({{"操作", "调试"}, {"savefile", ""}}), "005");
    EXPECT_TRUE(refused);
    EXPECT_EQ(boxes.calls.size(), 1u) << "the refused request showed nothing";
    EXPECT_FALSE(PrintRequestRunning());
}

} // namespace
