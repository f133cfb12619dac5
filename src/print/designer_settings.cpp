/*
 * Reads and writes the report designer's options and recent-file list as text values under one
 * registry key per report FileID. It also installs the registry store, a template-market menu and
 * an uploading Save into the designer. Each Load or Save call builds a short-lived FileIDKey,
 * which opens the registry store, creates the per-FileID key and then reads or writes values in
 * its sub-keys. Numbers and switches pass through text and fall back to defaults.
 * InstallDesignerAdditions puts the store and two callbacks into the shared designerExtensions
 * hooks.
 */
#include "print/designer_settings.h"

#include "platform/codepage.h"
#include "platform/ini_file.h"
#include "platform/registry.h"
#include "print/template_upload.h"
#include "report/report.h"
#include "report/ui/designer_form.h"
#include "report/ui/report_ui.h"

#include <QAction>
#include <QMenu>

#include <algorithm>
#include <limits>
#include <memory>
#include <optional>

namespace poshost::print {

using platform::Registry;
using platform::RegistryError;
using platform::RegistryHive;

namespace {

constexpr RegistryHive kHive = RegistryHive::CurrentUser;

// One open registry store and the per-FileID key of one report (created when missing).
class FileIDKey {
public:
    // An empty path selects Registry::defaultPath(); the key path is derived from the report's
    // FileID through designerSettingsKey.
    FileIDKey(const std::string& path, const report::Report& report)
        : registry_(path.empty() ? Registry::defaultPath() : path), key_(designerSettingsKey(report.FileID))
    {
        // Runs on every construction, so each Load routine also creates the per-FileID key when it
        // is missing.
        registry_.createKey(kHive, key_);
    }

    // A NotString registry error reads as no value; any other RegistryError is rethrown to the
    // caller.
    std::optional<std::string> text(const char* sub, const char* name)
    {
        try {
            return registry_.readString(kHive, key_ + "\\" + sub, name);
        } catch (const RegistryError& e) {
            if (e.kind() == RegistryError::Kind::NotString) return std::nullopt;
            throw;
        }
    }
    // Falls back to def when the value is absent, is not an INI integer, or lies outside int
    // range; for example "5000000000" parses but exceeds INT_MAX, so def is returned.
    int number(const char* sub, const char* name, int def)
    {
        const auto v = text(sub, name);
        long long n = 0;
        if (!v || !platform::parseIniInteger(*v, n) || n < std::numeric_limits<int>::min() ||
            n > std::numeric_limits<int>::max())
            return def;
        return int(n);
    }
    // Any nonzero number is true, so a stored "2" reads as true; the default goes in as 1 or 0.
    bool flag(const char* sub, const char* name, bool def) { return number(sub, name, def ? 1 : 0) != 0; }

    void write(const char* sub, const char* name, const std::string& value)
    {
        registry_.writeString(kHive, key_ + "\\" + sub, name, value);
    }
    // Numbers are stored as decimal text and switches as "1" or "0", the same texts that number
    // and flag read back.
    void write(const char* sub, const char* name, int value) { write(sub, name, std::to_string(value)); }
    void write(const char* sub, const char* name, bool value) { write(sub, name, std::string(value ? "1" : "0")); }
    void deleteSub(const char* sub) { registry_.deleteKey(kHive, key_ + "\\" + sub); }

private:
    Registry registry_;
    std::string key_;
};

// A name counts only when it is non-empty and in the designer's list, so an unknown stored name
// leaves the current language in place.
bool knownLanguage(const std::string& name)
{
    const auto languages = report::designerLanguages();
    return !name.empty() && std::find(languages.begin(), languages.end(), name) != languages.end();
}

// Recent-file paths are file-system names; the registry holds host texts.
std::string pathToHost(const std::string& path) { return platform::toHost(QString::fromStdString(path)); }
std::string pathFromHost(const std::string& text) { return platform::fromHost(text).toStdString(); }

} // namespace

std::string designerRegistryRoot() { return "Software\\ZQ SoftWare\\Report Machine"; }

// For fileId "A1" this gives the root, then "\A1\RMReport".
std::string designerSettingsKey(const std::string& fileId)
{
    return designerRegistryRoot() + "\\" + fileId + "\\RMReport";
}

RegistryDesignerSettingsStore::RegistryDesignerSettingsStore(std::string registryPath) : path_(std::move(registryPath))
{}

// Unlike LoadOptions, the stored language is returned without checking it against the known
// languages; current is used only when no string value is read.
std::string RegistryDesignerSettingsStore::LoadLanguage(const report::Report& report, const std::string& current)
{
    FileIDKey key(path_, report);
    return key.text(kDesignerFormKey, "Language").value_or(current);
}

// Reads File1, File2 and so on, stopping at the first missing or empty value or after kMax
// entries. A gap at File2 therefore hides File3 and every later entry.
void RegistryDesignerSettingsStore::LoadRecentFiles(const report::Report& report, bool& autoOpenLastFile,
                                                    std::vector<std::string>& files)
{
    FileIDKey key(path_, report);
    autoOpenLastFile = key.flag(kDesignerFormKey, "AutoOpenLastFile", false);
    files.clear();
    for (size_t i = 1; i <= report::RecentFileList::kMax; ++i) {
        const auto v = key.text(kLastOpenFilesKey, ("File" + std::to_string(i)).c_str());
        if (!v || v->empty()) break;
        files.push_back(pathFromHost(*v));
    }
}

// Every option is overwritten from the store or its default, with two exceptions: Language is kept
// when the stored name is unknown, and InspSplitPos1 uses its current value as its default.
void RegistryDesignerSettingsStore::LoadOptions(const report::Report& report, report::DesignerOptions& o)
{
    FileIDKey key(path_, report);
    const std::string language = key.text(kDesignerFormKey, "Language").value_or(o.Language);
    if (knownLanguage(language)) o.Language = language;
    o.LocalizedPropertyName = key.flag(kDesignerFormKey, "LocalizedPropertyName", true);
    o.GridShow = key.flag(kDesignerFormKey, "GridShow", true);
    o.GridAlign = key.flag(kDesignerFormKey, "GridAlign", true);
    o.GridSize = key.number(kDesignerFormKey, "GridSize", 4);
    // A stored 0 is replaced by 4 as well, so a zero grid size is never loaded; negative values
    // pass through.
    if (o.GridSize == 0) o.GridSize = 4;
    o.Units = key.number(kDesignerFormKey, "Units", report::rmuMillimeters);
    o.EditAfterInsert = key.flag(kDesignerFormKey, "EditAfterInsert", false);
    o.BandTitles = key.flag(kDesignerFormKey, "BandTitles", true);
    o.ShowDropDownField = key.flag(kDesignerFormKey, "ShowDropDownField", true);
    o.UseTableName = key.flag(kDesignerFormKey, "UseTableName", true);
    o.WorkSpaceColor = key.number(kDesignerFormKey, "WorkSpaceColor", 16777215);
    o.InspFormColor = key.number(kDesignerFormKey, "InspFormColor", 16777215);
    o.InspSplitPos = key.number(kInspFormKey, "SplitPos", 75);
    o.InspSplitPos1 = key.number(kInspFormKey, "SplitPos1", o.InspSplitPos1);
    o.FieldsSplitPos = key.number(kInsFieldsFormKey, "SplitPos", 75);
}

// Writes every option LoadOptions reads, plus AutoOpenLastFile, and then replaces the recent-file
// list.
void RegistryDesignerSettingsStore::SaveOptions(const report::Report& report, const report::DesignerOptions& o,
                                                const std::vector<std::string>& recentFiles)
{
    FileIDKey key(path_, report);
    key.write(kDesignerFormKey, "Language", o.Language);
    key.write(kDesignerFormKey, "LocalizedPropertyName", o.LocalizedPropertyName);
    key.write(kDesignerFormKey, "AutoOpenLastFile", o.AutoOpenLastFile);
    key.write(kDesignerFormKey, "GridShow", o.GridShow);
    key.write(kDesignerFormKey, "GridAlign", o.GridAlign);
    key.write(kDesignerFormKey, "GridSize", o.GridSize);
    key.write(kDesignerFormKey, "Units", o.Units);
    key.write(kDesignerFormKey, "EditAfterInsert", o.EditAfterInsert);
    key.write(kDesignerFormKey, "BandTitles", o.BandTitles);
    key.write(kDesignerFormKey, "ShowDropDownField", o.ShowDropDownField);
    key.write(kInspFormKey, "SplitPos", o.InspSplitPos);
    key.write(kInspFormKey, "SplitPos1", o.InspSplitPos1);
    key.write(kDesignerFormKey, "UseTableName", o.UseTableName);
    key.write(kDesignerFormKey, "WorkSpaceColor", o.WorkSpaceColor);
    key.write(kDesignerFormKey, "InspFormColor", o.InspFormColor);
    key.write(kInsFieldsFormKey, "SplitPos", o.FieldsSplitPos);
    // The old sub-key is removed first so entries beyond the new list's length do not survive;
    // five stored files and two new ones leave only File1 and File2.
    key.deleteSub(kLastOpenFilesKey);
    // At most kMax files are stored; further entries are dropped.
    const size_t n = std::min(recentFiles.size(), report::RecentFileList::kMax);
    for (size_t i = 0; i < n; ++i)
        key.write(kLastOpenFilesKey, ("File" + std::to_string(i + 1)).c_str(), pathToHost(recentFiles[i]));
}

void CreateTemplateMenu(report::DesignerWindow& form)
{
    QMenu* market = form.AddTopLevelMenu(QStringLiteral("模板市场"), 40, QStringLiteral("padTemplateMarket"));
    market->menuAction()->setVisible(true);
    auto* choose = new QAction(QStringLiteral("选择模板"), market);
    choose->setObjectName(QStringLiteral("padChooseTemplate"));
    choose->setVisible(true);
    // The lambda holds a plain pointer to form, so the window must outlive the action; the menu
    // serves as the connection's context object.
    report::DesignerWindow* f = &form;
    QObject::connect(choose, &QAction::triggered, market, [f] { TemplateMarketClick(*f); });
    market->addAction(choose);

    // The Help menu stays, hidden with its items (separators are left as they are).
    if (QMenu* help = form.HelpMenu()) {
        help->menuAction()->setVisible(false);
        for (QAction* a : help->actions())
            if (!a->isSeparator()) a->setVisible(false);
    }
}

void InstallDesignerAdditions()
{
    report::InstallReportUi();
    auto& hooks = report::designerExtensions();
    // Default-constructed, so the store uses the default registry path; each call replaces the
    // store and both hooks.
    hooks.SettingsStore = std::make_shared<RegistryDesignerSettingsStore>();
    hooks.OnCreateMainMenu = [](report::DesignerWindow& form) { CreateTemplateMenu(form); };
    hooks.OnFileSave = [](report::DesignerWindow& form) { return TemplateFileSave(form); };
}

} // namespace poshost::print
