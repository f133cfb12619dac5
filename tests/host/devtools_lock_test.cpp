// The token check: reading "code" from the reply, and the GET that fetches it.
#include "host/commands/devtools_lock.h"
#include "host/window_parts_fixture.h"
#include "platform/codepage.h"
#include "support/http_client.h"
#include "support/http_server.h"
#include "platform/ini_file.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

using namespace poshost;
using poshost::test::httpReply;
using poshost::test::RecordingServer;

// The cases show that the reply is searched for "code=1\r\n" as a substring. "errcode=1\r\n"
// contains it, so that reply is accepted although a later line says code=0. A bare LF, a missing
// line end, a blank after "=" or "11" are rejected.
TEST(TokenCheck, ReplyValue)
{
    struct Case {
        std::string body;
        bool accepted;
    };
    const std::vector<Case> cases = {
        {"code=1\r\n", true},
        {"code=1", false}, // no line end
        {"code=0\r\n", false},
        {"code=1\n", false},
        {"code=11\r\n", false},
        {"errcode=1\r\ncode=0\r\n", true}, // the first "code=" is inside the longer name
        {"msg=中文\r\ncode=1\r\nx=2\r\n", true},
        {"", false},
        {"<html>code= 1\r\n", false},
    };
    for (const Case& c : cases) EXPECT_EQ(host::tokenReplyAccepted(c.body), c.accepted) << c.body;
}

// The handlers answer by path prefix, so "/missing" and any other path get the 404, whose body is
// still returned.
TEST(TokenCheck, GetReadsTheWholeBodyWhateverTheStatus)
{
    const QByteArray big = QByteArray(200000, 'a') + "\r\ncode=1\r\n";
    RecordingServer server([&](const test::HttpRequest& r) {
        if (r.target.startsWith("/big")) return httpReply("200 OK", big);
        // The body is 16 bytes with a NUL at offset 8, and the text returned stops at that NUL.
        if (r.target.startsWith("/nul")) return httpReply("200 OK", QByteArray("code=1\r\n\0code=0", 16));
        if (r.target.startsWith("/moved")) return httpReply("302 Found", "", "Location: /big\r\n");
        // Bodies in chunks, and a body that runs to the end of the connection.
        if (r.target.startsWith("/chunked"))
            return QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                              "5;x=y\r\nmsg=\n\r\na\r\ncode=1\r\nxx\r\n0\r\n\r\n");
        if (r.target.startsWith("/unsized")) return QByteArray("HTTP/1.0 200 OK\r\n\r\ncode=1\r\n");
        return httpReply("404 Not Found", "code=1\r\n");
    });
    EXPECT_EQ(host::httpGetText(server.url(QStringLiteral("/big"))), big.toStdString());
    EXPECT_EQ(host::httpGetText(server.url(QStringLiteral("/nul"))), "code=1\r\n");
    EXPECT_EQ(host::httpGetText(server.url(QStringLiteral("/missing"))), "code=1\r\n");
    EXPECT_EQ(host::httpGetText(server.url(QStringLiteral("/moved"))), big.toStdString());
    EXPECT_EQ(host::httpGetText(server.url(QStringLiteral("/chunked"))), "msg=\ncode=1\r\nxx");
    EXPECT_EQ(host::httpGetText(server.url(QStringLiteral("/unsized"))), "code=1\r\n");
    // A refused connection and an empty URL both give "", and neither reaches the server.
    EXPECT_EQ(host::httpGetText(QStringLiteral("http://127.0.0.1:%1/").arg(test::freePort())), "");
    EXPECT_EQ(host::httpGetText(QString()), "");

    // Sent without an agent name: no User-Agent header at all, also after the redirect.
    ASSERT_EQ(server.requests.size(), 7u);
    for (const test::HttpRequest& r : server.requests) {
        for (const auto& h : r.headers)
            EXPECT_NE(h.first.toLower(), "user-agent") << r.target.toStdString() << ": " << h.second.toStdString();
    }
}

TEST(TokenCheck, AServiceThatStallsOrAnswersTooMuchIsNotWaitedFor)
{
    // Replies around the size cap, which counts the head too; in one piece and in chunks.
    const QByteArray answer = "code=1\r\n";
    // fits is the cap minus 1024 bytes plus 10, leaving room for the head. over exceeds the cap by
    // its body alone. The result is then "" and not a truncated body.
    const QByteArray fits = QByteArray(host::kTokenReplyMaxBytes - 1024, 'a') + "\r\n" + answer;
    const QByteArray over = QByteArray(host::kTokenReplyMaxBytes, 'a') + "\r\n" + answer;
    QByteArray chunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
    // The chunks are 64 × 0x20000 bytes, followed by the answer.
    for (int i = 0; i < 64; ++i) chunked += "20000\r\n" + QByteArray(0x20000, 'a') + "\r\n";
    chunked += "8\r\n" + answer + "\r\n0\r\n\r\n";
    RecordingServer server([&](const test::HttpRequest& r) {
        if (r.target.startsWith("/fits")) return httpReply("200 OK", fits);
        if (r.target.startsWith("/over")) return httpReply("200 OK", over);
        if (r.target.startsWith("/chunked")) return chunked;
        if (r.target.startsWith("/half")) return QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 99\r\n\r\ncode=1\r\n");
        return QByteArray(); // silent
    });
    // The connection stays open after each reply, so /silent and /half only end when the 300 ms
    // limit passes.
    server.closeAfterReply = false;
    const struct {
        const char* path;
        std::string body;
    } cases[] = {
        {"/fits", fits.toStdString()},
        {"/over", ""},
        {"/chunked", ""}, // 8 MiB
        {"/silent", ""},
        {"/half", ""}, // the head came, the rest of the body never does
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(host::httpGetText(server.url(QString::fromLatin1(c.path)), 300), c.body);
    }
}

TEST(DevtoolsLockFamily, AnAcceptedTokenOpensTheToolsAndAWindowGoneMeanwhileIsLeftAlone)
{
    QByteArray answer = "code=1\r\n";
    RecordingServer service([&](const test::HttpRequest&) { return httpReply("200 OK", answer); });
    test::TempDir dir;
    platform::IniFile pos(dir.file("pos.ini"));
    // The service address comes from section 服务地址, key 令牌校验. The request target below shows the
    // path and token appended to it.
    pos.writeString(H("服务地址"), H("令牌校验"), service.url(QString()).toStdString());
    test::RecordingWindowParts parts;

    host::DevtoolsLock lock(parts.window, parts, &pos);
    lock.askToken = [] { return std::optional<QString>(QStringLiteral("t1")); };
    lock.execute();
    EXPECT_EQ(parts.devToolsShown, 1);
    ASSERT_EQ(service.requests.size(), 1u);
    EXPECT_EQ(service.requests[0].target, "/token_check.php?token=t1");

    // The window goes while the token is asked for: nothing is checked, nothing opened.
    auto* window = new QWidget;
    host::DevtoolsLock gone(*window, parts, &pos);
    // The window is deleted while the token is asked for. execute must then neither send the check
    // nor show the tools, which the unchanged counts confirm.
    gone.askToken = [&window] {
        delete window;
        return std::optional<QString>(QStringLiteral("t2"));
    };
    gone.execute();
    EXPECT_EQ(parts.devToolsShown, 1);
    EXPECT_EQ(service.requests.size(), 1u);
}
