#pragma once
// The designer's Save that uploads every template saved under its own name to the vendor's template
// service, and the hand-over between the designer and the template market.
#include <QtGlobal>

#include <string>

namespace poshost::report {
class DesignerWindow;
}

namespace poshost::print {

// A transfer without bytes for this long (connecting included) fails the upload.
inline constexpr int kUploadStallMs = 30 * 1000;
// A reply larger than this (head included) fails the upload: the service answers with a short text.
inline constexpr qint64 kUploadReplyMaxBytes = 1024 * 1024;

// POSTs the bytes of the file at `path` (a file-system name) to the template service's
// "/rm/update.php?user_key=...&file_id=...&file_name=..." (file name without folder, in the host code
// page; user key and FileID in the host code page) and returns the reply body as a host text. Any
// failure (no service host, file missing, connection, HTTP error status) gives an empty text.
std::string UploadTemplate(const std::string& userKey, const std::string& fileId, const std::string& path);

// The designer's Save: a named template is written and uploaded (a non-empty reply is shown); an
// untitled one asks for a name and is saved as that name + ".rmf" in the report's template folder,
// without upload. Returns whether the template was saved.
bool TemplateFileSave(report::DesignerWindow& form);

// Opens the template market on the designer's report (in the market program, print/market_program.h)
// and waits for it; after a download the designer opens the template, fills the objects named by the
// link's "VCL_" + n with the texts "T_" + n, saves (and uploads) it and opens it again.
void OpenTemplateMarket(report::DesignerWindow& form);

// The menu item "选择模板".
void TemplateMarketClick(report::DesignerWindow& form);

} // namespace poshost::print
