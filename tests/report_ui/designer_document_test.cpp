// The designer's commands without a window: insert, move and resize with the grid, undo and redo,
// copy and paste, the inspector's properties, the file routines, recent files and the settings store.
#include "platform/codepage.h"
#include "report/report.h"
#include "report/template_file.h"
#include "report/ui/designer_document.h"
#include "report/ui/designer_options.h"
#include "report/ui/designer_properties.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace poshost::report;
using poshost::H;

namespace {

// Each test starts from a new document with a page header as band 0 and master data as band 1,
// with no undo history and not marked modified. The document holds options by reference, so
// changing options inside a test affects the commands that follow.
struct DocFixture : ::testing::Test {
    Report report;
    DesignerOptions options;
    DesignerDocument doc{report, options};
    void SetUp() override
    {
        doc.New();
        doc.InsertBand(BandType::PageHeader); // band 0
        doc.InsertBand(BandType::MasterData); // band 1
        doc.ClearUndo();
        doc.SetModified(false);
    }
    // Addresses an object by band index and object index on the first page of the template.
    ReportObject& obj(int band, int index)
    {
        return *report.Template.Pages[0].Bands[size_t(band)].Objects[size_t(index)];
    }
    // Serializes the whole template; comparing these strings checks that two document states are
    // equal.
    std::string text() { return WriteTemplateText(report.Template); }
};

// Four pixels at 96 dpi, about 1.058 mm.
const double kStep4 = 4 * 25.4 / 96; // the default grid step in mm

} // namespace

TEST_F(DocFixture, InsertSnapsToTheGridOnlyWithGridAlign)
{
    // Positions round to the nearest step. With grid 8 the step doubles to about 2.117 mm, so 5.0
    // mm is 2.36 steps (2) and 3.0 mm is 1.42 steps (1).
    struct Case {
        bool align;
        int grid;
        double x, y, wantX, wantY;
    } cases[] = {
        {true, 4, 5.0, 3.0, 5 * kStep4, 3 * kStep4}, // 5.0 mm is 4.72 steps, 3.0 mm 2.83 steps
        {true, 8, 5.0, 3.0, 2 * 2 * kStep4, 2 * kStep4},
        {true, 0, 5.0, 3.0, 5 * kStep4, 3 * kStep4}, // a grid size of 0 counts as 4
        {false, 4, 5.0, 3.0, 5.0, 3.0},
        {true, 4, -3.0, -0.1, 0, 0}, // never left of or above the band
    };
    for (const auto& c : cases) {
        options.GridAlign = c.align;
        options.GridSize = c.grid;
        // InsertObject returns the new object's index within the band and makes it the only
        // selection.
        const int i = doc.InsertObject(ObjectKind::Memo, 1, c.x, c.y);
        ASSERT_GE(i, 0);
        EXPECT_NEAR(obj(1, i).Left, c.wantX, 1e-9) << c.align << " " << c.grid;
        EXPECT_NEAR(obj(1, i).Top, c.wantY, 1e-9) << c.align << " " << c.grid;
        EXPECT_EQ(doc.Selection(), (std::vector<SelectionItem>{{1, i}}));
    }
    // A band index that does not exist inserts nothing and returns -1.
    EXPECT_EQ(doc.InsertObject(ObjectKind::Memo, 7, 0, 0), -1);
    EXPECT_TRUE(doc.Modified());
}

TEST_F(DocFixture, NewObjectsAndBandsGetUnusedNames)
{
    // Names are numbered per object kind across the whole template, so the second memo is Memo2
    // even though it sits in another band.
    doc.InsertObject(ObjectKind::Memo, 0, 0, 0);
    doc.InsertObject(ObjectKind::Memo, 1, 0, 0);
    doc.InsertObject(ObjectKind::QRCode, 1, 0, 0);
    EXPECT_EQ(obj(0, 0).Name, "Memo1");
    EXPECT_EQ(obj(1, 0).Name, "Memo2");
    EXPECT_EQ(obj(1, 1).Name, "QRCode1");
    EXPECT_EQ(report.Template.Pages[0].Bands[1].Name, "MasterData1");
    // Bands are stacked below one another.
    const auto& bands = report.Template.Pages[0].Bands;
    EXPECT_GE(bands[1].Top, bands[0].Top + bands[0].Height);
}

TEST_F(DocFixture, MoveAndResizeSnapTheResultAndStayInside)
{
    options.GridAlign = true;
    const int i = doc.InsertObject(ObjectKind::Memo, 1, 10 * kStep4, 2 * kStep4);
    // Snapping applies to the resulting position: 10 + 1.3 = 11.3 steps becomes 11, and 2 + 0.4 =
    // 2.4 becomes 2.
    doc.MoveSelection(1.3 * kStep4, 0.4 * kStep4);
    EXPECT_NEAR(obj(1, i).Left, 11 * kStep4, 1e-9);
    EXPECT_NEAR(obj(1, i).Top, 2 * kStep4, 1e-9);
    // A move past the band's top-left corner is clamped to 0.
    doc.MoveSelection(-100, -100);
    EXPECT_EQ(obj(1, i).Left, 0);
    EXPECT_EQ(obj(1, i).Top, 0);
    // Width is clamped at 0. The height worked out here assumes a 5 mm starting height: 5 / 1.058
    // = 4.72 steps, plus 0.6 gives 5.32, which snaps to 5 steps.
    doc.ResizeSelection(-1000, 0.6 * kStep4);
    EXPECT_EQ(obj(1, i).Width, 0);
    EXPECT_NEAR(obj(1, i).Height, std::round((5 + 0.6 * kStep4) / kStep4) * kStep4, 1e-9);

    // With the grid off, the move adds the exact amounts to the clamped position of 0, 0.
    options.GridAlign = false;
    doc.MoveSelection(0.3, 0.7);
    EXPECT_NEAR(obj(1, i).Left, 0.3, 1e-9);
    EXPECT_NEAR(obj(1, i).Top, 0.7, 1e-9);
}

TEST_F(DocFixture, UndoAndRedoWalkTheSteps)
{
    // Insert, memo text and move are three separate undo steps, undone and redone in reverse and
    // forward order.
    const std::string empty = text();
    doc.InsertObject(ObjectKind::Memo, 1, 0, 0);
    doc.SetMemo({1, 0}, {"one"});
    const std::string afterMemo = text();
    doc.MoveSelection(10, 0);
    const std::string afterMove = text();

    EXPECT_TRUE(doc.Undo());
    EXPECT_EQ(text(), afterMemo);
    EXPECT_TRUE(doc.Undo());
    EXPECT_TRUE(doc.Undo());
    EXPECT_EQ(text(), empty);
    EXPECT_FALSE(doc.Undo());
    EXPECT_TRUE(doc.Redo());
    EXPECT_TRUE(doc.Redo());
    EXPECT_EQ(text(), afterMemo);
    EXPECT_TRUE(doc.Redo());
    EXPECT_EQ(text(), afterMove);
    EXPECT_FALSE(doc.Redo());

    // A new change after an undo drops what could have been redone.
    doc.Undo();
    doc.InsertBand(BandType::PageFooter);
    EXPECT_FALSE(doc.CanRedo());
    EXPECT_TRUE(doc.Modified());
}

TEST_F(DocFixture, DeleteCopyAndPaste)
{
    // Copies both objects of band 0, then pastes them into band 1, which is selected as a band
    // through index -1.
    doc.InsertObject(ObjectKind::Memo, 0, 0, 0);
    doc.SetMemo({0, 0}, {"title"});
    doc.InsertObject(ObjectKind::Line, 0, 0, 0);
    doc.Select({{0, 0}, {0, 1}});
    ASSERT_TRUE(doc.CopySelection());
    doc.Select({{1, -1}});
    ASSERT_TRUE(doc.Paste());
    const auto& master = report.Template.Pages[0].Bands[1];
    ASSERT_EQ(master.Objects.size(), 2u);
    EXPECT_EQ(master.Objects[0]->Memo, std::vector<std::string>{"title"});
    // Pasted objects take the next unused names, so the copies become Memo2 and Line2 instead of
    // keeping the originals' names.
    EXPECT_EQ(master.Objects[0]->Name, "Memo2");
    EXPECT_EQ(master.Objects[1]->Name, "Line2");
    EXPECT_EQ(doc.Selection(), (std::vector<SelectionItem>{{1, 0}, {1, 1}}));

    // Deleting objects of a band and the band together removes each once.
    doc.Select({{0, 1}, {0, 0}, {1, -1}});
    // Objects in band 0 and band 1 itself are deleted together; afterwards the selection is empty,
    // so a second delete returns false.
    ASSERT_TRUE(doc.DeleteSelection());
    ASSERT_EQ(report.Template.Pages[0].Bands.size(), 1u);
    EXPECT_TRUE(report.Template.Pages[0].Bands[0].Objects.empty());
    EXPECT_FALSE(doc.DeleteSelection());

    // A copied band is pasted at the end of the page with fresh names of its own.
    doc.Undo();
    doc.Select({{1, -1}});
    ASSERT_TRUE(doc.CopySelection());
    ASSERT_TRUE(doc.Paste());
    const auto& bands = report.Template.Pages[0].Bands;
    ASSERT_EQ(bands.size(), 3u);
    EXPECT_EQ(bands[2].Name, "MasterData2");
    EXPECT_EQ(bands[2].Objects.size(), 2u);
    EXPECT_NE(bands[2].Objects[0]->Name, bands[1].Objects[0]->Name);
    EXPECT_GE(bands[2].Top, bands[1].Top + bands[1].Height);
}

TEST_F(DocFixture, BandHeightMovesTheBandsBelow)
{
    // With the grid off the new height is not snapped, so the band below moves down by exactly 7.
    options.GridAlign = false;
    auto& bands = report.Template.Pages[0].Bands;
    const double below = bands[1].Top;
    doc.SetBandHeight(0, bands[0].Height + 7);
    EXPECT_NEAR(bands[1].Top, below + 7, 1e-9);
    // A negative height is clamped to 0.
    doc.SetBandHeight(0, -5);
    EXPECT_EQ(bands[0].Height, 0);
}

TEST_F(DocFixture, SaveAndReopenGiveTheSameTemplate)
{
    poshost::test::TempDir dir;
    doc.InsertObject(ObjectKind::Memo, 1, 12, 3);
    doc.SetMemo({1, 0}, {H("合计: [_合计]"), "[MoneyCn(_合计)]"});
    // FontBold applies to the current selection, which is the memo just inserted.
    setDesignerProperty(doc, "FontBold", "True");
    doc.InsertObject(ObjectKind::QRCode, 0, 0, 0);
    const std::string before = text();
    // The file name contains non-ASCII characters and a space.
    const std::string path = dir.file("模板 1.rmf");
    doc.SaveAs(path);
    EXPECT_EQ(doc.FileName(), path);
    EXPECT_FALSE(doc.Modified());
    EXPECT_EQ(doc.RecentFiles().Files().front(), path);

    Report other;
    DesignerOptions otherOptions;
    DesignerDocument reopened(other, otherOptions);
    // Opening loads the template, takes the path as the file name, and starts without undo history
    // or the modified flag.
    reopened.Open(path);
    EXPECT_EQ(WriteTemplateText(other.Template), before);
    EXPECT_EQ(reopened.FileName(), path);
    EXPECT_FALSE(reopened.Modified());
    EXPECT_FALSE(reopened.CanUndo());

    // A file that cannot be read leaves everything as it was.
    EXPECT_THROW(reopened.Open(dir.file("missing.rmf")), ReportError);
    EXPECT_EQ(reopened.FileName(), path);
    EXPECT_EQ(WriteTemplateText(other.Template), before);
}

TEST_F(DocFixture, NewIsUntitledInAnyLetterCase)
{
    EXPECT_EQ(doc.FileName(), "Untitled");
    EXPECT_TRUE(doc.IsUntitled());
    // The untitled name is compared case-insensitively, and an empty name also counts as untitled.
    doc.Attach("UNTITLED");
    EXPECT_TRUE(doc.IsUntitled());
    doc.Attach("/x/a.rmf");
    EXPECT_FALSE(doc.IsUntitled());
    doc.Attach("");
    EXPECT_TRUE(doc.IsUntitled());
}

TEST(DesignerRecentFiles, NineAtMostMostRecentFirst)
{
    RecentFileList recent;
    // After eleven adds only the nine newest remain, newest first: 11 down to 3.
    for (int i = 1; i <= 11; ++i) recent.Add("/t/" + std::to_string(i) + ".rmf");
    ASSERT_EQ(recent.Files().size(), 9u);
    EXPECT_EQ(recent.Files().front(), "/t/11.rmf");
    EXPECT_EQ(recent.Files().back(), "/t/3.rmf");
    // Adding a path already listed moves it to the front without a duplicate; the list becomes 5,
    // 11, 10, 9, ...
    recent.Add("/t/5.rmf");
    EXPECT_EQ(recent.Files().front(), "/t/5.rmf");
    EXPECT_EQ(recent.Files().size(), 9u);
    EXPECT_EQ(std::count(recent.Files().begin(), recent.Files().end(), "/t/5.rmf"), 1);
    // An empty path is ignored.
    recent.Add("");
    EXPECT_EQ(recent.Files().front(), "/t/5.rmf");
    // An entry of the list itself moves to the front intact.
    recent.Add(recent.Files()[3]);
    EXPECT_EQ(recent.Files().front(), "/t/9.rmf");
    EXPECT_EQ(recent.Files()[1], "/t/5.rmf");
}

TEST_F(DocFixture, PropertiesInUnitsAndRejectedValues)
{
    options.GridAlign = false;
    // The first memo sits at 25.4 mm, exactly 1 inch or 96 pixels at 96 dpi.
    doc.InsertObject(ObjectKind::Memo, 1, 25.4, 0);
    doc.InsertObject(ObjectKind::Memo, 1, 0, 0);
    doc.Select({{1, 0}});
    auto value = [&](const std::string& name) {
        for (const auto& p : listDesignerProperties(doc))
            if (p.Name == name) return p.Value;
        return QStringLiteral("<none>");
    };
    EXPECT_EQ(value("Left"), "25.4");
    // The unit setting changes only how values are shown and read: 25.4 mm shows as 1 inch, 2
    // inches are stored as 50.8 mm, and 50.8 mm shows as 192 pixels.
    options.Units = rmuInches;
    EXPECT_EQ(value("Left"), "1");
    ASSERT_TRUE(setDesignerProperty(doc, "Left", "2"));
    EXPECT_NEAR(obj(1, 0).Left, 50.8, 1e-9);
    options.Units = rmuPixels;
    EXPECT_EQ(value("Left"), "192");

    // Each rejected value must leave no undo step. The bad values cover text that is not a number,
    // a negative width, an out-of-range FrameLines, an unknown alignment, a name already taken in
    // any letter case, an empty name, Memo set through this route, and an unknown property.
    doc.ClearUndo();
    struct Bad {
        const char* name;
        const char* value;
    } bad[] = {{"Left", "abc"},   {"Width", "-1"}, {"FrameLines", "16"}, {"HAlign", "Middle"}, {"Name", "Memo2"},
               {"Name", "memo2"}, {"Name", ""},    {"Memo", "x"},        {"NoSuch", "1"}};
    for (const auto& b : bad) EXPECT_FALSE(setDesignerProperty(doc, b.name, QString::fromUtf8(b.value))) << b.name;
    EXPECT_FALSE(doc.CanUndo());

    // A non-ASCII name is accepted and stored in the host encoding that H converts to.
    ASSERT_TRUE(setDesignerProperty(doc, "Name", QStringLiteral("金额")));
    EXPECT_EQ(obj(1, 0).Name, H("金额"));
    ASSERT_TRUE(setDesignerProperty(doc, "FillColor", "#ff0000"));
    // Colours are shown in upper-case hex whatever case was typed.
    EXPECT_EQ(value("FillColor"), "#FF0000");

    // Band and page properties when no object is selected.
    doc.Select({{1, -1}});
    ASSERT_TRUE(setDesignerProperty(doc, "DataSet", QStringLiteral("明细")));
    EXPECT_EQ(report.Template.Pages[0].Bands[1].DataSet, H("明细"));
    // The band type cannot be changed through the inspector.
    EXPECT_FALSE(setDesignerProperty(doc, "Type", "PageFooter"));
    // With nothing selected, the page's own properties are edited.
    doc.ClearSelection();
    ASSERT_TRUE(setDesignerProperty(doc, "Orientation", "Landscape"));
    EXPECT_EQ(report.Template.Pages[0].Orientation, PageOrientation::Landscape);
}

// The inspector shows list values in Chinese and reads them in Chinese or by their English names.
TEST_F(DocFixture, ListValuesAreShownInChineseAndReadInEitherLanguage)
{
    doc.InsertObject(ObjectKind::Memo, 1, 0, 0);
    // A property that is not listed comes back as a default DesignerProperty, with an empty value
    // and no choices.
    auto property = [&](const std::string& name) {
        for (const auto& p : listDesignerProperties(doc))
            if (p.Name == name) return p;
        return DesignerProperty{};
    };
    struct Case {
        std::vector<SelectionItem> selection; // empty: the page
        const char* name;
        const char* input;
        const char* shown;
    };
    const Case cases[] = {
        {{{1, 0}}, "FontBold", "True", "是"},    {{{1, 0}}, "FontBold", "否", "否"},
        {{{1, 0}}, "FontBold", "1", "是"},       {{{1, 0}}, "FontBold", "false", "否"},
        {{{1, 0}}, "HAlign", "Right", "右对齐"}, {{{1, 0}}, "HAlign", "居中", "居中"},
        {{{1, 0}}, "VAlign", "Bottom", "底端"},  {{{1, 0}}, "VAlign", "顶端", "顶端"},
        {{{1, 0}}, "FillColor", "none", "无"},   {{{1, 0}}, "FillColor", "#00FF00", "#00FF00"},
        {{{1, 0}}, "FillColor", "无", "无"},     {{}, "Orientation", "Landscape", "横向"},
        {{}, "Orientation", "纵向", "纵向"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + c.input);
        if (c.selection.empty())
            doc.ClearSelection();
        else
            doc.Select(c.selection);
        ASSERT_TRUE(setDesignerProperty(doc, c.name, QString::fromUtf8(c.input)));
        EXPECT_EQ(property(c.name).Value, QString::fromUtf8(c.shown));
        // For list-valued properties, the shown value must be one of the offered choices.
        if (!property(c.name).Choices.isEmpty()) {
            EXPECT_TRUE(property(c.name).Choices.contains(property(c.name).Value));
        }
    }
    doc.Select({{1, 0}});
    EXPECT_EQ(property("FontBold").Choices, (QStringList{QStringLiteral("是"), QStringLiteral("否")}));
    // An English name that matches no value is still rejected.
    EXPECT_FALSE(setDesignerProperty(doc, "HAlign", "Middle"));
    doc.Select({{1, -1}});
    EXPECT_EQ(property("Type").Value, QStringLiteral("主项数据"));
}

TEST(DesignerSettingsStore, MemoryStoreKeepsOneSetPerFileID)
{
    // Settings are stored per report FileID, so a second report with another ID sees none of the
    // first one's settings.
    MemoryDesignerSettingsStore store;
    Report a, b;
    a.FileID = "1001";
    b.FileID = "1002";
    DesignerOptions opts;
    opts.GridSize = 8;
    opts.Units = rmuInches;
    opts.AutoOpenLastFile = true;
    std::vector<std::string> files;
    for (int i = 0; i < 12; ++i) files.push_back("/f" + std::to_string(i));
    // Twelve recent files are saved, but only nine come back when loaded.
    store.SaveOptions(a, opts, files);

    DesignerOptions loaded;
    // LoadOptions leaves Language as it was; LoadLanguage returns the given default when nothing
    // is stored for that FileID.
    loaded.Language = "current";
    store.LoadOptions(a, loaded);
    EXPECT_EQ(loaded.GridSize, 8);
    EXPECT_EQ(loaded.Units, rmuInches);
    EXPECT_EQ(loaded.Language, "current");
    bool autoOpen = false;
    std::vector<std::string> recent;
    store.LoadRecentFiles(a, autoOpen, recent);
    EXPECT_TRUE(autoOpen);
    EXPECT_EQ(recent.size(), 9u);

    DesignerOptions fresh;
    store.LoadOptions(b, fresh);
    EXPECT_EQ(fresh, DesignerOptions{});
    autoOpen = false;
    recent.clear();
    store.LoadRecentFiles(b, autoOpen, recent);
    EXPECT_FALSE(autoOpen);
    EXPECT_TRUE(recent.empty());
    EXPECT_EQ(store.LoadLanguage(b, "zh"), "zh");
}

TEST(DesignerDocument, BandsLeftAtTheTopAreLaidOutBelowOneAnother)
{
    Report report;
    Page page;
    // All three bands start with Top 0; attaching the document lays them out one below another
    // without marking it modified.
    for (auto type : {BandType::PageHeader, BandType::MasterData, BandType::PageFooter}) {
        Band band;
        band.Type = type;
        band.Height = 10;
        page.Bands.push_back(std::move(band));
    }
    report.Template.Pages.push_back(std::move(page));
    DesignerOptions options;
    DesignerDocument doc(report, options);
    doc.Attach("");
    const auto& bands = report.Template.Pages[0].Bands;
    EXPECT_EQ(bands[0].Top, 0);
    EXPECT_GE(bands[1].Top, 10);
    EXPECT_GE(bands[2].Top, bands[1].Top + 10);
    EXPECT_FALSE(doc.Modified());
}
