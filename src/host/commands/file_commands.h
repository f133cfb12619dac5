#pragma once
// Whole-file commands; the file's bytes are the text, unchanged in both directions.
//   "读取文件" -> FileCommands::readFile   answers the text or "file does not exist"
//   "写入文件" -> FileCommands::writeFile  answers "success" or "file already exists"
// A file that cannot be read or created gets no answer (logged). Neither throws.
#include "host/console_request.h"

#include <optional>
#include <string>
#include <string_view>

namespace poshost::platform {
class IniFile;
}

namespace poshost::host {

class FileCommands {
public:
    // posIni (may be null) maps drive letters of the page's file names.
    explicit FileCommands(const platform::IniFile* posIni = nullptr);

    void readFile(const ConsoleRequest& req);
    void writeFile(const ConsoleRequest& req);

private:
    const platform::IniFile* posIni_;
};

// The bytes of a regular file, or "file does not exist" (also for a folder). Throws
// std::runtime_error when the file exists but cannot be read.
std::string readFileText(const std::string& localPath);
// Creates a new file with the bytes; "success", or "file already exists" without touching the file.
// The file appears whole or not at all. Throws std::runtime_error when it cannot be created.
std::string writeNewFileText(const std::string& localPath, const std::string& bytes);
// The same for a page text whose "#13" and "#10" stand for CR and LF (decodeLineBreaks), decoded as it
// is written, so a long text is never copied whole.
std::string writeNewFileWithLineBreaks(const std::string& localPath, std::string_view pageText);

} // namespace poshost::host
