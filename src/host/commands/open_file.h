#pragma once
// "打开文件": an executable runs with the parameters; any other file goes to the desktop's opener
// (xdg-open). The outcome is not looked at.
#include <string>

namespace poshost::host {

// path: local path (already mapped); params: host code-page parameter text, split as Windows programs do.
void shellOpen(const std::string& path, const std::string& params);

} // namespace poshost::host
