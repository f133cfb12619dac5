/*
 * Carries out three SQLite commands on two database slots chosen by "Select_DB", which is "1" when
 * missing or empty, or "2". create puts a newly opened database in a slot, and free closes it.
 * getTable runs one SQL text and answers JSON that is built row by row in UTF-8 and converted to
 * the host code page in parts. Failures while building the answer become JSON error objects, with
 * code -2 for SqliteError and -1 for other exceptions. The create and free commands answer "1" or
 * "-1".
 */
#include "host/commands/sqlite_commands.h"

#include "platform/codepage.h"
#include "platform/folders.h"
#include "platform/log.h"
#include "platform/sqlite_db.h"

#include <vector>

namespace poshost::host {

using platform::SqliteDb;
using platform::SqliteError;
using platform::SqliteQuery;

namespace {

// Answer pieces are converted to the host code page in chunks of about this size, at row ends.
constexpr size_t kChunk = 256 * 1024;

// Escape table: 0 = as it is, otherwise the escape's second character ('u' for \u00XX).
struct EscapeTable {
    char map[256] = {};
    constexpr EscapeTable()
    {
        for (int c = 0; c < 0x20; ++c) map[c] = 'u';
        map[static_cast<unsigned char>('\\')] = '\\';
        map[static_cast<unsigned char>('"')] = '"';
        map[static_cast<unsigned char>('\r')] = 'r';
        map[static_cast<unsigned char>('\n')] = 'n';
    }
};
// Built at compile time, so there is no start-up cost and no order-of-initialisation question.
constexpr EscapeTable kEscape;

std::string errorObject(int code, const std::string& utf8Message)
{
    // Built in UTF-8 and then converted whole. Example: code -2 with message no such table gives
    // {"code":-2,"msg":"no such table"}.
    std::string s = "{\"code\":" + std::to_string(code) + ",\"msg\":\"";
    appendJsonEscaped(s, utf8Message);
    s += "\"}";
    return platform::utf8ToHost(s);
}

std::string slotSelector(const ConsoleRequest& req)
{
    // Slots are addressed by text; unknown selectors are handled by slot().
    std::string sel = req.value("Select_DB");
    return sel.empty() ? std::string("1") : sel;
}

} // namespace

void appendJsonEscaped(std::string& out, std::string_view text)
{
    const char* p = text.data();
    const char* end = p + text.size();
    // `run` marks the start of the bytes that need no escape, which are copied in one append.
    // Example: a"b appends "a", then \", then "b".
    const char* run = p;
    for (; p < end; ++p) {
        const char e = kEscape.map[static_cast<unsigned char>(*p)];
        if (!e) continue;
        out.append(run, static_cast<size_t>(p - run));
        run = p + 1;
        out += '\\';
        if (e == 'u') {
            static const char hex[] = "0123456789ABCDEF";
            const auto c = static_cast<unsigned char>(*p);
            out += "u00";
            out += hex[c >> 4];
            out += hex[c & 0xF];
        } else {
            out += e;
        }
    }
    out.append(run, static_cast<size_t>(end - run));
}

std::vector<std::string> buildTableAnswerParts(SqliteDb& db, std::string_view utf8Sql)
{
    SqliteQuery query(db, utf8Sql);
    const int columns = query.columnCount();
    // The text before each field: {"NAME":" for the first column, ","NAME":" for the others.
    std::vector<std::string> lead(static_cast<size_t>(columns));
    for (int i = 0; i < columns; ++i) {
        std::string& s = lead[static_cast<size_t>(i)];
        // Each lead but the first also closes the previous field's quote. Example with columns A
        // and B: {"A":"1","B":"2"}.
        s = i == 0 ? "\"" : "\",\"";
        appendJsonEscaped(s, query.columnName(i));
        s += "\":\"";
    }

    std::vector<std::string> parts;
    // Each part is kept at its own size: the converter's spare room would otherwise add up to half the
    // answer again.
    const auto addPart = [&parts](std::string_view utf8) {
        parts.push_back(platform::utf8ToHost(utf8));
        std::string& part = parts.back();
        // Shrinks only when the spare room is more than a sixteenth of the part's size.
        if (part.capacity() > part.size() + part.size() / 16) part.shrink_to_fit();
    };
    std::string chunk = "{\"data\":[";
    // The extra room lets the row that crosses kChunk be appended without reallocating in most
    // cases.
    chunk.reserve(kChunk + 4096);
    std::string field;
    bool first = true;
    while (query.step()) {
        chunk += first ? "{" : ",{";
        first = false;
        for (int i = 0; i < columns; ++i) {
            chunk += lead[static_cast<size_t>(i)];
            field.clear();
            // One buffer is reused for every field; the raw text is fetched first and then escaped
            // into the chunk.
            query.appendField(field, i);
            appendJsonEscaped(chunk, field);
        }
        // Closes the last field's quote; with no columns each row is {}.
        if (columns > 0) chunk += '"';
        chunk += '}';
        // Parts are cut only at row ends, so a row longer than kChunk makes a part larger than
        // kChunk.
        if (chunk.size() >= kChunk) {
            addPart(chunk);
            chunk.clear();
        }
    }
    // The tail is always added, so an empty result is {"data":[],"code":1,"msg":"success"}.
    chunk += "],\"code\":1,\"msg\":\"success\"}";
    addPart(chunk);
    return parts;
}

SqliteCommands::SqliteCommands(const platform::IniFile* posIni) : posIni_(posIni) {}
SqliteCommands::~SqliteCommands() = default;

std::unique_ptr<SqliteDb>* SqliteCommands::slot(const std::string& selectDb)
{
    // Only the exact texts "1" and "2" select a slot; anything else gives null.
    if (selectDb == "1") return &slots_[0];
    if (selectDb == "2") return &slots_[1];
    return nullptr;
}

void SqliteCommands::create(const ConsoleRequest& req)
{
    try {
        const std::string sel = slotSelector(req);
        const std::string file = req.value("file_name");
        // An unknown selector opens nothing but still answers "1".
        if (auto* s = slot(sel)) {
            // An empty name opens a private temporary database.
            auto db = std::make_unique<SqliteDb>(file.empty() ? std::string() : platform::pagePath(file, posIni_));
            *s = std::move(db); // the database held before is closed
        }
        req.answer("1");
    } catch (const std::exception& e) {
        platform::logLine("SQLite_Create", e.what());
        // The slot keeps its previous database, since the throw comes before the assignment.
        req.answer("-1");
    }
}

std::vector<std::string> SqliteCommands::tableAnswerParts(const std::string& selectDb, const std::string& hostSql)
{
    std::vector<std::string> parts;
    try {
        auto* s = slot(selectDb);
        // An unknown slot or an empty one answers as an SQLite error, code -2.
        if (!s) throw SqliteError("No database slot " + platform::hostToUtf8(selectDb), 0);
        if (!*s) throw SqliteError("Database not open", 0);
        // The SQL is converted from the host code page to UTF-8 before it is run.
        return buildTableAnswerParts(**s, platform::hostToUtf8(hostSql));
    } catch (const SqliteError& e) {
        parts.push_back(errorObject(-2, e.what()));
    } catch (const std::exception& e) {
        parts.push_back(errorObject(-1, e.what()));
    }
    return parts;
}

void SqliteCommands::getTable(const ConsoleRequest& req)
{
    try {
        std::vector<std::string> answer = tableAnswerParts(slotSelector(req), req.value("SQL"));
        try {
            req.answer(std::move(answer));
        } catch (const std::exception& e) {
            // The parts are freed before the much smaller error object is sent in their place.
            answer.clear();
            answer.shrink_to_fit();
            req.answer(errorObject(-1, e.what()));
        }
    } catch (const std::exception& e) {
        // Reached only when the fallback answer fails as well; nothing is answered then.
        platform::logLine("SQLite_GetTable", e.what());
    }
}

void SqliteCommands::free(const ConsoleRequest& req)
{
    try {
        // reset() closes the slot's database; an unknown selector changes nothing and still
        // answers "1".
        if (auto* s = slot(slotSelector(req))) s->reset();
        req.answer("1");
    } catch (const std::exception& e) {
        platform::logLine("SQLite_Free", e.what());
        req.answer("-1");
    }
}

} // namespace poshost::host
