/*
 * Wraps the sqlite3 C API. SqliteDb owns one connection and formats failures into SqliteError
 * through raise, and SqliteQuery prepares a statement on it, steps it and renders each field as
 * text. A query fixes each column's FieldKind from its declared type when prepared and, for
 * columns without one, from the first row's value types on the first step. appendField then
 * formats each field by that kind, using appendGeneralFloatText for floats.
 */
#include "platform/sqlite_db.h"

#include "platform/ascii_text.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <sqlite3.h>

namespace poshost::platform {

// Covers primary codes only; an extended code falls to the default branch and is named by its
// number.
std::string sqliteCodeDescription(int code)
{
    switch (code) {
    case SQLITE_OK: return "Successful result";
    case SQLITE_ERROR: return "SQL error or missing database";
    case SQLITE_INTERNAL: return "An internal logic error in SQLite";
    case SQLITE_PERM: return "Access permission denied";
    case SQLITE_ABORT: return "Callback routine requested an abort";
    case SQLITE_BUSY: return "The database file is locked";
    case SQLITE_LOCKED: return "A table in the database is locked";
    case SQLITE_NOMEM: return "A malloc() failed";
    case SQLITE_READONLY: return "Attempt to write a readonly database";
    case SQLITE_INTERRUPT: return "Operation terminated by sqlite3_interrupt()";
    case SQLITE_IOERR: return "Some kind of disk I/O error occurred";
    case SQLITE_CORRUPT: return "The database disk image is malformed";
    case SQLITE_NOTFOUND: return "(Internal Only) Table or record not found";
    case SQLITE_FULL: return "Insertion failed because database is full";
    case SQLITE_CANTOPEN: return "Unable to open the database file";
    case SQLITE_PROTOCOL: return "Database lock protocol error";
    case SQLITE_EMPTY: return "Database is empty";
    case SQLITE_SCHEMA: return "The database schema changed";
    case SQLITE_TOOBIG: return "Too much data for one row of a table";
    case SQLITE_CONSTRAINT: return "Abort due to constraint violation";
    case SQLITE_MISMATCH: return "Data type mismatch";
    case SQLITE_MISUSE: return "Library used incorrectly";
    case SQLITE_NOLFS: return "Uses OS features not supported on host";
    case SQLITE_AUTH: return "Authorization denied";
    case SQLITE_FORMAT: return "Auxiliary database format error";
    case SQLITE_RANGE: return "2nd parameter to sqlite3_bind out of range";
    case SQLITE_NOTADB: return "File opened that is not a database file";
    case SQLITE_ROW: return "sqlite3_step() has another row ready";
    case SQLITE_DONE: return "sqlite3_step() has finished executing";
    default: return "Unknown SQLite Error Code \"" + std::to_string(code) + "\"";
    }
}

void appendGeneralFloatText(std::string& out, double v)
{
    if (std::isnan(v)) {
        out += "NAN";
        return;
    }
    if (std::isinf(v)) {
        out += v < 0 ? "-INF" : "INF";
        return;
    }
    // Both signed zeros print as "0".
    if (v == 0) {
        out += '0';
        return;
    }
    // Round to 15 significant digits: "d.dddddddddddddde±x".
    char buf[48];
    // Precision 14 after the point gives 15 significant digits, rounded: 1234.5 becomes
    // "1.23450000000000e+03".
    auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific, 14);
    const char* p = buf;
    const char* end = res.ptr;
    bool negative = false;
    if (*p == '-') {
        negative = true;
        ++p;
    }
    char digits[16];
    int nd = 0;
    // Collects the mantissa digits without the point, at most 15 of them.
    for (; p < end && *p != 'e'; ++p)
        if (*p != '.') digits[nd++] = *p;
    int exp = 0;
    // from_chars rejects a leading '+', so it is skipped; a '-' is parsed with the number.
    std::from_chars(p + 1 + (p[1] == '+' ? 1 : 0), end, exp);
    while (nd > 1 && digits[nd - 1] == '0') --nd;

    if (negative) out += '-';
    // The decimal exponent of 0.ddd x 10^x is exp + 1: fixed notation from 0.00001 up to 15 integer digits.
    const int x = exp + 1;
    // Scientific form: 1.5e-7 has exp -7 and x -6 and prints "1.5E-7"; 1e15 has x 16 and prints
    // "1E15".
    if (x > 15 || x < -4) {
        out += digits[0];
        if (nd > 1) {
            out += '.';
            out.append(digits + 1, static_cast<size_t>(nd - 1));
        }
        out += 'E';
        char eb[8];
        auto er = std::to_chars(eb, eb + sizeof eb, exp);
        out.append(eb, er.ptr);
        return;
    }
    // Leading zeros after the point: 0.00015 has digits 15 and x -3, giving "0." then three zeros
    // then "15".
    if (x <= 0) {
        out += "0.";
        out.append(static_cast<size_t>(-x), '0');
        out.append(digits, static_cast<size_t>(nd));
        return;
    }
    // A whole number padded with zeros: 1e14 has one digit and x 15, giving 1 followed by fourteen
    // zeros.
    if (nd <= x) {
        out.append(digits, static_cast<size_t>(nd));
        out.append(static_cast<size_t>(x - nd), '0');
        return;
    }
    // Digits split at the point: 1234.5 has digits 12345 and x 4, giving "1234" then "." then "5".
    out.append(digits, static_cast<size_t>(x));
    out += '.';
    out.append(digits + x, static_cast<size_t>(nd - x));
}

std::string generalFloatText(double v)
{
    std::string s;
    appendGeneralFloatText(s, v);
    return s;
}

SqliteDb::SqliteDb(const std::string& utf8Path) : path_(utf8Path)
{
    // SQLITE_OPEN_CREATE makes a missing file be created.
    int rc = sqlite3_open_v2(utf8Path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    if (rc != SQLITE_OK) {
        std::string msg = "Failed to open database \"" + utf8Path + "\"";
        // SQLite may return a handle even when opening fails; its message is read before the
        // handle is closed.
        if (db_) {
            msg += ": ";
            msg += sqlite3_errmsg(db_);
            sqlite3_close_v2(db_);
            db_ = nullptr;
        }
        throw SqliteError(msg, rc);
    }
}

SqliteDb::~SqliteDb()
{
    if (db_) sqlite3_close_v2(db_);
}

void SqliteDb::exec(const std::string& utf8Sql)
{
    char* err = nullptr;
    int rc = sqlite3_exec(db_, utf8Sql.c_str(), nullptr, nullptr, &err);
    // The message SQLite allocated is freed unread; raise reads the error from the connection
    // instead.
    if (err) sqlite3_free(err);
    if (rc != SQLITE_OK) raise("Error executing SQL", utf8Sql);
}

void SqliteDb::raise(const std::string& what, std::string_view sql) const
{
    const int code = sqlite3_errcode(db_);
    // With no error recorded on the connection, only what is thrown, with code 0.
    if (code == SQLITE_OK) throw SqliteError(what, 0);
    std::string msg = what;
    msg += ".\rError [";
    msg += std::to_string(code);
    msg += "]: ";
    msg += sqliteCodeDescription(code);
    msg += ".\r\"";
    msg.append(sql);
    msg += "\": ";
    msg += sqlite3_errmsg(db_);
    throw SqliteError(msg, code);
}

SqliteQuery::SqliteQuery(SqliteDb& db, std::string_view utf8Sql) : db_(db), sql_(utf8Sql)
{
    // The explicit length bounds parsing to sql_; text after the first statement is left unparsed.
    int rc = sqlite3_prepare_v2(db.handle(), sql_.c_str(), static_cast<int>(sql_.size()), &stmt_, nullptr);
    if (rc != SQLITE_OK) db.raise("Error executing SQL", sql_);
    // A text holding only whitespace or comments prepares with OK but leaves no statement.
    if (!stmt_) db.raise("Could not prepare SQL statement", sql_);
    columns_ = sqlite3_column_count(stmt_);
    names_.reserve(static_cast<size_t>(columns_));
    kinds_.assign(static_cast<size_t>(columns_), FieldKind::Text);
    declared_.assign(static_cast<size_t>(columns_), false);
    for (int i = 0; i < columns_; ++i) {
        const char* name = sqlite3_column_name(stmt_, i);
        // Names are kept upper-cased, so columnName does not return the spelling used in the SQL.
        names_.push_back(upperAscii(name ? name : ""));
        if (const char* decl = sqlite3_column_decltype(stmt_, i)) {
            declared_[static_cast<size_t>(i)] = true;
            const std::string_view d(decl);
            FieldKind k = FieldKind::Text;
            // Declared types match only these exact spellings: "INT" or "VARCHAR(10)" fall through
            // to Text.
            if (d == "INTEGER" || d == "BOOLEAN")
                k = FieldKind::Integer;
            else if (d == "NUMERIC" || d == "FLOAT" || d == "DOUBLE" || d == "REAL")
                k = FieldKind::Float;
            else if (d == "BLOB")
                k = FieldKind::Blob;
            kinds_[static_cast<size_t>(i)] = k;
        }
    }
}

SqliteQuery::~SqliteQuery()
{
    if (stmt_) sqlite3_finalize(stmt_);
}

bool SqliteQuery::step()
{
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_DONE) return false;
    // A busy database is reported without raise's formatting, carrying SQLITE_BUSY as its code.
    if (rc == SQLITE_BUSY) throw SqliteError("Could not prepare SQL statement", rc);
    if (rc != SQLITE_ROW) db_.raise("Could not retrieve data", sql_);
    // Only the first row sets the kinds of undeclared columns: in SELECT 1+1 the column becomes
    // Integer, and a column whose first value is NULL becomes Empty.
    if (!typed_) {
        typed_ = true;
        for (int i = 0; i < columns_; ++i) {
            if (declared_[static_cast<size_t>(i)]) continue;
            FieldKind k = FieldKind::Text;
            switch (sqlite3_column_type(stmt_, i)) {
            case SQLITE_INTEGER: k = FieldKind::Integer; break;
            case SQLITE_FLOAT: k = FieldKind::Float; break;
            case SQLITE_BLOB: k = FieldKind::Blob; break;
            case SQLITE_NULL: k = FieldKind::Empty; break;
            default: k = FieldKind::Text; break;
            }
            kinds_[static_cast<size_t>(i)] = k;
        }
    }
    return true;
}

void SqliteQuery::appendField(std::string& out, int i) const
{
    const FieldKind k = kinds_[static_cast<size_t>(i)];
    // A NULL field adds nothing, whatever the column's kind.
    if (k == FieldKind::Empty || sqlite3_column_type(stmt_, i) == SQLITE_NULL) return;
    switch (k) {
    case FieldKind::Integer: {
        char buf[24];
        // A 64-bit integer needs at most 20 characters, so 24 bytes always suffice.
        auto r = std::to_chars(buf, buf + sizeof buf, static_cast<long long>(sqlite3_column_int64(stmt_, i)));
        out.append(buf, r.ptr);
        break;
    }
    case FieldKind::Float: appendGeneralFloatText(out, sqlite3_column_double(stmt_, i)); break;
    case FieldKind::Blob: {
        const void* p = sqlite3_column_blob(stmt_, i);
        const int n = sqlite3_column_bytes(stmt_, i);
        // Blob bytes are appended unchanged, including zero bytes.
        if (p && n > 0) out.append(static_cast<const char*>(p), static_cast<size_t>(n));
        break;
    }
    case FieldKind::Text: {
        const unsigned char* p = sqlite3_column_text(stmt_, i);
        const int n = sqlite3_column_bytes(stmt_, i);
        if (p && n > 0) out.append(reinterpret_cast<const char*>(p), static_cast<size_t>(n));
        break;
    }
    case FieldKind::Empty: break;
    }
}

} // namespace poshost::platform
