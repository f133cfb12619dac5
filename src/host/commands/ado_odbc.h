#pragma once
// A thin layer over ODBC (unixODBC): one connection opened from a connection string, statements whose
// whole result is read as text at once, and the creation of an empty database file. Texts on this
// side are UTF-8, the character set the drivers use on these systems.
#include <functional>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace poshost::host {

// A failure reported by the driver manager or a driver; what() holds its diagnostic records.
class OdbcError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The statement ran but produced no result set (INSERT, UPDATE, DELETE, CREATE ...).
class OdbcNoResultSet : public OdbcError {
public:
    OdbcNoResultSet() : OdbcError("the statement returned no result set") {}
};

struct OdbcCell {
    std::string text;    // UTF-8; empty for NULL
    bool failed = false; // the value could not be read as text
};

// One connection to a data source, never prompting for a login.
class OdbcConnection {
public:
    OdbcConnection();
    ~OdbcConnection();
    OdbcConnection(const OdbcConnection&) = delete;
    OdbcConnection& operator=(const OdbcConnection&) = delete;

    // Connects with the connection string; a connection held before is closed first. Throws
    // OdbcError; the connection is then closed.
    void open(const std::string& connectionString);
    void close();
    bool isOpen() const { return dbc_ != nullptr; }

    // Runs one statement and reads its whole result as text: first the column names in result
    // order, then each row in turn. Throws OdbcNoResultSet when the statement ran without a result
    // set, OdbcError on any other failure.
    using ColumnsFn = std::function<void(const std::vector<std::string>& names)>;
    using RowFn = std::function<void(const std::vector<OdbcCell>& cells)>;
    void query(std::string_view sql, const ColumnsFn& onColumns, const RowFn& onRow);

private:
    void* dbc_ = nullptr; // SQLHDBC while connected
};

// The value of a keyword in an ODBC connection string (keywords compared without regard to case,
// values possibly in braces); empty when absent.
std::string connectionStringValue(std::string_view connectionString, std::string_view keyword);
// The connection string with the value of every keyword in `keywords` (compared without regard to case)
// replaced by map(value); everything else stays as written. A new value that cannot stand bare (it holds
// ";", "{" or "}", or begins or ends with a blank) is written in braces.
std::string mapConnectionStringValues(std::string_view connectionString,
                                      std::initializer_list<std::string_view> keywords,
                                      const std::function<std::string(const std::string&)>& map);

// Creates a new, empty database file: the file that the connection string names under "Database" or
// "DBQ" must not exist yet; the string's driver then makes it by connecting. Throws OdbcError when
// no file is named, the file exists, connecting fails or no file was made.
void createDatabaseFile(const std::string& connectionString);

} // namespace poshost::host
