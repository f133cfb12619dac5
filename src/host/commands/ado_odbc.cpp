/*
 * Wraps ODBC with one environment per process and a connection opened from a connection string
 * without any driver dialog. query runs a statement and streams its column names, then each row as
 * text cells, through two callbacks. ODBC failures become OdbcError carrying the handle's
 * diagnostic records, and a statement without a result set becomes OdbcNoResultSet. Helpers read
 * and rewrite keyword values in connection strings, and createDatabaseFile has the driver make a
 * new database file by connecting to it.
 */
#include "host/commands/ado_odbc.h"

#include "platform/ascii_text.h"

#include <sql.h>
#include <sqlext.h>

#include <filesystem>
#include <memory>

namespace poshost::host {

namespace {

// Diagnostic records of a handle as one line.
std::string diagnostics(SQLSMALLINT type, SQLHANDLE handle)
{
    std::string out;
    if (!handle) return out;
    // Reads at most nine records and stops at the first call that does not succeed, which is how
    // the end of the records shows; two records give "<state> <text>; <state> <text>".
    for (SQLSMALLINT i = 1; i < 10; ++i) {
        SQLCHAR state[6] = {};
        SQLINTEGER native = 0;
        SQLCHAR text[1024] = {};
        SQLSMALLINT len = 0;
        const SQLRETURN rc = SQLGetDiagRec(type, handle, i, state, &native, text, sizeof text, &len);
        if (!SQL_SUCCEEDED(rc)) break;
        if (!out.empty()) out += "; ";
        out += reinterpret_cast<const char*>(state);
        out += ' ';
        out += reinterpret_cast<const char*>(text);
    }
    return out;
}

[[noreturn]] void fail(const char* what, SQLSMALLINT type, SQLHANDLE handle)
{
    std::string d = diagnostics(type, handle);
    throw OdbcError(d.empty() ? std::string(what) : std::string(what) + ": " + d);
}

// The one environment of the process, made on first use and kept.
SQLHENV environment()
{
    // Made once, on the first call from any thread; a failed allocation is kept as null, so this
    // call and every later one throw without trying again. The ODBC version is set before any
    // connection handle is allocated from the environment, as ODBC requires.
    static SQLHENV env = [] {
        SQLHENV e = SQL_NULL_HENV;
        if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &e))) return SQLHENV(SQL_NULL_HENV);
        SQLSetEnvAttr(e, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
        return e;
    }();
    if (env == SQL_NULL_HENV) throw OdbcError("cannot allocate the ODBC environment");
    return env;
}

struct StatementHandle {
    SQLHSTMT h = SQL_NULL_HSTMT;
    ~StatementHandle()
    {
        if (h) {
            SQLFreeStmt(h, SQL_CLOSE);
            SQLFreeHandle(SQL_HANDLE_STMT, h);
        }
    }
};

// Reads column `col` (1-based) of the current row as text, in pieces.
void readCell(SQLHSTMT stmt, SQLUSMALLINT col, OdbcCell& cell)
{
    cell.text.clear();
    cell.failed = false;
    char buf[8192];
    for (;;) {
        SQLLEN ind = 0;
        // ind is the length still left in the column, or SQL_NO_TOTAL. A 20000-byte value takes
        // three calls: with ind 20000 it appends 8191 bytes, with ind 11809 another 8191, and with
        // ind 3618 the rest fits. A NULL leaves the text empty with failed false, the same as an
        // empty string.
        const SQLRETURN rc = SQLGetData(stmt, col, SQL_C_CHAR, buf, sizeof buf, &ind);
        if (rc == SQL_NO_DATA) break;
        if (!SQL_SUCCEEDED(rc)) {
            cell.text.clear();
            cell.failed = true;
            break;
        }
        if (ind == SQL_NULL_DATA) break;
        if (ind != SQL_NO_TOTAL && ind < static_cast<SQLLEN>(sizeof buf)) {
            cell.text.append(buf, static_cast<size_t>(ind));
            break;
        }
        // Truncated: the buffer holds sizeof buf - 1 bytes and a terminating zero.
        cell.text.append(buf, sizeof buf - 1);
        if (rc == SQL_SUCCESS) break;
    }
}

std::string_view trimmed(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

} // namespace

OdbcConnection::OdbcConnection() = default;

OdbcConnection::~OdbcConnection() { close(); }

void OdbcConnection::open(const std::string& connectionString)
{
    close();
    SQLHDBC dbc = SQL_NULL_HDBC;
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_DBC, environment(), &dbc)))
        fail("cannot allocate a connection", SQL_HANDLE_ENV, environment());
    SQLCHAR out[1024];
    SQLSMALLINT outLen = 0;
    const SQLRETURN rc =
        SQLDriverConnect(dbc, nullptr, reinterpret_cast<SQLCHAR*>(const_cast<char*>(connectionString.c_str())), SQL_NTS,
                         out, sizeof out, &outLen, SQL_DRIVER_NOPROMPT);
    if (!SQL_SUCCEEDED(rc)) {
        std::string d = diagnostics(SQL_HANDLE_DBC, dbc);
        SQLFreeHandle(SQL_HANDLE_DBC, dbc);
        throw OdbcError(d.empty() ? std::string("cannot connect") : "cannot connect: " + d);
    }
    dbc_ = dbc;
}

void OdbcConnection::close()
{
    if (!dbc_) return;
    SQLHDBC dbc = static_cast<SQLHDBC>(dbc_);
    // dbc_ is cleared before the handle is released, so a second close, including the
    // destructor's, returns at once.
    dbc_ = nullptr;
    SQLDisconnect(dbc);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
}

void OdbcConnection::query(std::string_view sql, const ColumnsFn& onColumns, const RowFn& onRow)
{
    if (!dbc_) throw OdbcError("not connected");
    SQLHDBC dbc = static_cast<SQLHDBC>(dbc_);
    StatementHandle stmt;
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt.h)))
        fail("cannot allocate a statement", SQL_HANDLE_DBC, dbc);

    const SQLRETURN rc = SQLExecDirect(stmt.h, reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql.data())),
                                       static_cast<SQLINTEGER>(sql.size()));
    // SQL_NO_DATA here, and a result with no columns below, mean the statement ran but left no
    // rows to read; callers get OdbcNoResultSet instead of a failure.
    if (rc == SQL_NO_DATA) throw OdbcNoResultSet();
    if (!SQL_SUCCEEDED(rc)) fail("statement failed", SQL_HANDLE_STMT, stmt.h);

    SQLSMALLINT columns = 0;
    if (!SQL_SUCCEEDED(SQLNumResultCols(stmt.h, &columns))) fail("statement failed", SQL_HANDLE_STMT, stmt.h);
    if (columns <= 0) throw OdbcNoResultSet();

    std::vector<std::string> names;
    names.reserve(static_cast<size_t>(columns));
    for (SQLUSMALLINT c = 1; c <= static_cast<SQLUSMALLINT>(columns); ++c) {
        std::string name(256, '\0');
        SQLSMALLINT len = 0, type = 0, digits = 0, nullable = 0;
        SQLULEN size = 0;
        auto describe = [&] {
            return SQLDescribeCol(stmt.h, c, reinterpret_cast<SQLCHAR*>(name.data()),
                                  static_cast<SQLSMALLINT>(name.size()), &len, &type, &size, &digits, &nullable);
        };
        SQLRETURN d = describe();
        // len is the full name length; when it does not fit, the buffer grows to len + 1 and the
        // column is described again, so a 300-character name first reports 300 and is then read
        // into 301 bytes. The resize below drops the trailing zeros.
        if (SQL_SUCCEEDED(d) && len >= static_cast<SQLSMALLINT>(name.size())) {
            name.assign(static_cast<size_t>(len) + 1, '\0');
            d = describe();
        }
        if (!SQL_SUCCEEDED(d)) fail("cannot describe the result", SQL_HANDLE_STMT, stmt.h);
        name.resize(std::min(static_cast<size_t>(len), name.size()));
        names.push_back(std::move(name));
    }
    onColumns(names);

    // One row vector is reused, and each fetch overwrites its cells before onRow is called, so the
    // callback must copy anything it keeps. Rows sent before a failed fetch stay delivered when
    // that failure throws.
    std::vector<OdbcCell> row(static_cast<size_t>(columns));
    for (;;) {
        const SQLRETURN f = SQLFetch(stmt.h);
        if (f == SQL_NO_DATA) break;
        if (!SQL_SUCCEEDED(f)) fail("cannot read the result", SQL_HANDLE_STMT, stmt.h);
        for (SQLUSMALLINT c = 1; c <= static_cast<SQLUSMALLINT>(columns); ++c) readCell(stmt.h, c, row[c - 1]);
        onRow(row);
    }
}

namespace {

// One keyword=value pair of a connection string: the keyword, the value (braces resolved) and where the
// value stands in the string as written (braces included).
struct ConnectionPair {
    // A view into the string being parsed, valid only while that string lives.
    std::string_view key;
    std::string value;
    size_t valueBegin = 0;
    size_t valueEnd = 0;
};

// Calls fn for each pair in order; fn returns false to stop.
template <typename Fn>
void forEachPair(std::string_view s, Fn&& fn)
{
    size_t pos = 0;
    while (pos < s.size()) {
        // Text with no '=' left ends the parse. For "A=1; B = {x}}y} ;C" the pairs are A with 1
        // and B with x}y, and C is dropped.
        const size_t eq = s.find('=', pos);
        if (eq == std::string_view::npos) break;
        ConnectionPair pair;
        pair.key = trimmed(s.substr(pos, eq - pos));
        size_t p = eq + 1;
        while (p < s.size() && (s[p] == ' ' || s[p] == '\t')) ++p;
        pair.valueBegin = p;
        if (p < s.size() && s[p] == '{') {
            // Braced value: runs to the closing brace; "}}" stands for one "}".
            ++p;
            while (p < s.size()) {
                if (s[p] == '}') {
                    if (p + 1 < s.size() && s[p + 1] == '}') {
                        pair.value += '}';
                        p += 2;
                        continue;
                    }
                    ++p;
                    break;
                }
                pair.value += s[p++];
            }
            pair.valueEnd = p;
            const size_t semi = s.find(';', p);
            pos = semi == std::string_view::npos ? s.size() : semi + 1;
        } else {
            const size_t semi = s.find(';', p);
            const size_t end = semi == std::string_view::npos ? s.size() : semi;
            const std::string_view raw = trimmed(s.substr(p, end - p));
            pair.value = std::string(raw);
            pair.valueEnd = p + raw.size();
            pos = semi == std::string_view::npos ? s.size() : semi + 1;
        }
        if (!fn(pair)) return;
    }
}

// A value as written in a connection string: in braces (with "}" doubled) when it could not stand bare.
std::string connectionStringText(const std::string& value)
{
    // A value stands bare only when it has no ';', '{' or '}' and no blank at either end;
    // otherwise it is braced with each '}' doubled, so "a}b" becomes "{a}}b}", which forEachPair
    // reads back as a}b.
    const bool bare = value.find_first_of(";{}") == std::string::npos &&
                      (value.empty() ||
                       (value.front() != ' ' && value.front() != '\t' && value.back() != ' ' && value.back() != '\t'));
    if (bare) return value;
    std::string out = "{";
    for (char c : value) {
        out += c;
        if (c == '}') out += '}';
    }
    return out + "}";
}

} // namespace

std::string connectionStringValue(std::string_view s, std::string_view keyword)
{
    std::string found;
    forEachPair(s, [&](ConnectionPair& pair) {
        // Keywords match ignoring ASCII case, and the first match wins; an absent keyword gives
        // the same empty result as an empty value.
        if (!platform::equalIgnoringAsciiCase(pair.key, keyword)) return true;
        found = std::move(pair.value);
        return false;
    });
    return found;
}

std::string mapConnectionStringValues(std::string_view s, std::initializer_list<std::string_view> keywords,
                                      const std::function<std::string(const std::string&)>& map)
{
    // copied counts how much of s is already in out. Each matching pair whose mapped value differs
    // has its value span replaced, so the keyword, blanks and ';' keep their spelling, and
    // unchanged values keep their braces. Mapping DBQ to b;c.mdb turns "Driver=X;DBQ=a.mdb" into
    // "Driver=X;DBQ={b;c.mdb}".
    std::string out;
    size_t copied = 0;
    forEachPair(s, [&](const ConnectionPair& pair) {
        for (std::string_view keyword : keywords) {
            if (!platform::equalIgnoringAsciiCase(pair.key, keyword)) continue;
            const std::string mapped = map(pair.value);
            if (mapped == pair.value) break;
            out.append(s.substr(copied, pair.valueBegin - copied));
            out += connectionStringText(mapped);
            copied = pair.valueEnd;
            break;
        }
        return true;
    });
    out.append(s.substr(copied));
    return out;
}

void createDatabaseFile(const std::string& connectionString)
{
    std::string file = connectionStringValue(connectionString, "Database");
    if (file.empty()) file = connectionStringValue(connectionString, "DBQ");
    if (file.empty()) throw OdbcError("the connection string names no database file");
    // The error_code overloads report filesystem errors as false instead of throwing; an existing
    // file is refused so that it is never opened as the new database.
    std::error_code ec;
    const std::filesystem::path path(file);
    if (std::filesystem::exists(path, ec)) throw OdbcError("the database already exists");
    {
        // The connection is closed at the end of this block, before the check below requires the
        // driver to have left a regular file at the path.
        OdbcConnection c;
        c.open(connectionString);
    }
    if (!std::filesystem::is_regular_file(path, ec)) throw OdbcError("the driver made no database file");
}

} // namespace poshost::host
