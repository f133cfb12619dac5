// Report pictures loaded over HTTP: the address's extension decides the image kind, data after a line
// break is POSTed, failures leave the picture empty; through the engine one request per placement.
#include "print/http_picture.h"

#include "platform/codepage.h"
#include "print/print_form.h"
#include "report/variables.h"
#include "support/http_server.h"
#include "template_market_server_fixture.h"

#include <QBuffer>
#include <QImage>

#include <gtest/gtest.h>

using namespace poshost;
using namespace poshost::print;
using poshost::test::httpReply;
using poshost::test::HttpRequest;
using poshost::test::RecordingServer;

namespace {

// Encodes an 8x6 solid picture in the given format, so a decoded result can be told apart by size
// from the 4x4 picture the tests start with.
QByteArray imageBytes(const char* format, QColor color = Qt::red)
{
    QImage img(8, 6, QImage::Format_RGB32);
    img.fill(color);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    img.save(&buffer, format);
    return bytes;
}

// Serves the bytes of the format named by the path's "kind" query-less name: /jpeg/..., /bmp/..., /png/...
QByteArray servePictures(const HttpRequest& r)
{
    const QByteArray path = r.path();
    // Each route isolates one failure: a redirect to a valid JPEG, a real JPEG under an error
    // status, and plain text for unmatched paths. This lets a status or redirect check be told
    // from a decode failure.
    if (path.startsWith("/redirect"))
        return httpReply("302 Found", "", "Content-Type: text/html\r\nLocation: /jpeg/a.jpg\r\n");
    if (path.startsWith("/missing"))
        return httpReply("404 Not Found", imageBytes("JPEG"), "Content-Type: image/jpeg\r\n");
    if (path.startsWith("/jpeg/")) return httpReply("200 OK", imageBytes("JPEG"), "Content-Type: image/jpeg\r\n");
    if (path.startsWith("/bmp/")) return httpReply("200 OK", imageBytes("BMP"), "Content-Type: image/bmp\r\n");
    if (path.startsWith("/png/")) return httpReply("200 OK", imageBytes("PNG"), "Content-Type: image/png\r\n");
    return httpReply("200 OK", "not a picture", "Content-Type: text/plain\r\n");
}

} // namespace

// The expected values trace the rule: text from the last dot on, upper-cased. A dot in the host
// gives ".EXAMPLE/PIC", a query stays attached, and with no dot the whole text comes back. The
// last two cases show a 999-character cap: "a." plus 1200 x's gives "." and 998 X's.
TEST(UpperUrlExt, FromTheLastDotInUpperCase)
{
    const struct {
        std::string in, out;
    } cases[] = {
        {"http://h/a.jpg", ".JPG"},
        {"http://h/a.b.JpEg", ".JPEG"},
        {"http://h/p.jpg?v=1", ".JPG?V=1"},
        {"http://host.example/pic", ".EXAMPLE/PIC"},
        {"nodot", "NODOT"},
        {"", ""},
        {H("图.bmp"), ".BMP"},
        {"a." + std::string(1200, 'x'), "." + std::string(998, 'X')},
        {std::string(1200, 'y'), std::string(999, 'Y')},
    };
    for (const auto& c : cases) EXPECT_EQ(UpperUrlExt(c.in), c.out) << c.in;
}

// Only .jpg, .jpeg and .bmp endings, in any letter case, yield a picture, and only when the served
// bytes decode as that kind. PNG bytes arrive but are never turned into a picture.
TEST(HttpPicture, TheAddressDecidesTheImageKind)
{
    RecordingServer server(servePictures);
    const std::string base = server.hostText();
    const struct {
        std::string path;
        bool picture;
    } cases[] = {
        {"/jpeg/a.jpg", true},      {"/jpeg/a.JPG", true},  {"/jpeg/a.Jpeg", true},
        {"/bmp/a.bmp", true},       {"/bmp/a.BMP", true},   {"/png/a.png", false}, // downloaded, but no picture
        {"/jpeg/a.jpg?v=1", false},                                                // the query ends the extension
        {"/jpeg/a.bmp", false}, // JPEG bytes under a bitmap address do not decode
        {"/bmp/a.jpg", false},      {"/text/a.jpg", false}, {"/redirect/a.jpg", false}, // redirects are not followed
        {"/missing/a.jpg", false}, // an error status with a picture body
    };
    for (const auto& c : cases) {
        QImage picture(4, 4, QImage::Format_RGB32); // whatever the object held before is dropped
        // With empty data each load is a GET, which the loop over the recorded requests checks.
        LoadPictureFromHttp(base + c.path, "", picture);
        EXPECT_EQ(!picture.isNull(), c.picture) << c.path;
        if (c.picture) {
            EXPECT_EQ(picture.size(), QSize(8, 6)) << c.path;
        }
    }
    // One recorded request per case shows the redirect case made no second request to the Location
    // address.
    ASSERT_EQ(server.requests.size(), std::size(cases)); // every address was fetched once
    for (const auto& r : server.requests) {
        EXPECT_EQ(r.method, "GET");
        EXPECT_EQ(r.header("user-agent"), "Mozilla/3.0 (compatible; Indy Library)");
    }
}

TEST(HttpPicture, DataIsPostedAsTheFormFieldData)
{
    RecordingServer server(servePictures);
    QImage picture;
    // The data is converted to the host code page, then form-encoded. The space becomes '+', '&'
    // becomes %26, and the CJK character becomes two percent-encoded bytes.
    LoadPictureFromHttp(server.hostText() + "/jpeg/p.jpg", H("a b&中"), picture);
    EXPECT_FALSE(picture.isNull());
    ASSERT_EQ(server.requests.size(), 1u);
    const auto& r = server.requests[0];
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.target, "/jpeg/p.jpg");
    EXPECT_EQ(r.body, "data=a+b%26%D6%D0");
    EXPECT_EQ(r.header("content-type"), "application/x-www-form-urlencoded");
}

TEST(HttpPicture, TheAddressGoesOutInTheCodePage)
{
    RecordingServer server(servePictures);
    QImage picture;
    LoadPictureFromHttp(server.hostText() + H("/jpeg/图 1.jpg"), "", picture);
    EXPECT_FALSE(picture.isNull());
    ASSERT_EQ(server.requests.size(), 1u);
    // The non-ASCII path character goes out as its code-page bytes, percent-encoded. The space
    // becomes %20 here, unlike the '+' used in form data.
    EXPECT_EQ(server.requests[0].target, "/jpeg/%CD%BC%201.jpg");
}

// Each case gets a fresh server holding one canned reply. A failing case also leaves body empty,
// and the request bytes are checked the same way whatever the reply was.
TEST(RawHttpRequest, TheTargetGoesOutAsGivenAndRepliesOfEveryShapeAreRead)
{
    struct Case {
        const char* name;
        QByteArray reply;
        bool ok;
        QByteArray body;
    } cases[] = {
        {"with a length", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", true, "hello"},
        {"chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nhel\r\n2;x=1\r\nlo\r\n0\r\n\r\n", true,
         "hello"},
        {"ended by the close", "HTTP/1.0 200 OK\r\n\r\nhello", true, "hello"},
        {"after an interim answer", "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", true,
         "ok"},
        {"error status", "HTTP/1.1 500 Internal Server Error\r\nContent-Length: 2\r\n\r\nno", false, ""},
        {"cut short", "HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\nhello", false, ""},
        {"no HTTP", "hello", false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingServer server(c.reply);
        // The target is already percent-encoded, and "%7E" and '+' must go out unchanged. The 5000
        // ms limit is not reached by any case.
        const HttpResult result = BlockingRawHttpRequest("POST", server.url("/rm/update.php?k=a%7Eb+c").toUtf8(),
                                                         {{"Content-Type", "text/html"}}, "body", 5000);
        EXPECT_EQ(result.ok, c.ok) << result.error.toStdString();
        EXPECT_EQ(result.body, c.body);
        ASSERT_EQ(server.requests.size(), 1u);
        const QByteArray& request = server.requests[0].raw;
        EXPECT_TRUE(request.startsWith("POST /rm/update.php?k=a%7Eb+c HTTP/1.1\r\n")) << request.toStdString();
        EXPECT_TRUE(request.contains("\r\nContent-Type: text/html\r\n"));
        // The length is counted from the four-byte body "body".
        EXPECT_TRUE(request.contains("\r\nContent-Length: 4\r\n"));
        EXPECT_TRUE(request.endsWith("\r\n\r\nbody"));
    }
    // A server that stops sending ends the request.
    RecordingServer silent("HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\nhel");
    // With the socket left open after 3 of the 9 promised bytes, only the 300 ms limit can end the
    // wait.
    silent.closeAfterReply = false;
    const HttpResult stalled = BlockingRawHttpRequest("GET", silent.url("/t.rmf").toUtf8(), {}, {}, 300);
    EXPECT_FALSE(stalled.ok);
    // A non-http scheme fails without any server to reach.
    EXPECT_FALSE(BlockingRawHttpRequest("GET", "ftp://127.0.0.1/x", {}, {}, 300).ok);
}

TEST(HttpPicture, UnreachableSecureAndSilentServersLeaveNoPicture)
{
    RecordingServer server(servePictures);
    QImage picture(4, 4, QImage::Format_RGB32);
    // The https address points at the running plain server, so an empty request list shows the
    // scheme itself is refused before connecting.
    LoadPictureFromHttp("https://127.0.0.1:" + std::to_string(server.port()) + "/jpeg/a.jpg", "", picture);
    EXPECT_TRUE(picture.isNull());
    EXPECT_TRUE(server.requests.empty()); // no connection is made for https

    picture = QImage(4, 4, QImage::Format_RGB32);
    // Port 1 on loopback has no listener, so the connection fails.
    LoadPictureFromHttp("http://127.0.0.1:1/a.jpg", "", picture);
    EXPECT_TRUE(picture.isNull());

    RecordingServer silent([](const HttpRequest&) { return QByteArray(); });
    // The stall limit is shortened so the silent server ends the load in about 300 ms. It is
    // restored before any check runs.
    SetHttpPictureStallMs(300);
    picture = QImage(4, 4, QImage::Format_RGB32);
    LoadPictureFromHttp(silent.hostText() + "/a.jpg", "", picture);
    SetHttpPictureStallMs(kHttpPictureStallMs);
    EXPECT_TRUE(picture.isNull());
    // The silent server still received the request; it just never answered.
    EXPECT_EQ(silent.requests.size(), 1u);
}

// A print form whose template has one rmpsHttp picture object in a data band.
class HttpPictureReport : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The loader is installed for each test and global variables are cleared, so no variable
        // from an earlier binding can expand into the addresses. TearDown removes the loader by
        // setting an empty function.
        InstallHttpPictureLoader();
        report::globalVariables().Clear();
    }
    void TearDown() override { report::setHttpPictureLoader({}); }

    // Binds jsonBody to slot 1, then adds a page with one MasterData band over "rows" that holds a
    // single rmpsHttp picture. The memo's first line is the address expression, and a second line
    // is added that must never be fetched. The returned reference points into the form's template.
    report::PictureObject& build(PrintForm& form, const std::string& jsonBody, const std::string& memo, bool visible)
    {
        form.Create_userData(1, UserData{"", jsonBody, "JSON"});
        report::Page page;
        report::Band data;
        data.Type = report::BandType::MasterData;
        data.DataSet = "rows";
        data.Height = 10;
        auto picture = std::make_unique<report::PictureObject>();
        picture->Name = "Picture1";
        picture->PictureSource = report::PictureSourceKind::rmpsHttp;
        picture->Visible = visible;
        if (!memo.empty()) picture->Memo = {memo, "http://127.0.0.1:1/never-read.jpg"};
        auto* view = picture.get();
        data.Objects.push_back(std::move(picture));
        page.Bands.push_back(std::move(data));
        form.report.Template.Pages.push_back(std::move(page));
        return *view;
    }

    static std::vector<QImage> pictures(PrintForm& form)
    {
        // Gathers picture items from every prepared page in order; invisible objects contribute
        // none.
        std::vector<QImage> out;
        for (const auto& p : form.report.Prepared.pages)
            for (const auto& it : p.items)
                if (it.kind == report::PreparedItem::Kind::Picture) out.push_back(it.picture);
        return out;
    }
};

// Ten rows give ten requests in row order. [_base] is the body's top-level "base" member as a
// variable and [rows.n] is the current row's field, so row 3 fetches /jpeg/3.jpg.
TEST_F(HttpPictureReport, EachRowDownloadsItsOwnPicture)
{
    RecordingServer server(servePictures);
    std::string rows;
    for (int i = 0; i < 10; ++i) rows += std::string(i ? "," : "") + "{\"n\":\"" + std::to_string(i) + "\"}";
    PrintForm form;
    build(form, R"({"base":")" + server.hostText() + R"(","rows":[)" + rows + "]}", "[_base]/jpeg/[rows.n].jpg", true);
    ASSERT_TRUE(form.report.PrepareReport());
    const auto pics = pictures(form);
    ASSERT_EQ(pics.size(), 10u);
    for (const auto& p : pics) EXPECT_FALSE(p.isNull());
    ASSERT_EQ(server.requests.size(), 10u);
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(server.requests[size_t(i)].target, "/jpeg/" + QByteArray::number(i) + ".jpg");
}

TEST_F(HttpPictureReport, ALineBreakInTheExpandedFirstLineSendsData)
{
    RecordingServer server(servePictures);
    const std::string base = server.hostText();
    // Second part present: POST; empty second part (two breaks): GET of the first part.
    PrintForm form;
    // Row one's text breaks with CRLF before "k=1 2", which posts as data=k%3D1+2 with '=' and the
    // space encoded. Row two breaks with two LFs, so "ignored" is never sent.
    build(form,
          R"({"rows":[{"a":")" + base + R"(/jpeg/x.jpg\r\nk=1 2"},{"a":")" + base + R"(/jpeg/y.jpg\n\nignored"}]})",
          "[rows.a]", true);
    ASSERT_TRUE(form.report.PrepareReport());
    ASSERT_EQ(server.requests.size(), 2u);
    EXPECT_EQ(server.requests[0].method, "POST");
    EXPECT_EQ(server.requests[0].body, "data=k%3D1+2");
    EXPECT_EQ(server.requests[1].method, "GET");
    EXPECT_EQ(server.requests[1].target, "/jpeg/y.jpg");
    for (const auto& p : pictures(form)) EXPECT_FALSE(p.isNull());
}

// The download happens even though the hidden object adds no picture to the prepared pages.
TEST_F(HttpPictureReport, AnInvisibleObjectStillDownloads)
{
    RecordingServer server(servePictures);
    PrintForm form;
    build(form, R"({"base":")" + server.hostText() + R"(","rows":[{"n":"1"},{"n":"2"}]})", "[_base]/jpeg/[rows.n].jpg",
          false);
    ASSERT_TRUE(form.report.PrepareReport());
    EXPECT_TRUE(pictures(form).empty());
    EXPECT_EQ(server.requests.size(), 2u);
}

// An empty memo leaves the object without text, so no address is expanded and nothing is fetched.
TEST_F(HttpPictureReport, AnObjectWithoutTextMakesNoRequest)
{
    RecordingServer server(servePictures);
    PrintForm form;
    build(form, R"({"rows":[{"n":"1"}]})", "", true);
    ASSERT_TRUE(form.report.PrepareReport());
    EXPECT_TRUE(server.requests.empty());
}
