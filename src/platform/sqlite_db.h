#pragma once
// A thin wrapper over the sqlite3 C API for the page's local database files: open a file, run the
// first statement of an SQL text row by row, and give each field as text by the column's declared
// type. Texts here are UTF-8, as SQLite keeps them; callers convert at their edges.
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace poshost::platform {

// A failure of the wrapper. what() is the full message text, e.g.
// "Could not retrieve data.\rError [19]: Abort due to constraint violation.\r\"insert ...\": UNIQUE ..."
class SqliteError : public std::runtime_error {
public:
    SqliteError(const std::string& message, int code) : std::runtime_error(message), code_(code) {}
    int code() const { return code_; } // SQLite's result code, 0 when none was reported
private:
    int code_;
};

// Description of an SQLite primary result code ("SQL error or missing database" for 1).
std::string sqliteCodeDescription(int code);

// General floating-point text, for SQLite floats and every number a report shows as text: rounded to 15
// significant digits, "." as separator, trailing zeros dropped, fixed notation for 0.00001 <= |v| and at
// most 15 integer digits, otherwise scientific ("1.5E-7", "1E15"); "INF", "-INF", "NAN" for the special
// values.
std::string generalFloatText(double v);
void appendGeneralFloatText(std::string& out, double v);

// An open database. Closing happens when the object goes away.
class SqliteDb {
public:
    // Opens (or creates) the file read-write; an empty path gives a private temporary database.
    // Throws SqliteError when SQLite cannot open it.
    explicit SqliteDb(const std::string& utf8Path);
    ~SqliteDb();
    SqliteDb(const SqliteDb&) = delete;
    SqliteDb& operator=(const SqliteDb&) = delete;

    sqlite3* handle() const { return db_; }
    const std::string& path() const { return path_; }

    // Runs statements that return no rows (schema set-up, pragmas); throws SqliteError.
    void exec(const std::string& utf8Sql);
    // Throws SqliteError with `what` and SQLite's current error as the wrapper formats it.
    [[noreturn]] void raise(const std::string& what, std::string_view sql) const;

private:
    sqlite3* db_ = nullptr;
    std::string path_;
};

// How a column's fields read as text.
enum class FieldKind { Integer, Float, Blob, Text, Empty };

// The first statement of an SQL text, stepped row by row. Any further statements are ignored.
class SqliteQuery {
public:
    // Throws SqliteError: "Error executing SQL" (SQLite rejected the text), "Could not prepare SQL
    // statement" (no statement in the text).
    SqliteQuery(SqliteDb& db, std::string_view utf8Sql);
    ~SqliteQuery();
    SqliteQuery(const SqliteQuery&) = delete;
    SqliteQuery& operator=(const SqliteQuery&) = delete;

    int columnCount() const { return columns_; }
    // Column name (UTF-8) with a-z upper-cased.
    const std::string& columnName(int i) const { return names_[static_cast<size_t>(i)]; }

    // Moves to the next row: true when there is one, false at the end. Throws SqliteError "Could not
    // retrieve data" on a failed step, "Could not prepare SQL statement" when the database is busy.
    bool step();

    // Kind of a column: by declared type ("INTEGER", "BOOLEAN"; "NUMERIC", "FLOAT", "DOUBLE", "REAL";
    // "BLOB"; anything else is text), compared exactly; a column without a declared type takes the
    // kind of its value in the first row (Empty when that is NULL). Valid after the first step.
    FieldKind kind(int i) const { return kinds_[static_cast<size_t>(i)]; }

    // Appends the text of field i of the current row: a NULL is empty in every kind.
    void appendField(std::string& out, int i) const;
    std::string field(int i) const
    {
        std::string s;
        appendField(s, i);
        return s;
    }

private:
    SqliteDb& db_;
    std::string sql_;
    sqlite3_stmt* stmt_ = nullptr;
    int columns_ = 0;
    bool typed_ = false;
    std::vector<std::string> names_;
    std::vector<FieldKind> kinds_;
    std::vector<bool> declared_;
};

} // namespace poshost::platform
