// The forwarder between real HTTP callers and a real upstream server on loopback.
#include "boxes/message_box.h"
#include "host/commands/forwarder.h"
#include "host/recording_page_fixture.h"
#include "platform/codepage.h"
#include "support/http_client.h"
#include "support/http_server.h"
#include "support/test_support.h"

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <gtest/gtest.h>

using namespace poshost;
using poshost::test::HttpAnswer;
using poshost::test::httpReply;
using poshost::test::RecordingServer;

namespace {

// Each test gets a recording page, a loopback upstream that answers every request with
// upstreamReply, and a forwarder already listening on a fresh port whose route posts to the
// upstream's /mst/api.php. Tests change the route through changeRoute while the forwarder keeps
// running, or rebuild it with remake and then call restart themselves.
class ForwarderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Set before the forwarder is built; the expected percent-encoded bytes in
        // ApiAddressGoesAsCodePageBytes and the page values of Chinese replies depend on this host
        // code page.
        platform::setHostCodePage(936);
        remake(settings());
        // RecordingServer binds in its constructor; without this check a failed bind would surface
        // later as failed posts and be misread as forwarder behaviour.
        ASSERT_TRUE(upstream.listening());
        port = test::freePort();
        ASSERT_TRUE(forwarder->restart(port));
    }

    host::ForwarderSettings settings() const
    {
        host::ForwarderSettings s;
        s.listenAddress = QHostAddress::LocalHost;
        // The api URL uses the upstream's own port, so every forwarded post reaches the recording
        // server unless a test changes the route.
        s.route.apiUrl = upstream.url(QStringLiteral("/mst/api.php")).toStdString();
        // The forwarder fills "[return]" with the page value of the upstream reply and "[val]"
        // with the body value, so each expected script below reads got('<reply>','<body>');.
        s.route.receiveScript = "got('[return]','[val]');";
        return s;
    }
    // A new forwarder in place of the current one (whose server goes with it).
    void remake(host::ForwarderSettings s)
    {
        // The old forwarder is destroyed before the new one is constructed, so two never exist at
        // once; callers then call restart to listen again.
        forwarder.reset();
        forwarder = std::make_unique<host::Forwarder>(page, nullptr, std::move(s));
    }
    // Changes the route of the current forwarder.
    template <typename Change>
    void changeRoute(Change change)
    {
        // The route is copied, changed and set back on the running forwarder, so its listening
        // port stays the same between cases.
        host::ForwardingRoute route = forwarder->route();
        change(route);
        forwarder->setRoute(std::move(route));
    }

    test::RecordingPage page;
    // Read by the upstream lambda at each request, so assigning it mid-test changes only later
    // replies.
    QByteArray upstreamReply = "ok";
    RecordingServer upstream{[this](const test::HttpRequest&) { return httpReply("200 OK", upstreamReply); }};
    // Declared after page and upstream, so it is destroyed before them and any post still under
    // way ends while both are alive.
    std::unique_ptr<host::Forwarder> forwarder;
    int port = 0;
};

TEST_F(ForwarderTest, MissingBodyIsAnsweredLocally)
{
    // The four targets cover no query, a query without body, and an empty body with and without
    // later fields; each must be answered by the forwarder itself.
    for (const QByteArray target : {"/", "/x?other=1", "/?body=", "/?body=&x=1"}) {
        SCOPED_TRACE(target.toStdString());
        const HttpAnswer a = test::httpGet(port, target);
        ASSERT_TRUE(a.complete);
        EXPECT_EQ(a.status, 200);
        EXPECT_TRUE(a.contentType.startsWith("text/html"));
        EXPECT_EQ(a.body, QByteArray("缺少body"));
    }
    // Checked after the loop, so none of the four targets may have produced a post or a receive
    // script.
    EXPECT_TRUE(upstream.requests.empty());
    EXPECT_TRUE(page.scripts.empty());
}

TEST_F(ForwarderTest, FieldsAreForwardedInOrderWithTheOperationType)
{
    struct Case {
        const char* name;
        std::string cmdType;
        QByteArray target;
        QByteArray posted;
    };
    // In the second case the caller's cmd_type comes first and is replaced in place by "pay", so
    // order is kept; in the third an empty type removes the caller's field whatever its case; in
    // the last the raw bytes in the target are posted as the same bytes percent-encoded.
    const std::vector<Case> cases = {
        {"type appended", "pay", "/any/path?body=b1&x=2", "body=b1&x=2&cmd_type=pay"},
        {"caller's type first", "pay", "/?cmd_type=evil&body=b1&x=2", "cmd_type=pay&body=b1&x=2"},
        {"no type drops the caller's", "", "/?body=b1&CMD_TYPE=evil&x=2", "body=b1&x=2"},
        {"name case kept, first body counts", "t", "/?Body=first&body=second", "Body=first&body=second&cmd_type=t"},
        {"query bytes as sent, not as UTF-8", "t", "/?body=\xD6\xD0&x=%D6%D0", "body=%D6%D0&x=%D6%D0&cmd_type=t"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared per case so the count of one below covers only this case's post.
        upstream.requests.clear();
        changeRoute([&](host::ForwardingRoute& r) { r.cmdType = c.cmdType; });
        const HttpAnswer a = test::httpGet(port, c.target);
        ASSERT_TRUE(a.complete);
        EXPECT_EQ(a.body, "ok");
        ASSERT_EQ(upstream.requests.size(), 1u);
        const test::HttpRequest& r = upstream.requests[0];
        EXPECT_EQ(r.method, "POST");
        EXPECT_EQ(r.target, "/mst/api.php");
        EXPECT_EQ(r.header("Content-Type"), "application/x-www-form-urlencoded");
        // Every post carries this fixed User-Agent, whatever the caller sent.
        EXPECT_EQ(r.header("User-Agent"), "Mozilla/3.0 (compatible; Indy Library)");
        EXPECT_EQ(r.body, c.posted);
    }
}

TEST_F(ForwarderTest, ApiAddressGoesAsCodePageBytes)
{
    // The expected target is the percent-encoding of this path's bytes in the host code page set
    // in SetUp, not of its UTF-8 bytes.
    changeRoute([&](host::ForwardingRoute& r) { r.apiUrl = upstream.hostText() + H("/接口/转发.php?名=值"); });
    const HttpAnswer a = test::httpGet(port, "/?body=b1");
    ASSERT_TRUE(a.complete);
    ASSERT_EQ(upstream.requests.size(), 1u);
    EXPECT_EQ(upstream.requests[0].target, "/%BD%D3%BF%DA/%D7%AA%B7%A2.php?%C3%FB=%D6%B5");
}

TEST_F(ForwarderTest, BodyWithBlankAndChineseReachesUpstreamAndPage)
{
    // Sent as a form POST by the caller: "a b中" in UTF-8.
    const HttpAnswer a = test::httpPostForm(port, "body=a+b%E4%B8%AD&n=1");
    ASSERT_TRUE(a.complete);
    ASSERT_EQ(upstream.requests.size(), 1u);
    // The forwarded body matches the caller's bytes because re-encoding the decoded value "a b中"
    // gives "a+b%E4%B8%AD" again.
    EXPECT_EQ(upstream.requests[0].body, "body=a+b%E4%B8%AD&n=1");
    ASSERT_EQ(page.scripts.size(), 1u);
    // The page gets the encoded body encoded once more for the page: "a+b%E4%B8%AD" becomes
    // "a%2Bb%25E4%25B8%25AD", with "+" as %2B and each "%" as %25.
    EXPECT_EQ(page.scripts[0], "got('ok','a%2Bb%25E4%25B8%25AD');");
}

TEST_F(ForwarderTest, ReplyReachesCallerUnchangedAndPageUrlEncoded)
{
    upstreamReply = R"({"code":1,"msg":"成功"})";
    const HttpAnswer a = test::httpGet(port, "/?body=x");
    ASSERT_TRUE(a.complete);
    EXPECT_EQ(a.body, upstreamReply);
    ASSERT_EQ(page.scripts.size(), 1u);
    // The JSON is percent-encoded for the page, with the Chinese text as its UTF-8 bytes after the
    // round trip through the code page.
    EXPECT_EQ(page.scripts[0], "got('%7B%22code%22%3A1%2C%22msg%22%3A%22%E6%88%90%E5%8A%9F%22%7D','x');");

    // A reply that is no UTF-8 goes to the caller as it is, and to the page as nothing.
    upstreamReply = "caf\xE9";
    const HttpAnswer b = test::httpGet(port, "/?body=y");
    EXPECT_EQ(b.body, upstreamReply);
    ASSERT_EQ(page.scripts.size(), 2u);
    // The script still runs with the body value; only "[return]" is empty.
    EXPECT_EQ(page.scripts[1], "got('','y');");
}

// In each failing case the caller still gets 200 with an empty body, so the error server's "oops"
// is never passed on, and the page is told with an empty reply.
TEST_F(ForwarderTest, FailedPostsAnswerEmptyAndStillTellThePage)
{
    struct Case {
        const char* name;
        std::string apiUrl;
    };
    // Declared outside the loop so the error server outlives every case that posts to it.
    RecordingServer failing([](const test::HttpRequest&) { return httpReply("500 Internal Server Error", "oops"); });
    const std::vector<Case> cases = {
        {"no address", ""},
        {"not HTTP", "ftp://127.0.0.1/x"},
        {"nobody listening", "http://127.0.0.1:" + std::to_string(test::freePort()) + "/"},
        {"error status", failing.url().toStdString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        page.scripts.clear();
        changeRoute([&](host::ForwardingRoute& r) { r.apiUrl = c.apiUrl; });
        const HttpAnswer a = test::httpGet(port, "/?body=q%20r");
        ASSERT_TRUE(a.complete);
        EXPECT_EQ(a.status, 200);
        EXPECT_EQ(a.body, "");
        ASSERT_EQ(page.scripts.size(), 1u);
        // "q%20r" decodes to "q r", is re-encoded for the post as "q+r", and reaches the page as
        // "q%2Br".
        EXPECT_EQ(page.scripts[0], "got('','q%2Br');");
    }
}

TEST_F(ForwarderTest, EmptyReceiveScriptStillForwards)
{
    // With no receive script the post and the caller's answer go on, but nothing runs on the page.
    changeRoute([](host::ForwardingRoute& r) { r.receiveScript.clear(); });
    const HttpAnswer a = test::httpGet(port, "/?body=1");
    EXPECT_EQ(a.body, "ok");
    EXPECT_EQ(upstream.requests.size(), 1u);
    EXPECT_TRUE(page.scripts.empty());
}

TEST_F(ForwarderTest, RestartMovesThePortAndBusyPortFails)
{
    const int second = test::freePort();
    ASSERT_TRUE(forwarder->restart(second));
    EXPECT_EQ(forwarder->port(), second);
    // Nothing listens on the old port any more, so the connection fails and the answer stays
    // incomplete.
    EXPECT_FALSE(test::httpGet(port, "/?body=1").complete);
    EXPECT_EQ(test::httpGet(second, "/?body=1").body, "ok");

    QTcpServer squatter;
    ASSERT_TRUE(squatter.listen(QHostAddress::LocalHost, quint16(test::freePort())));
    // The squatter holds the port, so restart fails, and the forwarder is left listening nowhere,
    // not on its previous port.
    EXPECT_FALSE(forwarder->restart(squatter.serverPort()));
    EXPECT_FALSE(forwarder->isListening());
    // 70000 lies beyond the 16-bit port range, so restart refuses it.
    EXPECT_FALSE(forwarder->restart(70000));
}

TEST_F(ForwarderTest, CallerThatLeavesBeforeTheReplyDoesNoHarm)
{
    // The delay outlasts the inner block, so the caller's socket is destroyed while its post is
    // still waiting for the reply.
    upstream.replyDelayMs = 400;
    {
        QTcpSocket caller;
        caller.connectToHost(QHostAddress::LocalHost, quint16(port));
        ASSERT_TRUE(test::waitUntil([&] { return caller.state() == QAbstractSocket::ConnectedState; }));
        caller.write("GET /?body=1 HTTP/1.1\r\nHost: x\r\n\r\n");
        // Waiting for the upstream request ensures the post is under way before the socket goes at
        // the closing brace.
        ASSERT_TRUE(test::waitUntil([&] { return upstream.requests.size() == 1; }));
    }
    // The caller's going aborts its post: the page is told as of a failed post, and the server goes on.
    ASSERT_TRUE(test::waitUntil([&] { return page.scripts.size() == 1; }));
    EXPECT_EQ(page.scripts[0], "got('','1');");
    // The upstream sees its connection closed, so the forwarder aborted the post instead of
    // waiting out the 400 ms delay.
    EXPECT_TRUE(test::waitUntil([&] { return upstream.closedConnections == 1; }));
    upstream.replyDelayMs = 0;
    EXPECT_EQ(test::httpGet(port, "/?body=2").body, "ok");

    // A post still under way when the forwarder goes ends quietly.
    upstream.replyDelayMs = 400;
    QTcpSocket caller;
    caller.connectToHost(QHostAddress::LocalHost, quint16(port));
    ASSERT_TRUE(test::waitUntil([&] { return caller.state() == QAbstractSocket::ConnectedState; }));
    caller.write("GET /?body=3 HTTP/1.1\r\nHost: x\r\n\r\n");
    // Three: the two earlier requests plus this one.
    ASSERT_TRUE(test::waitUntil([&] { return upstream.requests.size() == 3; }));
    forwarder.reset();
    // A predicate that never holds just runs the event loop for 600 ms, longer than the 400 ms
    // delay; the count stays at two, so no script runs for body 3.
    test::waitUntil([] { return false; }, 600);
    EXPECT_EQ(page.scripts.size(), 2u);
}

TEST_F(ForwarderTest, RequestsOnOneConnectionAreAnsweredInOrder)
{
    // The reply names the body; "slow" is answered late.
    RecordingServer echo(
        [](const test::HttpRequest& r) { return httpReply("200 OK", "re:" + r.body.split('&').value(0).mid(5)); });
    // Slow posts are delayed 700 ms, so the second reply reaches the forwarder first, yet it must
    // be written second.
    echo.delayFor = [](const test::HttpRequest& r) { return r.body.startsWith("body=slow") ? 700 : 0; };
    changeRoute([&](host::ForwardingRoute& r) { r.apiUrl = echo.url().toStdString(); });
    struct Case {
        const char* name;
        QByteArray requests; // sent in one write
        std::vector<bool> heads;
        std::vector<QByteArray> bodies;
    };
    // The last request asks to close, so the connection ends after its answer.
    const QByteArray last = " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
    // In the third case Content-Length 11 covers exactly "body=slow&x", so the next request starts
    // at "GET"; line ends are bare "\n".
    const std::vector<Case> cases = {
        {"slow then fast",
         "GET /?body=slow HTTP/1.1\r\nHost: x\r\n\r\nGET /?body=fast" + last,
         {false, false},
         {"re:slow", "re:fast"}},
        {"head then get", "HEAD /?body=h HTTP/1.1\r\nHost: x\r\n\r\nGET /?body=g" + last, {true, false}, {"", "re:g"}},
        {"HTTP/1.0 keep-alive, bare line ends",
         "POST / HTTP/1.0\nConnection: keep-alive\nContent-Type: "
         "application/x-www-form-urlencoded\nContent-Length: 11\n\nbody=slow&xGET /?body=fast" +
             last,
         {false, false},
         {"re:slow", "re:fast"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        echo.requests.clear();
        page.scripts.clear();
        const std::vector<HttpAnswer> answers = test::rawHttpAnswers(port, c.requests, c.heads);
        ASSERT_EQ(answers.size(), c.bodies.size());
        for (size_t i = 0; i < answers.size(); ++i) {
            ASSERT_TRUE(answers[i].complete) << i;
            EXPECT_EQ(answers[i].status, 200);
            EXPECT_EQ(answers[i].body, c.bodies[i]) << i;
        }
        // A HEAD is forwarded like a GET and its head tells the length a GET's body would have.
        EXPECT_EQ(echo.requests.size(), answers.size());
        EXPECT_EQ(page.scripts.size(), answers.size());
        if (c.heads[0]) {
            // The HEAD was posted like a GET, so its length is that of "re:h", four bytes, though
            // no body follows.
            EXPECT_EQ(answers[0].contentLength, 4);
        }
    }
}

TEST_F(ForwarderTest, VendorThatNeverAnswersHoldsUpOnlyItsCallers)
{
    RecordingServer hanging([](const test::HttpRequest& r) {
        // An empty reply makes RecordingServer keep the connection open without answering.
        return r.body.startsWith("body=hang") ? QByteArray() : httpReply("200 OK", "ok");
    });
    changeRoute([&](host::ForwardingRoute& r) { r.apiUrl = hanging.url().toStdString(); });
    std::vector<std::unique_ptr<QTcpSocket>> callers;
    for (int i = 0; i < 8; ++i) {
        auto caller = std::make_unique<QTcpSocket>();
        caller->connectToHost(QHostAddress::LocalHost, quint16(port));
        ASSERT_TRUE(test::waitUntil([&] { return caller->state() == QAbstractSocket::ConnectedState; }));
        caller->write("GET /?body=hang HTTP/1.1\r\nHost: x\r\n\r\n");
        callers.push_back(std::move(caller));
    }
    ASSERT_TRUE(test::waitUntil([&] { return hanging.requests.size() == 8; }));
    // With eight posts hanging, a ninth request is still forwarded and answered, and only it has
    // produced a script.
    EXPECT_EQ(test::httpGet(port, "/?body=go").body, "ok");
    EXPECT_EQ(page.scripts.size(), 1u);

    // Callers that give up take their posts with them.
    callers.clear();
    // Nine closed connections: the answered "go" post's plus the eight hanging ones the forwarder
    // aborted.
    EXPECT_TRUE(test::waitUntil([&] { return hanging.closedConnections == 9; }));
    EXPECT_TRUE(test::waitUntil([&] { return page.scripts.size() == 9; }));
    EXPECT_EQ(page.scripts.back(), "got('','hang');");
}

TEST_F(ForwarderTest, OversizedRequestsAreRefused)
{
    host::ForwarderSettings limited = settings();
    limited.requestLimit = 1000;
    remake(limited);
    // remake destroyed the old forwarder, so the same port is free to listen on again.
    ASSERT_TRUE(forwarder->restart(port));
    const QByteArray postHead = "POST / HTTP/1.1\r\nHost: x\r\nContent-Type: application/x-www-form-urlencoded\r\n";
    // "body=" plus 995 bytes is exactly the limit of 1000; tooLong is one byte over.
    const QByteArray fits = "body=" + QByteArray(995, 'a');
    const QByteArray tooLong = fits + "b";
    // The chunk size 3e8 is hexadecimal for 1000, one chunk holding exactly the limit.
    const QByteArray chunked = postHead + "Transfer-Encoding: chunked\r\n\r\n3e8\r\n" + fits + "\r\n";
    struct Case {
        const char* name;
        QByteArray request;
        int status;
    };
    // A Content-Length above the limit is refused from the head alone, even with no body sent or
    // only 100-continue asked; an extra one-byte chunk crosses the limit; a 1000-byte target makes
    // the head too large.
    const std::vector<Case> cases = {
        {"body at the limit", postHead + "Content-Length: 1000\r\n\r\n" + fits, 200},
        {"body over the limit", postHead + "Content-Length: 1001\r\n\r\n" + tooLong, 413},
        {"length over the limit, body not sent", postHead + "Content-Length: 99999999999\r\n\r\n", 413},
        {"asks before sending the body", postHead + "Expect: 100-continue\r\nContent-Length: 1001\r\n\r\n", 413},
        {"chunks at the limit", chunked + "0\r\n\r\n", 200},
        {"chunks over the limit", chunked + "1\r\nc\r\n0\r\n\r\n", 413},
        {"request line over the limit", "GET /?body=" + QByteArray(1000, 'q') + " HTTP/1.1\r\nHost: x\r\n\r\n", 431},
        {"no request", "hello\r\n\r\n", 400},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        upstream.requests.clear();
        const HttpAnswer a = test::rawHttp(port, c.request);
        ASSERT_TRUE(a.complete);
        EXPECT_EQ(a.status, c.status);
        EXPECT_EQ(upstream.requests.size(), c.status == 200 ? 1u : 0u);
        if (c.status == 200) {
            EXPECT_EQ(upstream.requests[0].body, fits);
        }
    }
}

TEST_F(ForwarderTest, ConnectionsWithoutARequestAreClosedAfterTheIdleLimit)
{
    host::ForwarderSettings idle = settings();
    idle.idleLimitMs = 300;
    idle.route.cmdType = "t";
    remake(idle);
    ASSERT_TRUE(forwarder->restart(port));
    // The 900 ms delay exceeds the 300 ms idle limit, yet the last case must still get "ok", so
    // waiting for the vendor does not count as idle.
    upstream.replyDelayMs = 900; // a slow vendor is waited for, however long
    struct Case {
        const char* name;
        QByteArray sent;
        QByteArray answered;
    };
    const std::vector<Case> cases = {
        {"nothing sent", "", ""},
        {"half a request", "GET /?body=1 HTTP/1.1\r\nHost:", ""},
        {"kept alive after an answer", "GET /?body=1 HTTP/1.1\r\nHost: x\r\n\r\n", "ok"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTcpSocket caller;
        caller.connectToHost(QHostAddress::LocalHost, quint16(port));
        ASSERT_TRUE(test::waitUntil([&] { return caller.state() == QAbstractSocket::ConnectedState; }));
        caller.write(c.sent);
        QByteArray received;
        // Everything is collected until the forwarder closes the connection; the wait fails if it
        // never does.
        EXPECT_TRUE(test::waitUntil([&] {
            received += caller.readAll();
            return caller.state() == QAbstractSocket::UnconnectedState;
        }));
        received += caller.readAll();
        // The kept-alive request lacks "Connection: close", so only the idle limit can end the
        // connection after its answer; the other cases are closed without any reply bytes at all.
        EXPECT_EQ(received.endsWith("\r\n\r\n" + c.answered), !c.answered.isEmpty()) << received.toStdString();
        EXPECT_EQ(received.isEmpty(), c.answered.isEmpty());
    }
}

} // namespace
