// Designer settings per FileID in the registry store, and the template menu, through the store and
// through real designer windows.
#include "print/designer_settings.h"

#include "platform/codepage.h"
#include "platform/folders.h"
#include "platform/registry.h"
#include "report/report.h"
#include "report/ui/designer_form.h"
#include "support/test_support.h"

#include <QAction>
#include <QDir>
#include <QMenu>
#include <QMenuBar>

#include <gtest/gtest.h>

#include <map>
#include <memory>

using namespace poshost;
using namespace poshost::print;
using platform::Registry;
using platform::RegistryHive;

namespace {

// Every designer setting here lives in the current-user hive.
constexpr RegistryHive HKCU = RegistryHive::CurrentUser;

// The store is bound to db, and the value and set helpers reach the same file through Registry
// under the same key layout, so tests can put texts in place, or read them, behind the store's
// back.
class DesignerSettings : public ::testing::Test {
protected:
    test::TempDir dir;
    std::string db = dir.file("registry.db");
    RegistryDesignerSettingsStore store{db};

    // reportFor hands out references, so each Report is kept here for the whole test, one per
    // FileID.
    std::map<std::string, std::unique_ptr<report::Report>> reports_;
    const report::Report& reportFor(const std::string& fileId)
    {
        // operator[] creates an empty pointer on first use, and the pointer is filled once with
        // that FileID.
        auto& r = reports_[fileId];
        if (!r) {
            r = std::make_unique<report::Report>();
            r->FileID = fileId;
        }
        return *r;
    }
    std::string key(const std::string& fileId, const std::string& sub)
    {
        return "Software\\ZQ SoftWare\\Report Machine\\" + fileId + "\\RMReport\\" + sub;
    }
    std::optional<std::string> value(const std::string& fileId, const std::string& sub, const std::string& name)
    {
        // A fresh Registry on each call reads what is in the file at that moment.
        return Registry(db).readString(HKCU, key(fileId, sub), name);
    }
    void set(const std::string& fileId, const std::string& sub, const std::string& name, const std::string& v)
    {
        Registry(db).writeString(HKCU, key(fileId, sub), name, v);
    }
    // Existing files to put into recent lists.
    std::string file(const std::string& name)
    {
        const std::string path = dir.file(name);
        test::writeFile(path, "x");
        return path;
    }
};

} // namespace

TEST_F(DesignerSettings, FirstUseGivesDefaultsAndCreatesTheKey)
{
    const auto& r = reportFor("1001");
    // These fields start at non-default values, so each check below shows whether LoadOptions
    // replaced the field or left it alone.
    report::DesignerOptions o;
    o.Language = "current";
    o.GridSize = 9;
    o.Units = 0;
    o.InspSplitPos1 = 123;
    o.LocalizedPropertyName = false;
    store.LoadOptions(r, o);
    // With nothing stored, GridSize, Units and LocalizedPropertyName take the store's defaults
    // even over the values passed in.
    EXPECT_EQ(o.GridSize, 4);
    EXPECT_EQ(o.Units, 2);
    EXPECT_TRUE(o.LocalizedPropertyName);
    EXPECT_EQ(o.InspSplitPos, 75);
    EXPECT_EQ(o.InspSplitPos1, 123); // the inspector's own when nothing is stored
    EXPECT_EQ(o.FieldsSplitPos, 75);
    EXPECT_EQ(o.WorkSpaceColor, 16777215);
    // Language is left as passed; LoadLanguage returns its second argument when nothing is stored.
    EXPECT_EQ(o.Language, "current");
    EXPECT_EQ(store.LoadLanguage(r, "current"), "current");
    bool autoOpen = true;
    // The "stale" entry shows that the list is cleared, not appended to.
    std::vector<std::string> files{"stale"};
    store.LoadRecentFiles(r, autoOpen, files);
    EXPECT_FALSE(autoOpen);
    EXPECT_TRUE(files.empty());
    // Loading alone creates the settings key.
    EXPECT_TRUE(Registry(db).keyExists(HKCU, "Software\\ZQ SoftWare\\Report Machine\\1001\\RMReport"));
}

TEST_F(DesignerSettings, StoredTextsThatAreNoNumbersGiveDefaults)
{
    const struct {
        const char* sub;
        const char* name;
        const char* stored;
        // A pointer to member picks the int field that this row checks.
        int report::DesignerOptions::*field;
        int expected;
    } numbers[] = {
        {kDesignerFormKey, "GridSize", "0", &report::DesignerOptions::GridSize, 4},
        {kDesignerFormKey, "GridSize", "12", &report::DesignerOptions::GridSize, 12},
        {kDesignerFormKey, "GridSize", "1.5", &report::DesignerOptions::GridSize, 4},
        {kDesignerFormKey, "Units", "abc", &report::DesignerOptions::Units, 2},
        {kDesignerFormKey, "Units", "1", &report::DesignerOptions::Units, 1},
        {kDesignerFormKey, "WorkSpaceColor", "255", &report::DesignerOptions::WorkSpaceColor, 255},
        {kDesignerFormKey, "WorkSpaceColor", "", &report::DesignerOptions::WorkSpaceColor, 16777215},
        {kInspFormKey, "SplitPos", "99999999999", &report::DesignerOptions::InspSplitPos, 75},
        {kInspFormKey, "SplitPos", "120", &report::DesignerOptions::InspSplitPos, 120},
        {kInsFieldsFormKey, "SplitPos", "60", &report::DesignerOptions::FieldsSplitPos, 60},
    };
    // Every row uses FileID "N"; a later row with the same name overwrites the earlier text before
    // loading.
    for (const auto& c : numbers) {
        set("N", c.sub, c.name, c.stored);
        report::DesignerOptions o;
        store.LoadOptions(reportFor("N"), o);
        EXPECT_EQ(o.*(c.field), c.expected) << c.name << "=" << c.stored;
    }
    const struct {
        const char* stored;
        bool expected;
    } switches[] = {{"0", false}, {"1", true}, {"2", true}, {"yes", true}, {"", true}};
    for (const auto& c : switches) {
        set("S", kDesignerFormKey, "GridShow", c.stored);
        report::DesignerOptions o;
        store.LoadOptions(reportFor("S"), o);
        EXPECT_EQ(o.GridShow, c.expected) << c.stored;
    }
}

TEST_F(DesignerSettings, TwoFileIDsKeepTheirOwnSettings)
{
    report::DesignerOptions a;
    a.GridSize = 10;
    a.Units = 0;
    a.GridShow = false;
    a.Language = H("简体中文");
    a.AutoOpenLastFile = true;
    const std::string fa = file("甲.rmf");
    // The third argument is the recent-file list that is saved with the options.
    store.SaveOptions(reportFor("A"), a, {fa});

    report::DesignerOptions b;
    b.GridSize = 6;
    const std::string fb1 = file("b1.rmf"), fb2 = file("b2.rmf");
    store.SaveOptions(reportFor("B"), b, {fb1, fb2});

    report::DesignerOptions la, lb;
    store.LoadOptions(reportFor("A"), la);
    store.LoadOptions(reportFor("B"), lb);
    EXPECT_EQ(la.GridSize, 10);
    EXPECT_EQ(la.Units, 0);
    EXPECT_FALSE(la.GridShow);
    EXPECT_EQ(lb.GridSize, 6);
    // b's GridShow was left at its default and comes back true.
    EXPECT_TRUE(lb.GridShow);
    EXPECT_EQ(store.LoadLanguage(reportFor("A"), "x"), H("简体中文"));
    // B's language is whatever b held when it was saved.
    EXPECT_EQ(store.LoadLanguage(reportFor("B"), "x"), b.Language);

    bool autoA = false, autoB = true;
    std::vector<std::string> filesA, filesB;
    store.LoadRecentFiles(reportFor("A"), autoA, filesA);
    store.LoadRecentFiles(reportFor("B"), autoB, filesB);
    // AutoOpenLastFile is stored per FileID, so both passed-in values are overwritten, each from
    // its own key.
    EXPECT_TRUE(autoA);
    EXPECT_FALSE(autoB);
    EXPECT_EQ(filesA, std::vector<std::string>{fa}); // a Chinese path survives the host code page
    EXPECT_EQ(filesB, (std::vector<std::string>{fb1, fb2}));
    // Stored as texts: switches "0"/"1", numbers in decimal, paths in the host code page.
    EXPECT_EQ(value("A", kDesignerFormKey, "GridShow"), "0");
    EXPECT_EQ(value("A", kDesignerFormKey, "GridSize"), "10");
    // File1 holds the path after toHost, not the UTF-8 bytes of fa.
    EXPECT_EQ(value("A", kLastOpenFilesKey, "File1"), platform::toHost(QString::fromStdString(fa)));
}

TEST_F(DesignerSettings, RecentFilesEndAtTheFirstGapAndSavingDropsOlderEntries)
{
    set("R", kLastOpenFilesKey, "File1", file("1.rmf"));
    set("R", kLastOpenFilesKey, "File2", file("2.rmf"));
    set("R", kLastOpenFilesKey, "File3", file("3.rmf"));
    set("R", kLastOpenFilesKey, "File5", file("5.rmf"));
    bool autoOpen = false;
    std::vector<std::string> files;
    store.LoadRecentFiles(reportFor("R"), autoOpen, files);
    // File4 is missing, so reading stops there and File5 is never returned.
    EXPECT_EQ(files, (std::vector<std::string>{dir.file("1.rmf"), dir.file("2.rmf"), dir.file("3.rmf")}));

    set("R", kLastOpenFilesKey, "File2", "");
    // An empty File2 is a gap too, so only File1 is left.
    store.LoadRecentFiles(reportFor("R"), autoOpen, files);
    EXPECT_EQ(files, std::vector<std::string>{dir.file("1.rmf")});

    for (int i = 1; i <= 9; ++i) set("R", kLastOpenFilesKey, "File" + std::to_string(i), "old");
    // Saving four files removes File5 to File9 instead of leaving the older entries behind.
    store.SaveOptions(reportFor("R"), {}, {"a", "b", "c", "d"});
    for (int i = 1; i <= 9; ++i)
        EXPECT_EQ(value("R", kLastOpenFilesKey, "File" + std::to_string(i)).has_value(), i <= 4) << i;
    EXPECT_EQ(value("R", kLastOpenFilesKey, "File4"), "d");
}

// Real designer windows with the additions installed; the registry store is the app folder's.
class DesignerAdditions : public ::testing::Test {
protected:
    // Designer windows find the registry store in this app folder.
    test::TempDir app;
    void SetUp() override
    {
        platform::setAppFolder(app.path());
        // InstallDesignerAdditions changes the process-wide extension list, so it is saved here
        // and restored in TearDown for the tests that follow.
        saved_ = report::designerExtensions();
        InstallDesignerAdditions();
    }
    void TearDown() override { report::designerExtensions() = saved_; }

    std::string templateFile(const std::string& fileId, const std::string& name)
    {
        // Templates live under Report/<FileID> in the app folder.
        const std::string folder = app.file("Report/" + fileId);
        QDir().mkpath(QString::fromStdString(folder));
        report::Report r;
        r.Template.Pages.emplace_back();
        r.SaveToFile(folder + "/" + name);
        return folder + "/" + name;
    }

    // Opens a designer on a template of the FileID, lets `inside` work on it, and closes it.
    void design(const std::string& fileId, const std::string& path,
                const std::function<void(report::DesignerWindow&)>& inside)
    {
        report::Report r;
        r.FileID = fileId;
        r.ReportDir = app.file("Report/" + fileId);
        r.LoadFromFile(path);
        // The window is built on r, which must outlive it; both are scoped to this call, and
        // reject closes the window before r is destroyed.
        report::DesignerWindow form(r);
        form.show();
        inside(form);
        form.reject();
    }

private:
    report::DesignerExtensions saved_;
};

TEST_F(DesignerAdditions, TheMenuBarEndsWithTheTemplateMarketAndHidesHelp)
{
    design("M", templateFile("M", "a.rmf"), [](report::DesignerWindow& form) {
        QList<QAction*> visible;
        // Only visible actions count, because the Help menu stays in the bar while hidden.
        for (QAction* a : form.MenuBar()->actions())
            if (a->isVisible()) visible.push_back(a);
        ASSERT_FALSE(visible.isEmpty());
        QAction* last = visible.back();
        EXPECT_EQ(last->text(), QStringLiteral("模板市场"));
        EXPECT_EQ(report::DesignerWindow::GroupIndex(last->menu()), 40);
        const auto items = last->menu()->actions();
        ASSERT_EQ(items.size(), 1);
        EXPECT_EQ(items[0]->text(), QStringLiteral("选择模板"));
        EXPECT_EQ(items[0]->objectName(), QStringLiteral("padChooseTemplate"));
        EXPECT_TRUE(items[0]->isVisible());
        // The single item has no keyboard shortcut.
        EXPECT_TRUE(items[0]->shortcut().isEmpty());
        // Help is hidden, not removed.
        ASSERT_NE(form.HelpMenu(), nullptr);
        EXPECT_FALSE(form.HelpMenu()->menuAction()->isVisible());
        for (QAction* a : form.HelpMenu()->actions())
            if (!a->isSeparator()) {
                EXPECT_FALSE(a->isVisible()) << a->text().toStdString();
            }
    });
}

TEST_F(DesignerAdditions, OptionsAndRecentFilesFollowTheFileID)
{
    const std::string a1 = templateFile("A", "a1.rmf"), a2 = templateFile("A", "a2.rmf");
    const std::string b1 = templateFile("B", "b1.rmf");
    design("A", a1, [&](report::DesignerWindow& form) {
        // The options are changed inside the window, and a2 is opened so that it enters the recent
        // list; later design calls find both stored.
        form.Options().GridSize = 8;
        form.Options().Units = report::rmuInches;
        ASSERT_TRUE(form.OpenFile(a2));
    });
    design("B", b1, [&](report::DesignerWindow& form) {
        // B sees the defaults, so A's changes did not spread to it.
        EXPECT_EQ(form.Options().GridSize, 4);
        EXPECT_EQ(form.Options().Units, report::rmuMillimeters);
        EXPECT_TRUE(form.Document().RecentFiles().Files().empty());
    });
    design("A", a1, [&](report::DesignerWindow& form) {
        EXPECT_EQ(form.Options().GridSize, 8);
        EXPECT_EQ(form.Options().Units, report::rmuInches);
        // Only a2, the file opened through OpenFile, is listed, not a1 that the report was loaded
        // from.
        EXPECT_EQ(form.Document().RecentFiles().Files(), (std::vector<std::string>{a2}));
    });
    // The store is registry.db in the app folder.
    Registry registry(platform::appFile("registry.db"));
    EXPECT_EQ(registry.readString(HKCU, designerSettingsKey("A") + "\\Form\\RMDesignerForm", "GridSize"), "8");
    // B's untouched default was also written back on close.
    EXPECT_EQ(registry.readString(HKCU, designerSettingsKey("B") + "\\Form\\RMDesignerForm", "GridSize"), "4");
    EXPECT_EQ(registry.readString(HKCU, designerSettingsKey("A") + "\\Last Open Files", "File1"), a2);
}
