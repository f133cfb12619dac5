// Refreshing a template by its digest: when a download happens, and what is left after one fails.
#include "print/template_store.h"

#include "boxes/message_box.h"
#include "support/http_server.h"
#include "platform/codepage.h"
#include "platform/folders.h"
#include "print/file_md5.h"
#include "support/message_boxes.h"
#include "support/test_support.h"

#include <QFile>

#include <gtest/gtest.h>

using namespace poshost;
using namespace poshost::print;
using poshost::test::httpReply;
using poshost::test::RecordingServer;

namespace {

// Returns the digest that GetFileMD5 writes into d; its return value is not checked.
std::string digestOf(const std::string& path)
{
    std::string d;
    GetFileMD5(path, d);
    return d;
}

// The folder is "Report/<name>" under the app folder, and the file adds ".rmf" to the template
// name.
TEST(TemplateStore, PathsUnderTheAppFolder)
{
    poshost::test::TempDir app;
    platform::setAppFolder(app.path());
    const std::string folder = TemplateFolder(H("店铺01"));
    EXPECT_EQ(folder, app.path() + "/Report/店铺01");
    EXPECT_EQ(TemplateFile(folder, H("小票")), app.path() + "/Report/店铺01/小票.rmf");
}

// A name is refused when it is empty, holds a separator or a NUL, or is exactly "." or "..". A
// backslash byte that is the second byte of a double-byte character does not count as a separator.
TEST(TemplateStore, NamesThatStayInTheStore)
{
    struct Case {
        std::string name; // host code page
        bool kept;
    } cases[] = {
        {H("店铺01"), true},
        {"\x95\x5C", true}, // one character whose second byte is a backslash
        {"a.b", true},
        {"../../x", false},
        {"a/b", false},
        {"a\\b", false},
        {"..", false},
        {"", false}, // names the folder itself
        {".", false},
        {"a..", true}, // dots inside or at the end stay in the store
        {"a..b", true},
        {"v1..2", true},
        {"...", true},
        {"\x9C\x5C\xC9\xAB", true}, // 淺色: the first character's second byte is a backslash
        {std::string("a\0b", 3), false},
    };
    for (const Case& c : cases) EXPECT_EQ(IsTemplateName(c.name), c.kept) << platform::hostToUtf8(c.name);
}

// Digests are compared exactly, so a lower-case copy of the same digest still triggers a download.
// With no digest given, a present file is kept. A missing file is always fetched. Every case
// returns true and shows no box.
TEST(TemplateStore, DownloadsOnlyWhenMissingOrDifferent)
{
    const std::string newBody = "fresh template";
    struct Case {
        const char* name;
        bool present;
        enum { Empty, Same, SameLower, Other } md5;
        bool downloads;
    } cases[] = {
        {"present, no digest", true, Case::Empty, false},
        {"present, same digest", true, Case::Same, false},
        {"present, digest in lower case", true, Case::SameLower, true},
        {"present, other digest", true, Case::Other, true},
        {"missing, no digest", false, Case::Empty, true},
        {"missing, some digest", false, Case::Other, true},
    };
    for (const Case& c : cases) {
        poshost::test::TempDir dir;
        const std::string file = dir.file("t.rmf");
        if (c.present) poshost::test::writeFile(file, "old template");
        const std::string oldDigest = c.present ? digestOf(file) : std::string();
        std::string md5;
        switch (c.md5) {
        case Case::Empty: break;
        case Case::Same: md5 = oldDigest; break;
        case Case::SameLower: md5 = QString::fromStdString(oldDigest).toLower().toStdString(); break;
        case Case::Other: md5 = "0123456789ABCDEF0123456789ABCDEF"; break;
        }
        // A new server per case, so the request count covers that case alone.
        RecordingServer server(httpReply("200 OK", QByteArray::fromStdString(newBody)));
        test::MessageBoxes boxes;
        EXPECT_EQ(TemplateNeedsDownload(file, md5), c.downloads) << c.name;
        EXPECT_TRUE(RefreshTemplate(file, server.url("/t.rmf").toStdString(), md5)) << c.name;
        EXPECT_EQ(server.requests.size(), c.downloads ? 1u : 0u) << c.name;
        EXPECT_EQ(poshost::test::readFile(file), c.downloads ? newBody : "old template") << c.name;
        EXPECT_TRUE(boxes.calls.empty()) << c.name;
    }
}

// A 500 reply leaves the old file in place. RefreshTemplate still returns true and shows one box
// with the network message.
TEST(TemplateStore, FailedDownloadKeepsTheOlderTemplate)
{
    poshost::test::TempDir dir;
    const std::string file = dir.file("t.rmf");
    poshost::test::writeFile(file, "old template");
    RecordingServer server(httpReply("500 Internal Server Error", "no"));
    test::MessageBoxes boxes;
    EXPECT_TRUE(RefreshTemplate(file, server.url("/t.rmf").toStdString(), "0123456789ABCDEF0123456789ABCDEF"));
    EXPECT_EQ(poshost::test::readFile(file), "old template");
    EXPECT_EQ(boxes.texts(), std::vector<QString>{QStringLiteral("下载失败,请检查网络是否异常！")});
}

// With no file and no address, the call returns false, creates nothing, and shows one box.
TEST(TemplateStore, MissingTemplateWithoutAddressStaysMissing)
{
    poshost::test::TempDir dir;
    const std::string file = dir.file("t.rmf");
    test::MessageBoxes boxes;
    EXPECT_FALSE(RefreshTemplate(file, "", ""));
    EXPECT_FALSE(QFile::exists(QString::fromStdString(file)));
    EXPECT_EQ(boxes.calls.size(), 1u);
}

} // namespace
