// Upload on Save and the market hand-over, through real designer windows against a loopback vendor
// site (market page, template files, upload service).
#include "print/template_upload.h"

#include "boxes/message_box.h"
#include "platform/codepage.h"
#include "platform/folders.h"
#include "print/designer_settings.h"
#include "print/market_program.h"
#include "print/template_market.h"
#include "report/report.h"
#include "support/modal.h"
#include "support/message_boxes.h"
#include "report/ui/designer_form.h"
#include "support/test_support.h"
#include "template_market_server_fixture.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <unistd.h>

using namespace poshost;
using namespace poshost::print;
using poshost::print_test::templateBytes;
using poshost::print_test::VendorSite;
using poshost::test::whenModal;

namespace {

// Answers the name prompt: a name (OK) or nothing (cancel).
void answerPrompt(std::optional<QString> name)
{
    // The handler runs on the next name prompt shown modally: with no name it cancels, otherwise
    // it types the name into nameEdit and confirms.
    whenModal<TemplateNamePrompt>([name](TemplateNamePrompt& prompt) {
        if (!name) return prompt.cancelName();
        prompt.findChild<QLineEdit*>("nameEdit")->setText(*name);
        prompt.confirmName();
    });
}

} // namespace

// The vendor site and a store's template folder; designer additions installed.
class Upload : public ::testing::Test {
protected:
    test::TempDir app;
    std::unique_ptr<VendorSite> site;
    std::string reportDir;
    test::MessageBoxes boxes;

    // The report folder is named by the host-code-page text "中1" converted to UTF-8. The designer
    // extensions are saved before InstallDesignerAdditions changes them and are restored in
    // TearDown, so one test's additions do not reach the next.
    void SetUp() override
    {
        platform::setAppFolder(app.path());
        site = std::make_unique<VendorSite>(app.path());
        reportDir = app.file("Report/" + platform::fromHost(H("中1")).toStdString());
        QDir().mkpath(QString::fromStdString(reportDir));
        saved_ = report::designerExtensions();
        InstallDesignerAdditions();
    }
    void TearDown() override { report::designerExtensions() = saved_; }

    // Writes a template whose objects hold the given memos into the report folder and returns its
    // path.
    std::string templateFile(const std::string& name, const std::vector<std::string>& memos = {"Memo1"})
    {
        const std::string path = reportDir + "/" + name;
        test::writeFile(path, templateBytes(memos).toStdString());
        return path;
    }
    // The report as the print request hands it to the designer (path empty: a new template).
    std::unique_ptr<report::Report> printReport(const std::string& path)
    {
        auto r = std::make_unique<report::Report>();
        r->FileID = H("中1");
        r->UserKey = "k y@!";
        r->ReportDir = reportDir;
        if (!path.empty()) r->LoadFromFile(path);
        return r;
    }
    // Reloads the file from disk and returns the memo of the given object on the first band of the
    // first page. at() throws when the object is absent.
    std::vector<std::string> memoOf(const std::string& path, size_t object)
    {
        report::Report r;
        r.LoadFromFile(path);
        return r.Template.Pages.at(0).Bands.at(0).Objects.at(object)->Memo;
    }

private:
    report::DesignerExtensions saved_;
};

// The upload is a POST of the file's bytes to /rm/update.php. The query carries the user key, the
// FileID and the file name in the host code page. A blank is escaped as "+", "@" and "!" stay as
// they are, and the reply body is returned.
TEST_F(Upload, UploadTemplateSendsTheFileWithItsKeys)
{
    const std::string path = templateFile(platform::fromHost(H("小票 1")).toStdString() + ".rmf");
    site->uploadReply = QByteArray::fromStdString(H("已上传"));
    EXPECT_EQ(UploadTemplate("k y@!", H("中1"), path), H("已上传"));
    ASSERT_EQ(site->upload.requests.size(), 1u);
    const auto& r = site->upload.requests[0];
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.target, "/rm/update.php?user_key=k+y@!&file_id=%D6%D01&file_name=%D0%A1%C6%B1+1.rmf");
    EXPECT_EQ(r.body.toStdString(), test::readFile(path));
    EXPECT_EQ(r.header("content-type"), "text/html");
    EXPECT_EQ(r.header("user-agent"), "Mozilla/3.0 (compatible; Indy Library)");
    // The query reaches the server as encoded: "~" stays "%7E".
    EXPECT_EQ(UploadTemplate("a~b", "f~", path), H("已上传"));
    ASSERT_EQ(site->upload.requests.size(), 2u);
    EXPECT_EQ(site->upload.requests[1].target,
              "/rm/update.php?user_key=a%7Eb&file_id=f%7E&file_name=%D0%A1%C6%B1+1.rmf");
}

// Each failure returns an empty reply. An error status still sends one request. A missing file or
// an empty pos.ini (no service host) sends nothing.
TEST_F(Upload, AnyFailureGivesAnEmptyReply)
{
    const std::string path = templateFile("a.rmf");
    site->uploadStatus = "500 Internal Server Error";
    EXPECT_EQ(UploadTemplate("k", "f", path), "");
    EXPECT_EQ(site->upload.requests.size(), 1u);
    site->uploadStatus = "200 OK";
    EXPECT_EQ(UploadTemplate("k", "f", reportDir + "/missing.rmf"), "");
    EXPECT_EQ(site->upload.requests.size(), 1u); // nothing sent without a file
    test::writeFile(app.file("pos.ini"), "");
    EXPECT_EQ(UploadTemplate("k", "f", path), ""); // no service host
    EXPECT_EQ(site->upload.requests.size(), 1u);
}

TEST_F(Upload, AReplyLargerThanTheCapIsNoAnswer)
{
    const std::string path = templateFile("a.rmf");
    // The cap counts the head too.
    site->uploadReply = QByteArray(kUploadReplyMaxBytes, 'a');
    EXPECT_EQ(UploadTemplate("k", "f", path), "");
    site->uploadReply = QByteArray(kUploadReplyMaxBytes - 1024, 'a');
    EXPECT_EQ(UploadTemplate("k", "f", path), site->uploadReply.toStdString());
    EXPECT_EQ(site->upload.requests.size(), 2u);
}

// Save writes the file even with nothing changed, which is why the removed file reappears. It then
// uploads, and a non-empty reply is shown in an information box captioned 系统提示.
TEST_F(Upload, SavingANamedTemplateWritesAndUploadsIt)
{
    const std::string path = templateFile("t.rmf");
    auto report = printReport(path);
    report::DesignerWindow form(*report);
    form.show();

    // Without any change: still written and uploaded; the reply is shown.
    std::filesystem::remove(path);
    site->uploadReply = QByteArray::fromStdString(H("保存成功"));
    form.findChild<QAction*>(QStringLiteral("itmFileSave"))->trigger();
    EXPECT_TRUE(QFileInfo::exists(QString::fromStdString(path)));
    ASSERT_EQ(site->upload.requests.size(), 1u);
    EXPECT_TRUE(site->upload.requests[0].target.endsWith("&file_name=t.rmf"));
    ASSERT_EQ(boxes.calls.size(), 1u);
    EXPECT_EQ(boxes.calls[0].text, QStringLiteral("保存成功"));
    EXPECT_EQ(boxes.calls[0].caption, QStringLiteral("系统提示"));
    EXPECT_EQ(boxes.calls[0].icon, boxes::BoxIcon::Information);

    // An empty reply and an error status show nothing; Save still reports the template saved.
    site->uploadReply = "";
    form.Document().SetMemo({0, 0}, {"changed"});
    EXPECT_TRUE(form.FileSave());
    site->uploadStatus = "404 Not Found";
    site->uploadReply = "not here";
    EXPECT_TRUE(form.FileSave());
    EXPECT_EQ(boxes.calls.size(), 1u);
    EXPECT_EQ(site->upload.requests.size(), 3u);
    EXPECT_FALSE(form.Modified());
    EXPECT_FALSE(form.Document().CanUndo());
    EXPECT_EQ(memoOf(path, 0), std::vector<std::string>{"changed"});
    form.reject();
}

// Cancelling the prompt saves nothing. A name that would leave the folder is refused with 模板名称无效.
// A valid name saves the file, makes it current and first among the recent files, but does not
// upload it. Only the next Save uploads it, with the name escaped in the code page.
TEST_F(Upload, AnUntitledTemplateIsNamedFirstAndUploadedAtItsNextSave)
{
    auto report = printReport("");
    report::DesignerWindow form(*report);
    form.show();
    ASSERT_EQ(form.CurrentFileName(), "Untitled");

    answerPrompt(std::nullopt);
    EXPECT_FALSE(form.FileSave());
    // A name that would leave this FileID's folder saves nothing and says so.
    for (const QString& name : {QStringLiteral("../../x"), QStringLiteral("a/b"), QStringLiteral("..")}) {
        answerPrompt(name);
        EXPECT_FALSE(form.FileSave()) << name.toStdString();
        ASSERT_EQ(boxes.calls.size(), 1u);
        EXPECT_EQ(boxes.calls[0].text, QStringLiteral("模板名称无效"));
        boxes.calls.clear();
    }
    EXPECT_EQ(form.CurrentFileName(), "Untitled");
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(app.file("x.rmf"))));
    answerPrompt(QStringLiteral("新 模板"));
    EXPECT_TRUE(form.FileSave());
    const std::string path = reportDir + "/新 模板.rmf";
    EXPECT_TRUE(QFileInfo::exists(QString::fromStdString(path)));
    EXPECT_EQ(form.CurrentFileName(), path);
    EXPECT_EQ(form.Document().RecentFiles().Files().front(), path);
    EXPECT_TRUE(site->upload.requests.empty());
    EXPECT_TRUE(boxes.calls.empty());

    EXPECT_TRUE(form.FileSave());
    ASSERT_EQ(site->upload.requests.size(), 1u);
    EXPECT_TRUE(site->upload.requests[0].target.endsWith("&file_name=%D0%C2+%C4%A3%B0%E5.rmf"));
    form.reject();
}

// A prompt name that matches an existing file asks Yes/No. No leaves the file alone and Save
// returns false. Yes overwrites the file and makes it current, without an upload on this first
// save.
TEST_F(Upload, ANameOfAnExistingFileIsTakenOnlyWithYes)
{
    const std::string existing = templateFile("old.rmf");
    const std::string before = test::readFile(existing);
    auto report = printReport("");
    report::DesignerWindow form(*report);
    form.show();
    form.Document().Attach("UNTITLED"); // the untitled text in capitals counts too

    boxes.answers = {boxes::BoxAnswer::No};
    answerPrompt(QStringLiteral("old"));
    EXPECT_FALSE(form.FileSave());
    ASSERT_EQ(boxes.calls.size(), 1u);
    EXPECT_EQ(boxes.calls[0].text, QStringLiteral("old 已存在,要替换它吗？  "));
    EXPECT_EQ(boxes.calls[0].caption, QStringLiteral("请选择"));
    EXPECT_EQ(boxes.calls[0].buttons, boxes::BoxButtons::YesNo);
    EXPECT_EQ(test::readFile(existing), before);

    boxes.answers = {boxes::BoxAnswer::Yes};
    answerPrompt(QStringLiteral("old"));
    EXPECT_TRUE(form.FileSave());
    EXPECT_EQ(form.CurrentFileName(), existing);
    EXPECT_NE(test::readFile(existing), before);
    EXPECT_TRUE(site->upload.requests.empty());
    form.reject();
}

// The market hand-over: the market program shows the market page, whose script follows a template link
// as a click would, while the designer waits for it.
class HandOver : public Upload {
protected:
    void SetUp() override
    {
        Upload::SetUp();
        // Puts the market program into the app folder, so the designer's choose-template action
        // can start it.
        test::linkMarketProgram(app.path());
    }

    // Opens the market from the designer's menu; its page follows `link` (or, when `link` is empty, the
    // market program is ended while its page shows no link).
    void chooseTemplate(report::DesignerWindow& form, const std::string& link)
    {
        site->marketPage = link.empty() ? QByteArray("<html><body>Quelvar软件模板市场</body></html>")
                                        : print_test::marketPageFollowing(link);
        bool blockedWhileOpen = false;
        QTimer ender;
        QObject::connect(&ender, &QTimer::timeout, [&] {
            if (site->market.requests.empty()) return;
            blockedWhileOpen = !form.isEnabled();
            if (link.empty()) endMarketPrograms();
            ender.stop();
        });
        ender.start(20);
        form.findChild<QAction*>(QStringLiteral("padChooseTemplate"))->trigger();
        ender.stop();
        EXPECT_TRUE(blockedWhileOpen) << "the designer takes no input while the market is open";
        EXPECT_TRUE(form.isEnabled());
        // The market got the designer's FileID, template kind and user key (host code page, escaped).
        ASSERT_GE(site->market.requests.size(), 1u);
        const QByteArray query = site->market.requests[0].query();
        EXPECT_TRUE(query.startsWith("mb_id=%D6%D01&mb_type=ReportMachine&rndstr=")) << query.toStdString();
        EXPECT_TRUE(query.contains("&user_key=k%20y@!&ver=1.1&sign=")) << query.toStdString();
    }

    // Ends the market programs this test process started.
    static void endMarketPrograms()
    {
        // Reads each /proc/<pid>/stat: the name lies between the first "(" and the last ")", so a
        // name holding ")" still parses. The state and the parent pid follow ") ". Entries without
        // a readable stat, such as non-process entries, are skipped.
        for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
            std::ifstream stat(entry.path() / "stat");
            std::string line;
            if (!std::getline(stat, line)) continue;
            const size_t open = line.find('('), close = line.rfind(')');
            if (open == std::string::npos || close == std::string::npos) continue;
            std::istringstream rest(line.substr(close + 2));
            char state = 0;
            int parent = 0;
            rest >> state >> parent;
            // stoi reads the pid at the start of the line and stops at the blank that follows it.
            if (line.substr(open + 1, close - open - 1) == kMarketProgramName && parent == ::getpid())
                ::kill(std::stoi(line.substr(0, open)), SIGTERM);
        }
    }
};

// The link's texts fill the matching objects of the downloaded template. T_0's "+" becomes a
// blank, and the quoted T_1 keeps its CR LF as two memo lines, while object 0 keeps "old". The
// file is saved, uploaded and shown, and the unsaved change in the current file is lost without
// touching its disk copy.
TEST_F(HandOver, TheDownloadedTemplateGetsTheLinkTextsIsSavedUploadedAndOpened)
{
    const std::string current = templateFile("current.rmf");
    auto report = printReport(current);
    report::DesignerWindow form(*report);
    form.show();
    form.Document().SetMemo({0, 0}, {"unsaved change"}); // dropped without a question

    site->files["/t/m.rmf"] = templateBytes({"Memo1", "Memo2", "Memo3"});
    chooseTemplate(form, "zorq://moban/?mb=" + site->templates.hostText() +
                             "/t/m.rmf&mbbt=%E5%B8%82%E5%9C%BA&mrmb=1&VCL_0=Memo2&T_0=%E5%BA%97+A"
                             "&VCL_1=Memo3&%22T_1=l1%0D%0Al2%22");
    // 7 items; a quoted item keeps its line break.
    const std::string downloaded = reportDir + "/市场.rmf";
    EXPECT_EQ(form.CurrentFileName(), downloaded);
    EXPECT_FALSE(form.Modified());
    EXPECT_EQ(memoOf(downloaded, 0), std::vector<std::string>{"old"});
    EXPECT_EQ(memoOf(downloaded, 1), std::vector<std::string>{H("店 A")});
    EXPECT_EQ(memoOf(downloaded, 2), (std::vector<std::string>{"l1", "l2"}));
    const auto& shown = report->Template.Pages.at(0).Bands.at(0).Objects;
    EXPECT_EQ(shown.at(1)->Memo, std::vector<std::string>{H("店 A")});
    ASSERT_EQ(site->upload.requests.size(), 1u);
    EXPECT_TRUE(site->upload.requests[0].target.endsWith("&file_name=%CA%D0%B3%A1.rmf"));
    EXPECT_EQ(boxes.calls.size(), 1u); // the service's reply
    EXPECT_EQ(memoOf(current, 0), std::vector<std::string>{"old"});
    form.reject();
}

// The link has 5 items, so the pair numbered 7 is not below the count and is ignored. The template
// is still saved, opened and uploaded.
TEST_F(HandOver, OnlyPairsNumberedBelowTheItemCountAreApplied)
{
    auto report = printReport(templateFile("current.rmf"));
    report::DesignerWindow form(*report);
    form.show();
    site->files["/t/n.rmf"] = templateBytes({"Memo1"});
    chooseTemplate(form, "zorq://moban/?mb=" + site->templates.hostText() + "/t/n.rmf&mbbt=n&mrmb=0&VCL_7=Memo1&T_7=x");
    const std::string downloaded = reportDir + "/n.rmf";
    EXPECT_EQ(form.CurrentFileName(), downloaded);
    EXPECT_EQ(memoOf(downloaded, 0), std::vector<std::string>{"old"});
    EXPECT_EQ(site->upload.requests.size(), 1u); // saved and uploaded all the same
    form.reject();
}

// Without the program, the action changes nothing: no market request, no upload, same file, and
// the designer stays enabled.
TEST_F(Upload, WithoutTheMarketProgramTheDesignerStaysAsItWas)
{
    ASSERT_TRUE(MarketProgramPath().isEmpty()) << "no market program in this app folder";
    const std::string current = templateFile("current.rmf");
    auto report = printReport(current);
    report::DesignerWindow form(*report);
    form.show();
    form.findChild<QAction*>(QStringLiteral("padChooseTemplate"))->trigger();
    EXPECT_EQ(form.CurrentFileName(), current);
    EXPECT_TRUE(form.isEnabled());
    EXPECT_TRUE(site->market.requests.empty());
    EXPECT_TRUE(site->upload.requests.empty());
    form.reject();
}

// When the market program ends without a link, the designer keeps its file and its unsaved change,
// and nothing is uploaded. A No is queued for any question that closing the modified designer
// raises.
TEST_F(HandOver, ClosingTheMarketLeavesTheDesignerAsItWas)
{
    const std::string current = templateFile("current.rmf");
    auto report = printReport(current);
    report::DesignerWindow form(*report);
    form.show();
    form.Document().SetMemo({0, 0}, {"kept"});
    chooseTemplate(form, "");
    EXPECT_EQ(form.CurrentFileName(), current);
    EXPECT_TRUE(form.Modified());
    EXPECT_TRUE(site->upload.requests.empty());
    boxes.answers = {boxes::BoxAnswer::No};
    form.reject();
}
