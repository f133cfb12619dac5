/*
 * Supports the designer's options with a grid-step conversion, a most-recent-first file list
 * capped at kMax, and a settings store held in memory per report FileID. It also holds the
 * process-wide extension hooks and the file-name prompt. designerSettingsStore and askFileName
 * each check the hooks first and fall back to the built-in behaviour only when the matching hook
 * is unset. The memory store keeps the order its interface sets: LoadLanguage fixes the language,
 * and LoadOptions must keep it while replacing the rest.
 */
#include "report/ui/designer_options.h"

#include "platform/codepage.h"
#include "report/report.h"

#include <QFileDialog>
#include <QFileInfo>

#include <algorithm>

namespace poshost::report {

double DesignerOptions::GridStepMM() const
{
    // A GridSize of zero or less is treated as 4 pixels, so the step is never zero.
    const int px = GridSize < 1 ? 4 : GridSize;
    // Pixels at 96 per inch become millimetres: 4 px * 25.4 / 96 ≈ 1.058 mm.
    return px * 25.4 / 96.0;
}

std::vector<std::string> designerLanguages() { return {H("简体中文")}; }

void RecentFileList::Add(const std::string& pathRef)
{
    // The copy is needed because Remove may erase the very element pathRef refers to, which would
    // leave it dangling for the insert below.
    const std::string path = pathRef; // pathRef may be one of our own entries
    if (path.empty()) return;
    // Removing first keeps entries unique, so re-adding an existing path only moves it to the
    // front.
    Remove(path);
    files_.insert(files_.begin(), path);
    // With 9 entries, adding a new path makes 10, and the oldest (last) one is dropped.
    if (files_.size() > kMax) files_.resize(kMax);
}

void RecentFileList::Remove(const std::string& pathRef)
{
    const std::string path = pathRef;
    files_.erase(std::remove(files_.begin(), files_.end(), path), files_.end());
}

std::string MemoryDesignerSettingsStore::LoadLanguage(const Report& report, const std::string& current)
{
    auto it = entries_.find(report.FileID);
    // A report with no saved entry, or a saved empty language, keeps the caller's current
    // language.
    if (it == entries_.end() || it->second.options.Language.empty()) return current;
    return it->second.options.Language;
}

void MemoryDesignerSettingsStore::LoadRecentFiles(const Report& report, bool& autoOpenLastFile,
                                                  std::vector<std::string>& files)
{
    auto it = entries_.find(report.FileID);
    if (it == entries_.end()) return;
    // Without an entry both outputs stay as they arrived (false and empty).
    autoOpenLastFile = it->second.options.AutoOpenLastFile;
    files = it->second.recent;
}

void MemoryDesignerSettingsStore::LoadOptions(const Report& report, DesignerOptions& options)
{
    auto it = entries_.find(report.FileID);
    if (it == entries_.end()) return;
    // The language chosen earlier by LoadLanguage survives, while the saved options replace
    // everything else.
    const std::string language = options.Language;
    options = it->second.options;
    options.Language = language;
}

void MemoryDesignerSettingsStore::SaveOptions(const Report& report, const DesignerOptions& options,
                                              const std::vector<std::string>& recentFiles)
{
    // operator[] creates the entry on the first save for a new FileID.
    Entry& e = entries_[report.FileID];
    e.options = options;
    // Only the first kMax paths are stored, so a list of 12 keeps its 9 most recent.
    e.recent.assign(recentFiles.begin(), recentFiles.begin() + std::min(recentFiles.size(), RecentFileList::kMax));
}

DesignerExtensions& designerExtensions()
{
    // A function-local static is built on first use and shared by every caller.
    static DesignerExtensions hooks;
    return hooks;
}

DesignerSettingsStore& designerSettingsStore()
{
    static MemoryDesignerSettingsStore memoryStore;
    auto& hooks = designerExtensions();
    // An installed hook store always wins; the memory store is used only while the hook is null.
    if (hooks.SettingsStore) return *hooks.SettingsStore;
    return memoryStore;
}

std::optional<std::string> askFileName(QWidget* parent, FileDialogKind kind, const QString& caption,
                                       const std::string& startDir)
{
    // When a handler is set it answers alone; parent and the template filter are not used.
    if (const auto& handler = designerExtensions().FileDialog) return handler(kind, caption, startDir);
    const QString filter = QStringLiteral("报表模板 (*.rmf);;所有文件 (*)");
    const QString dir = QString::fromStdString(startDir);
    QString name = kind == FileDialogKind::Open ? QFileDialog::getOpenFileName(parent, caption, dir, filter)
                                                : QFileDialog::getSaveFileName(parent, caption, dir, filter);
    // An empty name from the dialog means it was cancelled.
    if (name.isEmpty()) return std::nullopt;
    // Only Save names get the default suffix: "a/report" becomes "a/report.rmf", while
    // "report.txt" and every Open name stay as typed.
    if (kind == FileDialogKind::Save && QFileInfo(name).suffix().isEmpty()) name += QStringLiteral(".rmf");
    return name.toStdString();
}

} // namespace poshost::report
