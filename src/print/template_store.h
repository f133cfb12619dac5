#pragma once
// The local template store: one folder per FileID under "Report" in the app folder, one ".rmf" file per
// template, refreshed from the page's address when its digest differs from the page's.
#include <string>

namespace poshost::print {

// <app folder>/Report/<fileId>, without a trailing separator (file-system path; fileId in the host
// code page).
std::string TemplateFolder(const std::string& fileId);
// <folder>/<mbFile>.rmf (mbFile in the host code page).
std::string TemplateFile(const std::string& folder, const std::string& mbFile);

// Whether a FileID or template name (host code page) names one folder or file inside the template store:
// it is not empty, "." or "..", and holds no "/" or "\\" character and no NUL.
bool IsTemplateName(const std::string& hostName);

// Whether the template must be fetched: the file is missing, or `expectedMd5` is not empty and differs
// (exactly, case-sensitively) from the file's digest. Throws std::runtime_error when the file exists
// but cannot be read.
bool TemplateNeedsDownload(const std::string& templateFile, const std::string& expectedMd5);

// Fetches the template when TemplateNeedsDownload says so, showing the download window "模版升级" while
// it runs (a failed download shows its message and leaves an older file in place). Returns whether the
// template file exists afterwards. `address` is in the host code page. Digest errors are thrown.
bool RefreshTemplate(const std::string& templateFile, const std::string& address, const std::string& expectedMd5);

} // namespace poshost::print
