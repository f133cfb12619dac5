// The download window against a small HTTP server on loopback: success, error status, redirect,
// a connection cut mid-body and a stalled transfer. Failures keep the older file as it was.
#include "print/template_download.h"

#include "boxes/message_box.h"
#include "support/http_server.h"
#include "support/message_boxes.h"
#include "support/test_support.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QProgressBar>
#include <QTimer>

#include <gtest/gtest.h>
#include <unistd.h>

using namespace poshost;
using namespace poshost::print;
using poshost::test::httpReply;
using poshost::test::RecordingServer;

namespace {

TEST(TemplateDownload, SuccessReplacesTheWholeFile)
{
    test::TempDir dir;
    const std::string target = dir.file("小票.rmf");
    // The older file is longer than the new body, so any leftover tail would show in the
    // read-back.
    test::writeFile(target, std::string(5000, 'o')); // older and longer
    const QByteArray body = "new template body";
    RecordingServer server(httpReply("200 OK", body));
    TemplateDownloadWindow window;
    window.show();
    test::MessageBoxes rec;
    // Runs from a shown window and hides it at the end; success shows no box.
    window.begin_downFile(server.url("/t.rmf"), QString::fromStdString(target));
    EXPECT_EQ(test::readFile(target), body.toStdString());
    EXPECT_TRUE(rec.calls.empty());
    EXPECT_FALSE(window.isVisible());
    // The request line and headers the download sends are pinned exactly.
    EXPECT_TRUE(server.requests.at(0).raw.startsWith("GET /t.rmf HTTP/1.1\r\n"));
    EXPECT_TRUE(server.requests.at(0).raw.contains("User-Agent: Mozilla/3.0 (compatible; Indy Library)\r\n"));
    EXPECT_TRUE(server.requests.at(0).raw.contains("Accept: text/html, */*\r\n"));
    EXPECT_EQ(window.windowTitle(), QStringLiteral("模版升级"));
}

TEST(TemplateDownload, ALinkedTemplateIsReplacedWhereTheLinkPoints)
{
    test::TempDir dir;
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(dir.file("shared"))));
    test::writeFile(dir.file("shared/t.rmf"), "old");
    // t.rmf is a relative link into shared/; the new bytes must land in the target, and the link
    // must stay a link.
    ASSERT_EQ(::symlink("shared/t.rmf", dir.file("t.rmf").c_str()), 0);
    RecordingServer server(httpReply("200 OK", "new"));
    TemplateDownloadWindow window;
    EXPECT_TRUE(window.downFile(server.url("/t.rmf"), QString::fromStdString(dir.file("t.rmf"))));
    EXPECT_EQ(test::readFile(dir.file("shared/t.rmf")), "new");
    EXPECT_TRUE(QFileInfo(QString::fromStdString(dir.file("t.rmf"))).isSymLink());
}

TEST(TemplateDownload, TheAddressGoesOutInTheCodePage)
{
    // The server sees the code-page bytes of the name, escaped, and the blank as %20.
    test::TempDir dir;
    RecordingServer server(httpReply("200 OK", "tpl"));
    TemplateDownloadWindow window;
    test::MessageBoxes rec;
    EXPECT_TRUE(
        window.downFile(server.url("/tpl/") + QStringLiteral("模板 x.rmf"), QString::fromStdString(dir.file("t.rmf"))));
    ASSERT_EQ(server.requests.size(), 1u);
    EXPECT_TRUE(server.requests.at(0).raw.startsWith("GET /tpl/%C4%A3%B0%E5%20x.rmf HTTP/1.1\r\n"))
        << server.requests.at(0).raw.toStdString();
}

TEST(TemplateDownload, FailuresKeepTheOlderFile)
{
    // Each reply is a failure: 4xx and 5xx status, a redirect that is not followed, a body shorter
    // than Content-Length, and a reply that is not HTTP.
    struct Case {
        const char* name;
        QByteArray reply;
    } cases[] = {
        {"error status", httpReply("404 Not Found", "missing")},
        {"server error", httpReply("500 Internal Server Error", "oops")},
        {"redirect", httpReply("302 Found", "", "Location: /other.rmf\r\n")},
        {"cut connection", "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\nConnection: close\r\n\r\nonly ten b"},
        {"not http", "garbage\r\n\r\n"},
    };
    for (const Case& c : cases) {
        test::TempDir dir;
        const std::string target = dir.file("t.rmf");
        test::writeFile(target, "old template");
        RecordingServer server(c.reply);
        TemplateDownloadWindow window;
        window.show();
        test::MessageBoxes rec;
        window.begin_downFile(server.url("/t.rmf"), QString::fromStdString(target));
        EXPECT_EQ(test::readFile(target), "old template") << c.name;
        // Every failure shows one information box, puts the same text on the label and hides the
        // window.
        ASSERT_EQ(rec.calls.size(), 1u) << c.name;
        EXPECT_EQ(rec.calls[0].text, QStringLiteral("下载失败,请检查网络是否异常！"));
        EXPECT_EQ(rec.calls[0].caption, QStringLiteral("系统提示"));
        EXPECT_EQ(rec.calls[0].icon, boxes::BoxIcon::Information);
        EXPECT_EQ(window.label()->text(), QStringLiteral("下载失败,请检查网络是否异常！"));
        EXPECT_FALSE(window.isVisible());
        // No temporary file is left beside the target.
        EXPECT_EQ(QDir(QString::fromStdString(dir.path())).entryList(QDir::Files).size(), 1) << c.name;
    }
}

TEST(TemplateDownload, MissingFileStaysMissingOnFailure)
{
    test::TempDir dir;
    const std::string target = dir.file("t.rmf");
    // The connection is refused, so the target must not be created.
    const int port = test::freePort(); // nobody listens there
    TemplateDownloadWindow window;
    EXPECT_FALSE(
        window.downFile(QStringLiteral("http://127.0.0.1:%1/t.rmf").arg(port), QString::fromStdString(target)));
    EXPECT_FALSE(QFile::exists(QString::fromStdString(target)));
    // An empty or malformed address fails the same way, also without creating the file.
    EXPECT_FALSE(window.downFile(QString(), QString::fromStdString(target)));
    EXPECT_FALSE(window.downFile(QStringLiteral("not an address"), QString::fromStdString(target)));
    EXPECT_FALSE(QFile::exists(QString::fromStdString(target)));
}

TEST(TemplateDownload, UnwritableTargetFails)
{
    RecordingServer server(httpReply("200 OK", "body"));
    test::TempDir dir;
    TemplateDownloadWindow window;
    // Missing parent folders are not created, so the download reports failure.
    EXPECT_FALSE(window.downFile(server.url("/t.rmf"), QString::fromStdString(dir.file("no/such/dir/t.rmf"))));
}

TEST(TemplateDownload, StalledTransferFails)
{
    test::TempDir dir;
    const std::string target = dir.file("t.rmf");
    test::writeFile(target, "old");
    // Headers promise 100 bytes but only five arrive and the connection stays open, so only the
    // stall timer can end the transfer.
    RecordingServer server("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nstart");
    server.closeAfterReply = false;
    TemplateDownloadWindow window;
    window.setStallTimeoutMs(300);
    QElapsedTimer timer;
    timer.start();
    EXPECT_FALSE(window.downFile(server.url("/t.rmf"), QString::fromStdString(target)));
    // A 300 ms stall limit against a 5 s bound leaves room for scheduling delays.
    EXPECT_LT(timer.elapsed(), 5000);
    EXPECT_EQ(test::readFile(target), "old");
}

TEST(TemplateDownload, ProgressFollowsTheBody)
{
    test::TempDir dir;
    const QByteArray body(200000, 'x');
    RecordingServer server(httpReply("200 OK", body));
    TemplateDownloadWindow window;
    window.show();
    EXPECT_TRUE(window.downFile(server.url("/t.rmf"), QString::fromStdString(dir.file("t.rmf"))));
    // The bar's maximum is taken from the body length and ends at it.
    EXPECT_EQ(window.progressBar()->maximum(), body.size());
    EXPECT_EQ(window.progressBar()->value(), body.size());
}

} // namespace
