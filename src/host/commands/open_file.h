#pragma once
// "打开文件": an executable runs with the parameters; any other file goes to the desktop's opener
// (xdg-open). The outcome is not looked at.
#include <string>

namespace poshost::platform {
class IniFile;
}

namespace poshost::host {

class JsonCommand;

// path: local path (already mapped); params: host code-page parameter text, split as Windows programs do.
void shellOpen(const std::string& path, const std::string& params);
// The dialog command: "文件名" (mapped as page paths are, through "pos.ini") opened with "参数".
void openFileCommand(const JsonCommand& cmd, const platform::IniFile* posIni);

} // namespace poshost::host
