#pragma once
// Store commands over ODBC:
//   "创建ACCESS" -> AdoStore::createAccess: creates a database file through a named catalog object
//   "执行SQL"    -> AdoStore::executeSql: connects the one shared connection and streams a statement's
//                   rows to the page, one event object per row
// Answers are JavaScript object literals put in place of every "[val]" of the page's "return"
// template; they are never quoted or escaped as a whole.
#include "host/commands/ado_odbc.h"
#include "host/console_request.h"

#include <QObject>
#include <string>
#include <string_view>
#include <vector>

namespace poshost::platform {
class IniFile;
}

namespace poshost::host {

class AdoStore : public QObject {
public:
    // posIni (may be null) maps drive letters of the page's file names.
    explicit AdoStore(QObject* parent = nullptr, const platform::IniFile* posIni = nullptr);

    void createAccess(const ConsoleRequest& req);
    // True when the run went through to the end: connection string and template given, connected,
    // and a statement given (whether the statement itself succeeded does not matter).
    bool executeSql(const ConsoleRequest& req);

    // The application's one connection and the connection string it was last given (host code page).
    OdbcConnection& connection() { return connection_; }
    const std::string& connectionString() const { return connectionString_; }

private:
    // Runs the statement on the connection with the Access conversion and keeps each row as the
    // text of adoRowFields; false when it gave no rows to read (failed, or returned no result set).
    // A failure after the first row keeps the rows read before it, returns true and sets brokeOff.
    bool openAdoQuery(std::vector<std::string>& rows, const std::string& hostSql, const std::string& convert,
                      bool& brokeOff);

    const platform::IniFile* posIni_;
    OdbcConnection connection_;
    std::string connectionString_;
};

// The statement after the Access conversion (host code page texts); unchanged unless convert is
// exactly "1". Access date literals (#...#) become quoted strings and "delete *" loses its "*",
// except on connections to the host's own database files; then "%~%" becomes "#".
std::string convertAccessSql(const std::string& connectionString, const std::string& sql, const std::string& convert);

// The row object {COL:"value",...,ROW_ID:n} of one row (host code page). Column names are written
// bare; values are escaped for a double-quoted JavaScript string; a value that could not be read is
// written as NAME:"", followed by a blank.
std::string adoRowObject(const std::vector<std::string>& columns, const std::vector<OdbcCell>& cells, long rowId);
// The row object up to "ROW_ID:": "{" and the columns (host code page).
std::string adoRowFields(const std::vector<std::string>& columns, const std::vector<OdbcCell>& cells);

// The page's connection string (host code page) made ready for the driver manager (UTF-8): the files and
// folders it names ("Database", "DBQ", "Data Source", "DefaultDir", "FileDSN", "SaveFile") are mapped
// like every path the page sends (platform::pagePath). Throws OdbcError, naming the provider, for a
// string made for an OLE DB provider other than the one over ODBC drivers ("MSDASQL"): only ODBC drivers
// are reached here.
std::string odbcConnectionString(const std::string& hostConnection, const platform::IniFile* posIni);

// True for the program identifiers that stand for a database catalog object ("ADOX.Catalog",
// optionally with a version suffix; case does not matter, as with registered identifiers).
bool isCatalogProgramId(std::string_view hostProgramId);

} // namespace poshost::host
