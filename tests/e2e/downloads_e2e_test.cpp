// Downloads through the real browser: the page's "下载" command, and downloads the page starts itself.
#include "e2e/host_fixture.h"
#include "host/commands/downloads.h"
#include "support/http_client.h"
#include "support/http_server.h"

#include <QDir>
#include <QFileInfo>
#include <nlohmann/json.hpp>

using namespace poshost;
using poshost::test::HostFixture;
using poshost::test::httpReply;
using poshost::test::RecordingServer;

namespace {

// Installs page functions that log into calls, and a server that serves 300000 bytes: /attach as a
// named attachment and /missing as a 404.
class DownloadsE2eTest : public HostFixture {
protected:
    void SetUp() override
    {
        HostFixture::SetUp();
        downloads = &window->commands().downloads();
        ASSERT_NE(downloads, nullptr);
        // prog logs all of its arguments because the host calls it with two values at the start
        // and with one afterwards.
        eval(QStringLiteral("window.prog = function() { calls.push(['prog'].concat([].slice.call(arguments))); };"
                            "window.done = function(f, c) { calls.push(['done', f, c]); };"
                            "window.zq_down = function(o) { calls.push(['zq', o]); }; true"));
    }

    // 300000 bytes give the transfer room for several progress reports.
    QByteArray content = QByteArray(300000, 'q');
    RecordingServer server{[this](const test::HttpRequest& r) {
        // The attachment header makes the browser treat the response as a download and suggest
        // report.xls.
        if (r.target.startsWith("/attach"))
            return httpReply("200 OK", content,
                             "Content-Type: application/octet-stream\r\n"
                             "Content-Disposition: attachment; filename=\"report.xls\"\r\n");
        if (r.target.startsWith("/missing")) return httpReply("404 Not Found", "no");
        return httpReply("200 OK", content);
    }};
    host::Downloads* downloads = nullptr;

    // The page follows a link to `url` (the browser makes it a download).
    void click(const QString& url)
    {
        // The click starts a navigation, which the browser turns into a download because of the
        // response headers.
        eval(QStringLiteral("var a = document.createElement('a'); a.href = '%1'; document.body.appendChild(a); "
                            "a.click(); true")
                 .arg(url));
    }
};

TEST_F(DownloadsE2eTest, DownloadCommandReportsProgressAndEnd)
{
    // The save path D:\till\f.bin lands under appFile("drives/d/till"), and that directory has to
    // exist first.
    QDir().mkpath(QString::fromStdString(appFile("drives/d/till")));
    // ordered_json keeps the keys in this order when dumped; in the end script [file] becomes the
    // save path as sent and [code] becomes the result code.
    nlohmann::ordered_json cmd{{"cmd", "下载"},
                               {"事件_下载进度", "prog"},
                               {"事件_下载结束", "done(\"[file]\", [code])"},
                               {"下载地址", server.url(QStringLiteral("/f.bin")).toStdString()},
                               {"保存路径", "D:\\till\\f.bin"}};
    alert("cmd_body=" + cmd.dump());
    ASSERT_TRUE(waitJs(QStringLiteral("calls.length && calls[calls.length-1][0] == 'done'")));
    EXPECT_EQ(test::readFile(appFile("drives/d/till/f.bin")), content.toStdString());

    const QVariantList calls = eval(QStringLiteral("calls")).toList();
    ASSERT_GE(calls.size(), 3);
    // The first progress call passes -1 and the total of 300000.
    EXPECT_EQ(calls.first().toList(), (QVariantList{QStringLiteral("prog"), -1, 300000}));
    // The last progress call before done reports all 300000 bytes.
    EXPECT_EQ(calls[calls.size() - 2].toList(), (QVariantList{QStringLiteral("prog"), 300000}));
    // done gets the Windows-style path as the page sent it and code 1 for success.
    EXPECT_EQ(calls.last().toList(), (QVariantList{QStringLiteral("done"), QStringLiteral("D:\\till\\f.bin"), 1}));

    // A failing transfer ends with -1 and leaves the file alone; no progress function, no progress calls.
    eval(QStringLiteral("calls = []; true"));
    // An empty progress event name means the host makes no progress calls.
    cmd["事件_下载进度"] = "";
    cmd["下载地址"] = server.url(QStringLiteral("/missing")).toStdString();
    alert("cmd_body=" + cmd.dump());
    ASSERT_TRUE(waitJs(QStringLiteral("calls.length == 1")));
    // Waits for any late calls, so that the check of a single done call is meaningful.
    settle();
    EXPECT_EQ(eval(QStringLiteral("JSON.stringify(calls)")).toString(),
              QStringLiteral(R"([["done","D:\\till\\f.bin",-1]])"));
    // The file from the first download keeps its content after the failing transfer.
    EXPECT_EQ(test::readFile(appFile("drives/d/till/f.bin")), content.toStdString());
}

TEST_F(DownloadsE2eTest, BrowserDownloadIsSavedWhereTheUserPicksAndReported)
{
    QDir().mkpath(QString::fromStdString(appFile("picked")));
    // The blank in the name checks that such a path is saved as given.
    const QString target = QString::fromStdString(appFile("picked/saved report.xls"));
    QString suggested;
    // Stands in for the save dialog: it records the suggested path and returns the chosen target.
    downloads->askSavePath = [&](const QString& s) {
        suggested = s;
        return target;
    };
    const QString url = server.url(QStringLiteral("/attach?a=1"));
    click(url);
    // The page is asked nothing until the browser has turned the navigation into a download.
    ASSERT_TRUE(test::waitUntil([&] { return !suggested.isEmpty(); }, 30000));
    ASSERT_TRUE(test::waitUntil([&] { return QFileInfo(target).size() == content.size(); }, 30000));
    // Only the last report has end_time set, so this waits for the end of the transfer.
    ASSERT_TRUE(waitJs(QStringLiteral("calls.some(function(c){ return c[0] == 'zq' && c[1].end_time; })"), 30000));
    EXPECT_EQ(QFileInfo(suggested).fileName(), QStringLiteral("report.xls"));
    EXPECT_EQ(test::readFile(target.toStdString()), content.toStdString());

    const QVariantList calls = eval(QStringLiteral("calls")).toList();
    ASSERT_FALSE(calls.isEmpty());
    qint64 last = -1;
    QVariant id;
    for (const QVariant& c : calls) {
        const QVariantMap o = c.toList().value(1).toMap();
        ASSERT_EQ(c.toList().value(0).toString(), QStringLiteral("zq"));
        EXPECT_EQ(o.value("FullPath").toString(), target);
        EXPECT_EQ(o.value("Url").toString(), url);
        // ReceivedBytes never goes down from one report to the next.
        EXPECT_GE(o.value("ReceivedBytes").toLongLong(), last);
        last = o.value("ReceivedBytes").toLongLong();
        // The id of the first report must appear unchanged in every later report.
        if (!id.isValid()) id = o.value("id");
        EXPECT_EQ(o.value("id"), id);
    }
    const QVariantMap final = calls.last().toList().value(1).toMap();
    EXPECT_EQ(final.value("ReceivedBytes").toLongLong(), content.size());
    // end_time must parse in the form yyyy-MM-dd HH:mm:ss; the message shows the text when it does
    // not.
    EXPECT_TRUE(
        QDateTime::fromString(final.value("end_time").toString(), QStringLiteral("yyyy-MM-dd HH:mm:ss")).isValid())
        << final.value("end_time").toString().toStdString();
}

TEST_F(DownloadsE2eTest, CancelledSaveDialogDownloadsNothing)
{
    int asked = 0;
    // An empty path stands for a cancelled save dialog.
    downloads->askSavePath = [&](const QString&) {
        ++asked;
        return QString();
    };
    click(server.url(QStringLiteral("/attach")));
    ASSERT_TRUE(test::waitUntil([&] { return asked == 1; }, 30000));
    // A fixed 300 ms wait gives any late reports time to arrive before the count is checked.
    test::waitUntil([] { return false; }, 300);
    settle();
    EXPECT_EQ(eval(QStringLiteral("calls.length")).toInt(), 0);
}

} // namespace
