// The "下载" command against real HTTP servers on loopback, and the browser download report text.
#include "host/commands/downloads.h"
#include "host/json_command.h"
#include "host/recording_page_fixture.h"
#include "platform/codepage.h"
#include "platform/folders.h"
#include "support/http_client.h"
#include "support/http_server.h"
#include "support/test_support.h"

#include <QDir>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace poshost;
using poshost::test::httpReply;
using poshost::test::RecordingServer;

namespace {

// Each test gets its own temporary app folder and recording page, with code page 936 set, and a
// new Downloads object, so downloadProgressFn and anything else it keeps starts anew per test.
class DownloadTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        platform::setHostCodePage(936);
        platform::setAppFolder(app.path());
        // Built only after setAppFolder, so the Downloads object is created with the test's folder
        // already in place.
        downloads = std::make_unique<host::Downloads>(page, nullptr, nullptr);
    }

    // Runs "下载" with the given keys (UTF-8 JSON); returns false when the command ended early.
    bool run(const nlohmann::ordered_json& keys)
    {
        // "cmd" is written over whatever `keys` holds, so the command always runs as "下载".
        nlohmann::ordered_json object = keys;
        object["cmd"] = "下载";
        host::JsonCommand cmd(object);
        try {
            downloads->downloadCommand(cmd);
        } catch (const host::JsonCommand::EndCommand&) {
            // EndCommand is how the command stops at a key read that fails;
            // NonStringKeyEndsTheCommandAtThatRead relies on this false.
            return false;
        }
        return true;
    }

    test::TempDir app;
    test::RecordingPage page;
    std::unique_ptr<host::Downloads> downloads;
};

TEST_F(DownloadTest, SuccessReportsProgressThenFileAndCode)
{
    const QByteArray content(100000, 'z');
    RecordingServer server([&](const test::HttpRequest&) { return httpReply("200 OK", content); });
    // A Windows path: its drive maps to a folder of the app, and the page gets it back escaped.
    QDir().mkpath(QString::fromStdString(app.file("drives/c/pos")));
    ASSERT_TRUE(run({{"事件_下载进度", "prog"},
                     {"事件_下载结束", "done(\"[file]\",[code]);[code]"},
                     {"下载地址", server.url(QStringLiteral("/f.bin")).toStdString()},
                     {"保存路径", "C:\\pos\\f.bin"}}));
    EXPECT_EQ(test::readFile(app.file("drives/c/pos/f.bin")), content.toStdString());

    // The first script announces with -1 and the total length, the one before last reports the
    // full 100000 bytes, and the end script gets the Windows path escaped for a JS string and
    // [code] as 1 in both places.
    ASSERT_GE(page.scripts.size(), 3u);
    EXPECT_EQ(page.scripts.front(), "prog(-1,100000);");
    EXPECT_EQ(page.scripts[page.scripts.size() - 2], "prog(100000);");
    EXPECT_EQ(page.scripts.back(), R"(done("C:\\pos\\f.bin",1);1)");
    // Starting at -1 lets the first count pass; every count between the announce and the final
    // report must be a "prog(" call that does not go down.
    long long last = -1;
    for (size_t i = 1; i + 1 < page.scripts.size(); ++i) {
        const std::string& s = page.scripts[i];
        ASSERT_EQ(s.rfind("prog(", 0), 0u) << s;
        const long long n = std::stoll(s.substr(5));
        EXPECT_GE(n, last);
        last = n;
    }
    ASSERT_EQ(server.requests.size(), 1u);
    const test::HttpRequest& r = server.requests[0];
    EXPECT_EQ(r.method, "GET");
    // The request must carry exactly these two headers.
    EXPECT_EQ(r.header("User-Agent"), "Mozilla/3.0 (compatible; Indy Library)");
    EXPECT_EQ(r.header("Accept"), "text/html, */*");
}

TEST_F(DownloadTest, AddressGoesAsCodePageBytes)
{
    RecordingServer server([](const test::HttpRequest&) { return httpReply("200 OK", "pic"); });
    ASSERT_TRUE(run({{"下载地址", server.hostText() + "/files/商品 1.jpg?名=值"}, {"保存路径", app.file("p.jpg")}}));
    EXPECT_EQ(test::readFile(app.file("p.jpg")), "pic");
    ASSERT_EQ(server.requests.size(), 1u);
    // Path and query go as code-page bytes, percent-encoded: the space becomes %20 and 名=值 becomes
    // %C3%FB=%D6%B5.
    EXPECT_EQ(server.requests[0].target, "/files/%C9%CC%C6%B7%201.jpg?%C3%FB=%D6%B5");
}

TEST_F(DownloadTest, FailuresRunTheEndScriptWithMinusOneAndKeepTheFile)
{
    RecordingServer notFound([](const test::HttpRequest&) { return httpReply("404 Not Found", "missing"); });
    RecordingServer moved([](const test::HttpRequest&) {
        return httpReply("302 Found", "", "Location: http://127.0.0.1:1/elsewhere\r\n");
    });
    RecordingServer fine([](const test::HttpRequest&) { return httpReply("200 OK", "data"); });
    struct Case {
        const char* name;
        std::string url;
        std::string path;
    };
    // One file, rewritten to "before" for every case, checks that no failure touches an existing
    // target.
    const std::string target = app.file("keep.txt");
    // Each case ends with [code] as -1 and [file] as the path exactly as given, NUL included; the
    // redirect is not followed.
    const std::vector<Case> cases = {
        {"error status", notFound.url().toStdString(), target},
        {"redirect not followed", moved.url().toStdString(), target},
        {"nobody listening", "http://127.0.0.1:" + std::to_string(test::freePort()) + "/x", target},
        {"not an address", "no address", target},
        {"not HTTP", "file:///etc/hostname", target},
        {"folder missing", fine.url().toStdString(), app.file("no/such/folder/x.txt")},
        {"name holding a NUL", fine.url().toStdString(), target + std::string("\0.jpg", 5)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::writeFile(target, "before");
        page.scripts.clear();
        ASSERT_TRUE(run({{"事件_下载结束", "end([code],'[file]')"}, {"下载地址", c.url}, {"保存路径", c.path}}));
        ASSERT_FALSE(page.scripts.empty());
        EXPECT_EQ(page.scripts.back(), "end(-1,'" + c.path + "')");
        EXPECT_EQ(test::readFile(target), "before");
    }
    // No file named keep.txt.tmp* may be left in the app folder once every failure has run.
    EXPECT_EQ(QDir(QString::fromStdString(app.path())).entryList({"keep.txt.tmp*"}, QDir::Files).size(), 0);
}

TEST_F(DownloadTest, ProgressFunctionIsReplacedByEveryDownload)
{
    RecordingServer server([](const test::HttpRequest&) { return httpReply("200 OK", "abc"); });
    const std::string url = server.url().toStdString();
    ASSERT_TRUE(run({{"事件_下载进度", "p"}, {"下载地址", url}, {"保存路径", app.file("a")}}));
    // A 3-byte body gives the announce "p(-1,3);" and one report "p(3);".
    EXPECT_EQ(page.scripts, (std::vector<std::string>{"p(-1,3);", "p(3);"}));
    page.scripts.clear();
    // Without a progress function no progress calls are made, and an empty end script runs nothing.
    ASSERT_TRUE(run({{"下载地址", url}, {"保存路径", app.file("b")}}));
    EXPECT_TRUE(page.scripts.empty());
    EXPECT_EQ(test::readFile(app.file("b")), "abc");
}

TEST_F(DownloadTest, UnknownLengthAnnouncesZero)
{
    // No Content-Length and Connection: close, so the body ends when the server closes; the
    // announce then gives 0 and the last report 9, the length of "no length".
    RecordingServer server(
        [](const test::HttpRequest&) { return QByteArray("HTTP/1.0 200 OK\r\nConnection: close\r\n\r\nno length"); });
    ASSERT_TRUE(run({{"事件_下载进度", "p"}, {"下载地址", server.url().toStdString()}, {"保存路径", app.file("u")}}));
    ASSERT_FALSE(page.scripts.empty());
    EXPECT_EQ(page.scripts.front(), "p(-1,0);");
    EXPECT_EQ(page.scripts.back(), "p(9);");
    EXPECT_EQ(test::readFile(app.file("u")), "no length");
}

TEST_F(DownloadTest, CookiesAreKeptBetweenDownloads)
{
    // /login sets a cookie and every other path answers with the Cookie header it received, so
    // file "2" holds what the second download sent.
    RecordingServer server([](const test::HttpRequest& r) {
        if (r.target == "/login") return httpReply("200 OK", "in", "Set-Cookie: sid=42; Path=/\r\n");
        return httpReply("200 OK", r.header("Cookie"));
    });
    ASSERT_TRUE(run({{"下载地址", server.url(QStringLiteral("/login")).toStdString()}, {"保存路径", app.file("1")}}));
    ASSERT_TRUE(run({{"下载地址", server.url(QStringLiteral("/data")).toStdString()}, {"保存路径", app.file("2")}}));
    EXPECT_EQ(test::readFile(app.file("2")), "sid=42");
}

TEST_F(DownloadTest, NonStringKeyEndsTheCommandAtThatRead)
{
    RecordingServer server([](const test::HttpRequest&) { return httpReply("200 OK", "x"); });
    // The end script is the number 5: the progress function read before it is already stored, but
    // no request is made and no script runs.
    EXPECT_FALSE(run({{"事件_下载进度", "kept"},
                      {"事件_下载结束", 5},
                      {"下载地址", server.url().toStdString()},
                      {"保存路径", app.file("n")}}));
    EXPECT_EQ(downloads->downloadProgressFn, "kept");
    EXPECT_TRUE(server.requests.empty());
    EXPECT_TRUE(page.scripts.empty());
}

TEST(BrowserDownloadReport, ObjectTextWithSlashes)
{
    platform::setHostCodePage(936);
    // 5000000000 needs more than 32 bits and 4294967295 is the largest unsigned 32-bit id; both
    // appear in full, backslashes in path and address become "/", and the result is host code-page
    // bytes.
    EXPECT_EQ(host::zqDownCall(QStringLiteral("2023-06-05 14:03:09"), 5000000000LL, 4294967295u,
                               QStringLiteral("C:\\Users\\x\\Downloads\\报表.xls"),
                               QStringLiteral("http://h/a\\b?q=1")),
              platform::utf8ToHost("zq_down({end_time:\"2023-06-05 14:03:09\",ReceivedBytes:5000000000,id:4294967295,"
                                   "FullPath:\"C:/Users/x/Downloads/报表.xls\",Url:\"http://h/a/b?q=1\"});"));
    // Nothing is escaped: a double quote passes as it is.
    EXPECT_EQ(host::zqDownCall({}, 0, 1, QStringLiteral("/t/a\"b"), QStringLiteral("u")),
              "zq_down({end_time:\"\",ReceivedBytes:0,id:1,FullPath:\"/t/a\"b\",Url:\"u\"});");
}

} // namespace
