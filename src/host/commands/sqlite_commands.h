#pragma once
// SQLite store commands: two database slots the page opens, queries and closes.
//   "SQLite_Create"   -> SqliteCommands::create
//   "SQLite_GetTable" -> SqliteCommands::getTable
//   "SQLite_Free"     -> SqliteCommands::free
// Each answers always (also without "return") and never throws.
#include "host/console_request.h"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace poshost::platform {
class IniFile;
class SqliteDb;
} // namespace poshost::platform

namespace poshost::host {

class SqliteCommands {
public:
    // posIni (may be null) maps drive letters of the page's file names.
    explicit SqliteCommands(const platform::IniFile* posIni = nullptr);
    ~SqliteCommands();

    void create(const ConsoleRequest& req);
    void getTable(const ConsoleRequest& req);
    void free(const ConsoleRequest& req);

    // The answer "SQLite_GetTable" gives for a slot selector and an SQL text (host code page), in
    // consecutive parts (see buildTableAnswerParts).
    std::vector<std::string> tableAnswerParts(const std::string& selectDb, const std::string& hostSql);

private:
    std::unique_ptr<platform::SqliteDb>* slot(const std::string& selectDb);

    const platform::IniFile* posIni_;
    std::unique_ptr<platform::SqliteDb> slots_[2];
};

// The JSON answer (host code page) for the first statement of `utf8Sql` on `db`:
// {"data":[{"COL":"value",...},...],"code":1,"msg":"success"}, as consecutive parts of about 256 KiB, each
// ending at a row's end, so the answer is never copied whole while it grows. Throws platform::SqliteError
// when the statement cannot be prepared or run, other exceptions when the answer cannot be built.
std::vector<std::string> buildTableAnswerParts(platform::SqliteDb& db, std::string_view utf8Sql);

// Appends UTF-8 `text` escaped for a JSON string: backslash, double quote, CR and LF as \\ \" \r \n,
// other control characters as \u00XX, everything else as it is.
void appendJsonEscaped(std::string& out, std::string_view utf8Text);

} // namespace poshost::host
