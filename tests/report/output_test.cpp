// Template files, prepared-report files and JPEG export.
#include "platform/codepage.h"
#include "report/expression.h"
#include "report/jpeg_export.h"
#include "report/prepared_file.h"
#include "report/report.h"
#include "report/template_file.h"
#include "report_fixture.h"
#include "support/test_support.h"

#include <QFile>
#include <QImageReader>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sys/resource.h>
#include <unistd.h>
#include <jpeglib.h>

using namespace poshost;
using namespace poshost::report;
namespace rt = poshost::report::test;

namespace {

// Builds one page with a title band holding one object of each kind, a master data band bound to
// "rows" and a group header; the save, load and damage tests compare against this model.
void buildSample(Report& report)
{
    Page page;
    page.Name = H("第一页");
    auto& band = rt::AddBand(page, BandType::ReportTitle, 30);
    // The text mixes double-byte characters, quotes, a backslash and brackets, so the file writer
    // must escape them and restore them byte for byte.
    auto* m = rt::AddMemo(band, "Memo1", 1, 2, 50, 6, H("标题 \"引号\" \\ [1+1]"));
    m->Font.Bold = true;
    m->Font.Size = 14;
    m->HAlign = HorizontalAlign::Center;
    m->FrameLines = rmftAll;
    m->FillColor = {255, 255, 0, 255};
    m->Memo.push_back("second line");
    auto pic = std::make_unique<PictureObject>();
    pic->Name = "Pic";
    pic->PictureSource = PictureSourceKind::rmpsHttp;
    // The length 7 keeps the NUL byte, which a plain C string would end at.
    pic->Picture = std::string("\x89PNG\0\x01\xff", 7);
    band.Objects.push_back(std::move(pic));
    auto qr = std::make_unique<QRCodeObject>();
    qr->Name = "QR";
    qr->ErrorLevel = 'H';
    qr->Memo = {"hello"};
    band.Objects.push_back(std::move(qr));
    band.Objects.push_back(std::make_unique<LineObject>());
    band.Objects.push_back(std::make_unique<CheckBoxObject>());
    band.Objects.push_back(std::make_unique<BarCodeObject>());
    auto& data = rt::AddBand(page, BandType::MasterData, 5, "rows");
    rt::AddMemo(data, "N", 0, 0, 50, 5, "[rows.n]");
    auto& g = rt::AddBand(page, BandType::GroupHeader, 5);
    g.GroupCondition = "rows.k";
    g.NewPageAfter = true;
    report.Template.Title = "sample";
    report.Template.Pages.push_back(std::move(page));
}

// Reads only the header through libjpeg; returns true when the file has several scans, as a
// progressive JPEG does, and three colour components, and sets w and h from the header.
bool isProgressiveJpeg(const std::string& path, int& w, int& h)
{
    FILE* f = std::fopen(path.c_str(), "rb");
    // On a file that cannot be opened, w and h stay as they were.
    if (!f) return false;
    jpeg_decompress_struct cinfo;
    jpeg_error_mgr err;
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_decompress(&cinfo);
    jpeg_stdio_src(&cinfo, f);
    jpeg_read_header(&cinfo, TRUE);
    bool progressive = jpeg_has_multiple_scans(&cinfo);
    w = static_cast<int>(cinfo.image_width);
    h = static_cast<int>(cinfo.image_height);
    bool rgb = cinfo.num_components == 3;
    // The decompressor is destroyed before the file it reads from is closed.
    jpeg_destroy_decompress(&cinfo);
    std::fclose(f);
    return progressive && rgb;
}

} // namespace

TEST(TemplateFile, SavesAndLoadsTheSameModel)
{
    platform::setHostCodePage(936);
    poshost::test::TempDir dir;
    Report a;
    buildSample(a);
    a.SaveToFile(dir.file("t.rmf"));
    std::string text = poshost::test::readFile(dir.file("t.rmf"));
    // rfind with position 0 tests that the file starts with the magic line and version 1.
    EXPECT_EQ(text.rfind("poshost-report 1\n", 0), 0u);
    // The literal is UTF-8 while the model holds code page 936 bytes, so finding it shows the
    // writer converts texts to UTF-8.
    EXPECT_NE(text.find("标题"), std::string::npos); // UTF-8 on disk

    Report b;
    b.LoadFromFile(dir.file("t.rmf"));
    // Writing the loaded model must reproduce the file exactly, so no field is lost or
    // reformatted.
    EXPECT_EQ(WriteTemplateText(b.Template), text);
    const auto& band = b.Template.Pages.at(0).Bands.at(0);
    // The casts rely on objects keeping their order: the memo first, the picture second.
    const auto& memo = static_cast<const MemoObject&>(*band.Objects.at(0));
    EXPECT_EQ(memo.Memo, (std::vector<std::string>{H("标题 \"引号\" \\ [1+1]"), "second line"}));
    EXPECT_TRUE(memo.Font.Bold);
    const auto& pic = static_cast<const PictureObject&>(*band.Objects.at(1));
    // rmpsHttp is stored as the number 2.
    EXPECT_EQ(static_cast<int>(pic.PictureSource), 2);
    EXPECT_EQ(pic.Picture, std::string("\x89PNG\0\x01\xff", 7));
    EXPECT_EQ(b.Template.Pages[0].Bands.at(2).GroupCondition, "rows.k");
}

TEST(TemplateFile, DamagedFilesGiveLoadErrors)
{
    poshost::test::TempDir dir;
    Report good;
    buildSample(good);
    // The intact text that every failed load must leave the model equal to.
    const std::string text = WriteTemplateText(good.Template);
    const struct {
        const char* what;
        std::string content;
    } cases[] = {
        {"empty", ""},
        {"other file", "GIF89a....."},
        {"newer version", "poshost-report 9\n"},
        {"truncated", text.substr(0, text.size() / 2)},
        {"unknown keyword", "poshost-report 1\npage \"p\"\n  colour red\nend\n"},
        {"bad number", "poshost-report 1\npage \"p\"\n  paper abc 10\nend\n"},
        {"unterminated text", "poshost-report 1\ntitle \"abc\n"},
        {"bad source byte",
         "poshost-report 1\npage \"p\"\nband MasterData \"b\"\npicture \"x\"\nsource 3\nend\nend\nend\n"},
        {"not UTF-8", "poshost-report 1\ntitle \"\xff\xfe\"\n"},
        {"overlong UTF-8", "poshost-report 1\ntitle \"\xc1\xbf\"\n"},
        {"UTF-8 surrogate", "poshost-report 1\ntitle \"\xed\xa0\x80\"\n"},
        {"binary", std::string("poshost-report 1\n\0\0\0", 20)},
        {"keyword with quotes", "poshost-report 1\npage \"p\"\n  it's\"\\ 1\nend\n"},
        {"unknown escape", "poshost-report 1\ntitle \"a\\'\"\n"},
        {"bad colour",
         "poshost-report 1\npage \"p\"\nband MasterData \"b\"\nmemo \"m\"\nframe 1 1 #'\"\\\\x\nend\nend\nend\n"},
        {"unknown band type", "poshost-report 1\npage \"p\"\nband Master'Data \"b\"\nend\nend\n"},
        {"unknown key in a memo",
         "poshost-report 1\npage \"p\"\nband MasterData \"b\"\nmemo \"m\"\nsource 1\nend\nend\nend\n"},
        {"memo nested 300 levels, its name with quotes",
         "poshost-report 1\npage \"p\"\nband MasterData \"b\"\nmemo \"Memo'1\\\"\\\\\"\ntext \"[" +
             std::string(300, '(') + "1" + std::string(300, ')') + "]\"\nend\nend\nend\n"},
    };
    for (const auto& c : cases) {
        poshost::test::writeFile(dir.file("bad.rmf"), c.content);
        Report r;
        // The report holds the sample before loading, so a failed load can be seen to leave the
        // previous template untouched.
        buildSample(r);
        try {
            r.LoadFromFile(dir.file("bad.rmf"));
            ADD_FAILURE() << c.what << ": loaded";
        } catch (const ReportError& e) {
            EXPECT_FALSE(std::string(e.what()).empty()) << c.what;
            // The message reaches the page inside its script texts.
            EXPECT_EQ(poshost::test::pageMessageFault(platform::hostToUtf8(e.what())), "") << c.what;
        }
        // A damaged file must leave the existing model as it was, not half replaced.
        EXPECT_EQ(WriteTemplateText(r.Template), text) << c.what << ": model changed";
    }
    Report r;
    // A missing file is a load error too, not a crash.
    EXPECT_THROW(r.LoadFromFile(dir.file("missing.rmf")), ReportError);
}

TEST(TemplateFile, ExpressionsBeyondTheBoundsFailTheLoadNamingWhereTheyAre)
{
    poshost::test::TempDir dir;
    auto repeat = [](const std::string& s, int n) {
        std::string out;
        for (int i = 0; i < n; ++i) out += s;
        return out;
    };
    // Builds a template with one memo named 合计 holding two text lines, the second being the
    // expression under test.
    auto memo = [](const std::string& text) {
        return "poshost-report 1\npage \"p\"\n  band ReportTitle \"b\"\n    memo \"合计\"\n      text \"x\"\n"
               "      text \"" +
               text + "\"\n    end\n  end\nend\n";
    };
    const struct {
        const char* what;
        std::string content;
        const char* named; // UTF-8
    } cases[] = {
        {"brackets 10 000 deep", memo("[" + repeat("(", 10000) + "1" + repeat(")", 10000) + "]"), "文本「合计」"},
        {"100 000 unary minus", memo("[" + repeat("-", 100000) + "1]"), "文本「合计」"},
        {"100 000 not", memo("[" + repeat("not ", 100000) + "1]"), "文本「合计」"},
        {"IIF 20 000 deep", memo("[" + repeat("IIF(1,", 20000) + "1" + repeat(",0)", 20000) + "]"), "文本「合计」"},
        {"longer than the bound", memo("[" + repeat("1+", 40000) + "1]"), "文本「合计」"},
        {"a group condition",
         "poshost-report 1\npage \"p\"\n  band GroupHeader \"g\"\n    group \"" + repeat("(", 300) + "1" +
             repeat(")", 300) + "\"\n  end\nend\n",
         "栏「g」的分组条件"},
        {"a check box's expression, written without brackets",
         "poshost-report 1\npage \"p\"\n  band ReportTitle \"b\"\n    checkbox \"c\"\n      text \"" +
             repeat("(", kMaxExpressionDepth + 1) + "1" + repeat(")", kMaxExpressionDepth + 1) +
             "\"\n    end\n  end\nend\n",
         "复选框「c」"},
    };
    for (const auto& c : cases) {
        poshost::test::writeFile(dir.file("deep.rmf"), c.content);
        Report r;
        try {
            r.LoadFromFile(dir.file("deep.rmf"));
            ADD_FAILURE() << c.what << ": loaded";
        } catch (const ReportError& e) {
            const std::string message = platform::hostToUtf8(e.what());
            // The message must name where the expression sits: a memo's text, a band's group
            // condition or a check box.
            EXPECT_NE(message.find(c.named), std::string::npos) << c.what << ": " << message;
            // Under 300 bytes, so the huge expression itself is not copied whole into the message.
            EXPECT_LT(message.size(), 300u) << c.what;
            EXPECT_EQ(poshost::test::pageMessageFault(message), "") << c.what;
        }
    }
    // At the bounds the template loads and its expressions give their values.
    const std::string edge = "[" + repeat("(", 255) + "-1" + repeat(")", 255) + "] [" + repeat("1+", 30000) + "1]";
    poshost::test::writeFile(dir.file("edge.rmf"), memo(edge));
    Report r;
    r.LoadFromFile(dir.file("edge.rmf"));
    r.PrepareReport();
    ASSERT_EQ(r.Prepared.pages.size(), 1u);
    const auto texts = rt::PageTexts(r.Prepared.pages[0]);
    ASSERT_EQ(texts.size(), 1u);
    // The memo's two lines are joined by a newline: the plain x, then both expansions.
    EXPECT_EQ(texts[0], "x\n-1 30001");
}

TEST(TemplateFile, FixtureReceiptLoadsAndPrepares)
{
    platform::setHostCodePage(936);
    globalVariables().Clear();
    globalVariables().Set(H("_单号"), Value::text("A1"));
    // One row: 品名 Tea, 数量 2, 单价 3.5.
    rt::RowsDataset rows(H("明细"), {{{H("品名"), "Tea"}, {H("数量"), "2"}, {H("单价"), "3.5"}}});
    Report report;
    report.LoadFromFile(poshost::test::fixturePath("report/receipt.rmf"));
    report.AddDataset(&rows.ds);
    report.PrepareReport();
    auto texts = rt::PageTexts(report.Prepared.pages.at(0));
    // The expected 7.00 equals the row's 数量 2 times 单价 3.5; on failure the last text on the page
    // is printed.
    EXPECT_NE(std::find(texts.begin(), texts.end(), H("合计：7.00")), texts.end())
        << platform::hostToUtf8(texts.back());
}

// The size that the first page of a prepared-report file claims (after the magic, version and page count).
constexpr size_t kFirstClaimAt = 17 + 4 + 4;
// Reads four bytes at offset 25 as a big-endian number: bytes 00 00 01 2C give 300.
quint32 readClaim(const std::string& bytes)
{
    quint32 n = 0;
    for (size_t i = 0; i < 4; ++i) n = (n << 8) | static_cast<unsigned char>(bytes.at(kFirstClaimAt + i));
    return n;
}
// Writes the claim back big-endian, the top byte first; the char cast keeps the low 8 bits of each
// shift.
std::string withClaim(std::string bytes, quint32 claim)
{
    for (size_t i = 0; i < 4; ++i) bytes.at(kFirstClaimAt + i) = static_cast<char>(claim >> (24 - 8 * i));
    return bytes;
}

TEST(PreparedFile, RoundTripsAndRejectsDamage)
{
    platform::setHostCodePage(936);
    poshost::test::TempDir dir;
    rt::RowsDataset rows("rows", {{{"n", "1"}, {"k", "a"}}, {{"n", "2"}, {"k", "b"}}});
    Report a;
    buildSample(a);
    a.AddDataset(&rows.ds);
    a.PrepareReport();
    // Item 1 gets a 4×3 red picture, so the file must carry pixels and not just a size.
    a.Prepared.pages[0].items[1].picture = QImage(4, 3, QImage::Format_RGB32);
    a.Prepared.pages[0].items[1].picture.fill(Qt::red);
    a.SavePreparedReport(dir.file("p.rmp"));

    Report b;
    b.LoadPreparedReport(dir.file("p.rmp"));
    ASSERT_EQ(b.Prepared.pages.size(), a.Prepared.pages.size());
    // Pages must agree in texts and, item by item, in x position, modules and picture size.
    for (size_t p = 0; p < a.Prepared.pages.size(); ++p) {
        const auto& x = a.Prepared.pages[p];
        const auto& y = b.Prepared.pages[p];
        EXPECT_EQ(rt::PageTexts(x), rt::PageTexts(y));
        ASSERT_EQ(x.items.size(), y.items.size());
        for (size_t i = 0; i < x.items.size(); ++i) {
            EXPECT_EQ(x.items[i].x, y.items[i].x);
            EXPECT_EQ(x.items[i].modules, y.items[i].modules);
            EXPECT_EQ(x.items[i].picture.size(), y.items[i].picture.size());
        }
    }
    // The pixel check shows the picture's contents, not only its size, survive the round trip.
    EXPECT_EQ(b.Prepared.pages[0].items[1].picture.pixelColor(1, 1), QColor(Qt::red));

    std::string bytes = poshost::test::readFile(dir.file("p.rmp"));
    const quint32 claim = readClaim(bytes);
    // Damage variants: the last 5 bytes cut, unrelated bytes, 30 bytes overwritten from offset 40,
    // and the first page's size claim set one higher, one lower and to zero; each must give
    // ReportError.
    for (std::string damaged : {bytes.substr(0, bytes.size() - 5), std::string("junk"),
                                bytes.substr(0, 40) + std::string(30, 'x') + bytes.substr(70),
                                withClaim(bytes, claim + 1), withClaim(bytes, claim - 1), withClaim(bytes, 0)}) {
        poshost::test::writeFile(dir.file("d.rmp"), damaged);
        Report c;
        EXPECT_THROW(c.LoadPreparedReport(dir.file("d.rmp")), ReportError);
    }
}

TEST(PreparedFile, APageClaimingMoreThanItHoldsIsRefusedWithoutAllocatingTheClaim)
{
    Report a;
    buildSample(a);
    a.PrepareReport();
    // 128 << 20 claims 128 MiB for a page, while the whole file is under 4096 bytes.
    const std::string huge = withClaim(WritePreparedReport(a.Prepared), 128u << 20);
    ASSERT_LT(huge.size(), 4096u);
    // In a child whose address space can grow by 64 MiB only, the file is refused as damaged.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // In the child, the first number in /proc/self/statm is the current size in pages; the address
    // space is capped at that size plus 64 MiB, so trying to allocate the 128 MiB claim would
    // fail.
    EXPECT_EXIT(
        {
            rlim_t pages = 0;
            std::ifstream("/proc/self/statm") >> pages;
            rlimit limit{};
            limit.rlim_cur = limit.rlim_max = pages * rlim_t(sysconf(_SC_PAGESIZE)) + (rlim_t(64) << 20);
            setrlimit(RLIMIT_AS, &limit);
            try {
                // Exit code 0 means refused as damaged, 1 any other exception such as a failed
                // allocation, 2 accepted; only 0 passes. std::_Exit ends the child without running
                // destructors or exit handlers.
                ReadPreparedReport(huge);
            } catch (const ReportError&) {
                std::_Exit(0);
            } catch (...) {
                std::_Exit(1);
            }
            std::_Exit(2);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(JPEGExport, OneProgressivePicturePerPage)
{
    poshost::test::TempDir dir;
    std::vector<rt::Row> data;
    // 60 rows with a 10 mm band fill three pages, as asserted below.
    for (int i = 0; i < 60; ++i) data.push_back({{"n", std::to_string(i)}});
    rt::RowsDataset rows("rows", data);
    Report report;
    Page page;
    rt::AddMemo(rt::AddBand(report.Template.Pages.emplace_back(page), BandType::MasterData, 10, "rows"), "N", 0, 0, 50,
                10, "[rows.n]");
    report.AddDataset(&rows.ds);
    report.PrepareReport();
    ASSERT_EQ(report.Prepared.pages.size(), 3u);
    // One file per page: the extension is dropped and a four-digit page number plus .jpg appended,
    // so out.jpg becomes out0001.jpg.
    auto files = report.ExportToJPEG(dir.file("out.jpg"));
    ASSERT_EQ(files.size(), 3u);
    EXPECT_EQ(files[0], dir.file("out0001.jpg"));
    EXPECT_EQ(files[2], dir.file("out0003.jpg"));
    for (const auto& f : files) {
        int w = 0, h = 0;
        EXPECT_TRUE(isProgressiveJpeg(f, w, h)) << f;
        // At 96 pixels per inch A4 is 210 / 25.4 × 96 ≈ 793.7, so 794, by 297 / 25.4 × 96 ≈
        // 1122.5, so 1123.
        EXPECT_EQ(w, 794); // A4 at 96 pixels per inch
        EXPECT_EQ(h, 1123);
        QImage img(QString::fromStdString(f));
        ASSERT_FALSE(img.isNull());
        // The corner pixel near 5,5 must be near white, the page background.
        EXPECT_EQ(img.pixelColor(5, 5).lightness() > 240, true);
    }
    // A dot in a folder name or a name starting with a dot is not taken as an extension.
    EXPECT_EQ(JPEGPageFileName("/a/b.c/name", 12), "/a/b.c/name0012.jpg");
    EXPECT_EQ(JPEGPageFileName("/a/.x", 1), "/a/.x0001.jpg");
    // A folder that does not exist gives a ReportError.
    EXPECT_THROW(report.ExportToJPEG("/nonexistent-folder/x.jpg"), ReportError);
}

TEST(JPEGExport, PagesTooLargeForAPictureAreRefusedFirst)
{
    struct Case {
        double width, height; // mm
        const char* message;
    } cases[] = {
        {80, 1000000, "JPEG图片的宽度或高度超过65500像素"},
        {1000000, 80, "JPEG图片的宽度或高度超过65500像素"},
        // 64 252 x 4 535 pixels: each side fits, the picture would take 1.1 GB.
        {17000, 1200, "JPEG图片（64252×4535像素）占用内存过多"},
    };
    // Sizes in mm convert at 96 pixels per inch: 1000000 mm is about 3779528 pixels, past 65500;
    // 17000 × 1200 mm gives 64252 × 4535 pixels.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        // A fresh folder per case, so the file check at the end sees only this case's output.
        poshost::test::TempDir dir;
        Report report;
        Page page;
        page.PaperWidth = c.width;
        page.PaperHeight = c.height;
        rt::AddMemo(rt::AddBand(page, BandType::ReportTitle, 20), "T", 0, 0, 50, 10, "x");
        report.Template.Pages.push_back(std::move(page));
        // Preparing accepts the huge page; the refusal comes from the export.
        report.PrepareReport();
        try {
            report.ExportToJPEG(dir.file("out.jpg"));
            ADD_FAILURE() << "exported";
        } catch (const ReportError& e) {
            EXPECT_EQ(platform::hostToUtf8(e.what()), c.message);
        }
        // No page file is written, so the size check runs before any output.
        EXPECT_FALSE(QFile::exists(QString::fromStdString(dir.file("out0001.jpg"))));
    }
}
