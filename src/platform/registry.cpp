/*
 * Keeps registry keys and string values in two SQLite tables, reg_keys and reg_values, each keyed
 * by hive plus an ASCII-lowercased path, so lookups ignore case while the stored path and name
 * keep their first spelling. Incoming key paths are converted from the host code page to UTF-8,
 * split by keyParts and folded before any query. Every change runs inside a Transaction that rolls
 * back if anything throws before commit. Stmt wraps one prepared statement and turns any SQLite
 * failure into a RegistryError through fail, whose kind comes from kindOf. Each value stores a
 * type code and its bytes, and a read accepts only the two string codes.
 */
#include "platform/registry.h"

#include "platform/codepage.h"
#include "platform/folders.h"
#include "platform/sqlite_db.h"

#include <cstdlib>
#include <sqlite3.h>
#include <vector>

namespace poshost::platform {
namespace {

constexpr int kRegSz = 1;       // a string
constexpr int kRegExpandSz = 2; // a string read unexpanded

// Masking with 0xFF reduces an extended code to the primary code held in its low byte, so every
// extended variant of READONLY, CANTOPEN, PERM or AUTH counts as NoAccess.
RegistryError::Kind kindOf(int rc)
{
    switch (rc & 0xFF) {
    case SQLITE_READONLY:
    case SQLITE_CANTOPEN:
    case SQLITE_PERM:
    case SQLITE_AUTH: return RegistryError::Kind::NoAccess;
    default: return RegistryError::Kind::Failed;
    }
}

// Reads the connection's latest extended code and message, so it must run right after the failing
// call, before another call on db replaces them.
[[noreturn]] void fail(sqlite3* db, const char* what)
{
    const int rc = sqlite3_extended_errcode(db);
    throw RegistryError(kindOf(rc), std::string(what) + ": " + sqlite3_errmsg(db));
}

class Stmt {
public:
    // A failed prepare throws at once, so a constructed Stmt always holds a statement for the
    // destructor to finalize.
    Stmt(sqlite3* db, const char* sql) : db_(db)
    {
        if (sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) != SQLITE_OK) fail(db, "registry");
    }
    ~Stmt() { sqlite3_finalize(stmt_); }
    Stmt& bind(int i, int v)
    {
        sqlite3_bind_int(stmt_, i, v);
        return *this;
    }
    // SQLITE_TRANSIENT makes SQLite copy the bytes, so temporaries such as a foldCase result may
    // be passed; the explicit length binds exactly the string's bytes.
    Stmt& bind(int i, const std::string& v)
    {
        sqlite3_bind_text(stmt_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
        return *this;
    }
    // True while rows remain, false at the end; any other step result throws, so callers never see
    // a result code.
    bool row()
    {
        const int rc = sqlite3_step(stmt_);
        if (rc == SQLITE_ROW) return true;
        if (rc == SQLITE_DONE) return false;
        fail(db_, "registry");
    }
    // Steps once for a statement that returns no rows, then resets it so it can be rebound and run
    // again, as the loop in createKeyIn does.
    void run()
    {
        row();
        sqlite3_reset(stmt_);
    }
    int intAt(int i) { return sqlite3_column_int(stmt_, i); }
    // Reads the column as raw bytes with their length, so embedded zero bytes survive; a NULL
    // column gives an empty string.
    std::string textAt(int i)
    {
        const void* p = sqlite3_column_blob(stmt_, i);
        const int n = sqlite3_column_bytes(stmt_, i);
        return p ? std::string(static_cast<const char*>(p), static_cast<size_t>(n)) : std::string();
    }

private:
    sqlite3* db_;
    sqlite3_stmt* stmt_ = nullptr;
};

// A write transaction that rolls back unless committed.
class Transaction {
public:
    explicit Transaction(sqlite3* db) : db_(db)
    {
        // IMMEDIATE takes the write lock when the transaction begins, so waiting on another writer
        // happens here and not partway through the change.
        if (sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) fail(db, "registry");
    }
    ~Transaction()
    {
        // Also runs when commit itself threw, so an exception anywhere in the change undoes it.
        if (!done_) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    }
    void commit()
    {
        if (sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) fail(db_, "registry");
        done_ = true;
    }

private:
    sqlite3* db_;
    bool done_ = false;
};

// Only A to Z are lowered; bytes of multi-byte UTF-8 characters stay as they are, so non-ASCII
// letters compare with case.
std::string foldCase(std::string s)
{
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// Path parts of a key (UTF-8); the root has none.
std::vector<std::string> keyParts(const std::string& hostKey)
{
    std::string key = hostToUtf8(hostKey);
    if (!key.empty() && key.front() == '\\') key.erase(0, 1);
    if (!key.empty() && key.back() == '\\') key.pop_back();
    std::vector<std::string> parts;
    if (key.empty()) return parts;
    size_t start = 0;
    for (;;) {
        const size_t end = key.find('\\', start);
        std::string part = key.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (part.empty()) throw RegistryError(RegistryError::Kind::BadPath, "empty part in key path");
        parts.push_back(std::move(part));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return parts;
}

// Joins the first count parts with backslashes; a count of 0 gives the empty root path.
std::string joinParts(const std::vector<std::string>& parts, size_t count)
{
    std::string s;
    for (size_t i = 0; i < count; ++i) {
        if (i) s += '\\';
        s += parts[i];
    }
    return s;
}

// The folded form used as the lookup key in both tables; the root folds to the empty string.
std::string keyFold(const std::string& hostKey)
{
    const auto parts = keyParts(hostKey);
    return foldCase(joinParts(parts, parts.size()));
}

} // namespace

std::string Registry::defaultPath()
{
    // An empty POSHOST_REGISTRY counts as unset.
    if (const char* env = std::getenv("POSHOST_REGISTRY"); env && *env) return env;
    return appFile("registry.db");
}

Registry::Registry(const std::string& path)
{
    try {
        db_ = std::make_unique<SqliteDb>(path);
    } catch (const SqliteError& e) {
        throw RegistryError(kindOf(e.code()), e.what());
    }
    sqlite3* db = db_->handle();
    // Another process holding a lock makes statements wait up to 5000 ms before failing as busy.
    sqlite3_busy_timeout(db, 5000);
    const char* schema = "CREATE TABLE IF NOT EXISTS reg_keys("
                         " hive INTEGER NOT NULL, fold TEXT NOT NULL, path TEXT NOT NULL,"
                         " PRIMARY KEY(hive, fold)) WITHOUT ROWID;"
                         "CREATE TABLE IF NOT EXISTS reg_values("
                         " hive INTEGER NOT NULL, key_fold TEXT NOT NULL, name_fold TEXT NOT NULL, name TEXT NOT NULL,"
                         " type INTEGER NOT NULL, data BLOB,"
                         " PRIMARY KEY(hive, key_fold, name_fold)) WITHOUT ROWID;";
    // Creating the tables needs a write only the first time; a read-only store that has them works
    // for reading.
    Stmt check(db, "SELECT count(*) FROM sqlite_master WHERE name IN ('reg_keys','reg_values')");
    // Both tables must be present (count 2); otherwise the IF NOT EXISTS script runs, which also
    // creates one table that is missing alone.
    if (!check.row() || check.intAt(0) != 2) {
        if (sqlite3_exec(db, schema, nullptr, nullptr, nullptr) != SQLITE_OK) fail(db, "registry schema");
    }
}

Registry::~Registry() = default;

bool Registry::keyExists(RegistryHive hive, const std::string& key)
{
    const std::string fold = keyFold(key);
    // A hive's root has no row in reg_keys and always exists.
    if (fold.empty()) return true;
    Stmt q(db_->handle(), "SELECT 1 FROM reg_keys WHERE hive=?1 AND fold=?2");
    return q.bind(1, static_cast<int>(hive)).bind(2, fold).row();
}

namespace {

// Inserts every prefix of the path: for A, B, C the rows A, A\B and A\B\C. OR IGNORE keeps
// existing rows, so an ancestor keeps the spelling it was first created with; an empty parts list
// inserts nothing.
void createKeyIn(sqlite3* db, RegistryHive hive, const std::vector<std::string>& parts)
{
    Stmt ins(db, "INSERT OR IGNORE INTO reg_keys(hive, fold, path) VALUES(?1, ?2, ?3)");
    for (size_t i = 1; i <= parts.size(); ++i) {
        const std::string path = joinParts(parts, i);
        ins.bind(1, static_cast<int>(hive)).bind(2, foldCase(path)).bind(3, path).run();
    }
}

} // namespace

void Registry::createKey(RegistryHive hive, const std::string& key)
{
    // Parsing comes before the transaction, so a BadPath error takes no lock.
    const auto parts = keyParts(key);
    Transaction t(db_->handle());
    createKeyIn(db_->handle(), hive, parts);
    t.commit();
}

void Registry::writeString(RegistryHive hive, const std::string& key, const std::string& name, const std::string& value)
{
    const auto parts = keyParts(key);
    const std::string keyF = foldCase(joinParts(parts, parts.size()));
    const std::string nameU = hostToUtf8(name);
    sqlite3* db = db_->handle();
    Transaction t(db);
    createKeyIn(db, hive, parts);
    // On an existing value only type and data change; name keeps its first spelling, so rewriting
    // with different case leaves the old one.
    Stmt up(db, "INSERT INTO reg_values(hive, key_fold, name_fold, name, type, data) VALUES(?1, ?2, ?3, ?4, ?5, ?6)"
                " ON CONFLICT(hive, key_fold, name_fold) DO UPDATE SET type=excluded.type, data=excluded.data");
    up.bind(1, static_cast<int>(hive))
        .bind(2, keyF)
        .bind(3, foldCase(nameU))
        .bind(4, nameU)
        .bind(5, kRegSz)
        .bind(6, hostToUtf8(value))
        .run();
    t.commit();
}

std::optional<std::string> Registry::readString(RegistryHive hive, const std::string& key, const std::string& name)
{
    // A value is found only under an existing key; the root always passes.
    if (!keyExists(hive, key)) return std::nullopt;
    Stmt q(db_->handle(), "SELECT type, data FROM reg_values WHERE hive=?1 AND key_fold=?2 AND name_fold=?3");
    q.bind(1, static_cast<int>(hive)).bind(2, keyFold(key)).bind(3, foldCase(hostToUtf8(name)));
    if (!q.row()) return std::nullopt;
    const int type = q.intAt(0);
    // Both string type codes read the same way; nothing is expanded for kRegExpandSz.
    if (type != kRegSz && type != kRegExpandSz)
        throw RegistryError(RegistryError::Kind::NotString, "value is not a string");
    return utf8ToHost(q.textAt(1));
}

bool Registry::deleteValue(RegistryHive hive, const std::string& key, const std::string& name)
{
    sqlite3* db = db_->handle();
    Transaction t(db);
    Stmt del(db, "DELETE FROM reg_values WHERE hive=?1 AND key_fold=?2 AND name_fold=?3");
    del.bind(1, static_cast<int>(hive)).bind(2, keyFold(key)).bind(3, foldCase(hostToUtf8(name))).run();
    // sqlite3_changes counts the rows changed by the latest statement on this connection, here the
    // DELETE.
    const bool existed = sqlite3_changes(db) > 0;
    t.commit();
    return existed;
}

bool Registry::deleteKey(RegistryHive hive, const std::string& key)
{
    const std::string fold = keyFold(key);
    // A hive's root folds to empty and is never deleted.
    if (fold.empty()) return false;
    sqlite3* db = db_->handle();
    Transaction t(db);
    // The key and everything below it: the folded paths equal to it or starting with it and "\"
    // (all of which sort between "<key>\" and "<key>]").
    const std::string lo = fold + "\\";
    const std::string hi = fold + "]";
    Stmt delKeys(db, "DELETE FROM reg_keys WHERE hive=?1 AND (fold=?2 OR (fold>=?3 AND fold<?4))");
    delKeys.bind(1, static_cast<int>(hive)).bind(2, fold).bind(3, lo).bind(4, hi).run();
    // Taken before the second DELETE, which would otherwise be the statement sqlite3_changes
    // reports.
    const bool existed = sqlite3_changes(db) > 0;
    Stmt delValues(db, "DELETE FROM reg_values WHERE hive=?1 AND (key_fold=?2 OR (key_fold>=?3 AND key_fold<?4))");
    delValues.bind(1, static_cast<int>(hive)).bind(2, fold).bind(3, lo).bind(4, hi).run();
    t.commit();
    return existed;
}

} // namespace poshost::platform
