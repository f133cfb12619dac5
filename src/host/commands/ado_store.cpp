/*
 * Carries out the two store commands over the shared ODBC connection and turns their outcomes into
 * event objects run through the page's "return" template. createAccess checks the target file and
 * the catalog identifier, then lets createDatabaseFile make the file. executeSql reopens
 * connection_ with the page's connection string, whose paths odbcConnectionString maps. It runs
 * the statement after convertAccessSql and buffers every row as host-code-page text through
 * openAdoQuery and adoRowFields. Only then does it send one event per row. The page gets a chance
 * to run between rows, so the store may be destroyed mid-stream.
 */
#include "host/commands/ado_store.h"

#include "platform/ascii_text.h"
#include "platform/codepage.h"
#include "platform/folders.h"
#include "platform/host_text.h"
#include "platform/log.h"

#include <QCoreApplication>
#include <QPointer>

#include <cctype>
#include <filesystem>

namespace poshost::host {

using platform::hostToUtf8;
using platform::utf8ToHost;

namespace {

// Event objects (UTF-8 here, host code page on the way out).
constexpr const char* kCreated = R"({event:"CreateOleObject",code:1,msg:"创建成功！"})";
constexpr const char* kFileExists = R"({event:"CreateOleObject",code:-1,msg:"文件已存在"})";
constexpr const char* kCreateFailed = R"({event:"CreateOleObject",code:-2,msg:"对象创建失败"})";
constexpr const char* kConnected = R"({event:"Connected",code:1,msg:"连接成功！"})";
constexpr const char* kConnectFailed = R"({event:"Connected",code:-1,msg:"连接失败！"})";
constexpr const char* kSqlFailed = R"({event:"SQL",code:-1,msg:"SQL执行失败！"})";
// It stays open: executeSql appends the row fields, ROW_ID and "}}", which close both the row
// object and this event object, e.g. ...data:{A:"1",ROW_ID:1}}.
constexpr const char* kRowHead = R"({event:"SQL",code:1,msg:"SQL执行中",data:)";
constexpr const char* kSqlEnd = R"({event:"SQL",code:2,msg:"SQL执行结束"})";

// Runs the page's template with every "[val]" replaced by the event text (host code page).
void sendEvent(const ConsoleRequest& req, const std::string& tmpl, const std::string& hostEvent)
{
    // With no template or no page the event is dropped without a trace; every event goes through
    // here, so a request without a "return" template gets no answers.
    if (tmpl.empty() || !req.page) return;
    req.page->execJs(platform::hostReplaceAll(tmpl, "[val]", hostEvent));
}

// Escapes UTF-8 text for a double-quoted JavaScript string: backslash, double quote, CR, LF.
void appendEscaped(std::string& out, std::string_view text)
{
    // run marks the start of the text not yet copied, so plain stretches go out in one append and
    // only the four listed characters break them. Example: a"b becomes a\"b. Other control
    // characters such as a tab pass unchanged.
    size_t run = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const char* escaped;
        switch (text[i]) {
        case '\\': escaped = "\\\\"; break;
        case '"': escaped = "\\\""; break;
        case '\r': escaped = "\\r"; break;
        case '\n': escaped = "\\n"; break;
        default: continue;
        }
        out.append(text.data() + run, i - run);
        out.append(escaped, 2);
        run = i + 1;
    }
    // Copies the tail after the last escaped character, or the whole text when nothing needed
    // escaping.
    out.append(text.data() + run, text.size() - run);
}

} // namespace

std::string convertAccessSql(const std::string& connectionString, const std::string& sql, const std::string& convert)
{
    if (convert != "1") return sql;
    std::string s = sql;
    // Matched as case-sensitive substrings anywhere in the connection string, so any path or value
    // that contains one of these names also counts.
    static const char* const ownFiles[] = {"setinfo.sdb", "Tprint.sdb", "sp.sdb", "print.sdb", "data.sdb"};
    bool own = false;
    for (const char* f : ownFiles) {
        if (connectionString.find(f) != std::string::npos) {
            own = true;
            break;
        }
    }
    if (!own) {
        // Every "#" becomes a quote, but only when the statement shows one of these three
        // date-literal edges. x=#a# becomes x='a', while a lone ">#" does not trigger the change.
        if (s.find("=#") != std::string::npos || s.find("<#") != std::string::npos || s.find("#)") != std::string::npos)
            s = platform::hostReplaceAll(s, "#", "'");
        // Only these three spellings lose the star; mixed case such as "DeLete *" stays as
        // written.
        s = platform::hostReplaceAll(s, "delete *", "delete ");
        s = platform::hostReplaceAll(s, "Delete *", "Delete ");
        s = platform::hostReplaceAll(s, "DELETE *", "DELETE ");
    }
    // Done last and for every connection, so the "#" it yields is never turned into a quote: a
    // page writes %~% to keep a literal "#".
    return platform::hostReplaceAll(s, "%~%", "#");
}

std::string adoRowFields(const std::vector<std::string>& columns, const std::vector<OdbcCell>& cells)
{
    // Sized up front from the texts, so the row is not copied as it grows.
    size_t size = 1;
    // Estimate per column: the name, 5 for the :"", wrapper, and the value plus an eighth for
    // escape characters; the starting 1 covers "{". Columns without a cell add only the name and
    // 5.
    for (size_t i = 0; i < columns.size(); ++i)
        size += columns[i].size() + 5 + (i < cells.size() ? cells[i].text.size() + cells[i].text.size() / 8 : 0);
    std::string s;
    s.reserve(size);
    s += '{';
    for (size_t i = 0; i < columns.size(); ++i) {
        s += columns[i];
        // A missing cell (fewer cells than columns) is written like a failed one. Example: columns
        // A,B with cells 1 and x"y give {A:"1",B:"x\"y", whose trailing comma adoRowObject and
        // executeSql follow with ROW_ID.
        if (i >= cells.size() || cells[i].failed) {
            s += ":\"\", ";
            continue;
        }
        s += ":\"";
        appendEscaped(s, cells[i].text);
        s += "\",";
    }
    // All rows are held until they are sent: each keeps only its own size.
    std::string row = utf8ToHost(s);
    // Shrinks only when more than a sixteenth of the capacity is slack: a 1000-byte row keeps a
    // capacity of up to 1062.
    if (row.capacity() > row.size() + row.size() / 16) row.shrink_to_fit();
    return row;
}

std::string adoRowObject(const std::vector<std::string>& columns, const std::vector<OdbcCell>& cells, long rowId)
{
    // Closes the row object that adoRowFields leaves open after its trailing comma; rowId 7 gives
    // ...,ROW_ID:7}.
    return adoRowFields(columns, cells) + "ROW_ID:" + std::to_string(rowId) + "}";
}

std::string odbcConnectionString(const std::string& hostConnection, const platform::IniFile* posIni)
{
    // Parsed as UTF-8, so keyword matching and the provider check see the driver-side text.
    const std::string connection = hostToUtf8(hostConnection);
    const std::string provider = connectionStringValue(connection, "Provider");
    // An absent Provider passes; a present one passes only as MSDASQL or MSDASQL.1, in any case.
    if (!provider.empty()) {
        if (!platform::equalIgnoringAsciiCase(provider, "msdasql") &&
            !platform::equalIgnoringAsciiCase(provider, "msdasql.1"))
            throw OdbcError("the OLE DB provider \"" + provider +
                            "\" cannot be reached here: only ODBC connection strings (DRIVER=... or DSN=...) work");
    }
    return mapConnectionStringValues(connection,
                                     {"Database", "DBQ", "Data Source", "DefaultDir", "FileDSN", "SaveFile"},
                                     [posIni](const std::string& value) {
                                         // Empty values are kept as they are; others are turned
                                         // back to host code page, the form pagePath is given
                                         // here.
                                         return value.empty() ? value : platform::pagePath(utf8ToHost(value), posIni);
                                     });
}

bool isCatalogProgramId(std::string_view id)
{
    static constexpr std::string_view base = "adox.catalog";
    // substr clips at the end, so an id shorter than the base simply fails the comparison.
    if (!platform::equalIgnoringAsciiCase(id.substr(0, base.size()), base)) return false;
    std::string_view rest = id.substr(base.size());
    if (rest.empty()) return true;
    // A version suffix: ".6.0" and the like.
    if (rest.size() < 2 || rest[0] != '.') return false;
    for (char c : rest.substr(1))
        if (!(std::isdigit(static_cast<unsigned char>(c)) || c == '.')) return false;
    return true;
}

AdoStore::AdoStore(QObject* parent, const platform::IniFile* posIni) : QObject(parent), posIni_(posIni) {}

void AdoStore::createAccess(const ConsoleRequest& req)
{
    const std::string dbName = req.value("db_name");
    const std::string programId = req.value("db_oleobject_name");
    const std::string connection = req.value("connectionString");
    const std::string tmpl = req.returnScript();

    // A failure of the path mapping or file query is logged and counted as no file;
    // createDatabaseFile then refuses an existing file, which is reported as kCreateFailed.
    bool exists = false;
    try {
        std::error_code ec;
        exists = !dbName.empty() && std::filesystem::is_regular_file(platform::pagePath(dbName, posIni_), ec);
    } catch (const std::exception& e) {
        platform::logLine("创建ACCESS", e.what());
    }
    if (exists) {
        sendEvent(req, tmpl, H(kFileExists));
        return;
    }
    try {
        // Checked first, so no connection is tried for an unknown identifier; its failure takes
        // the same path as a driver failure.
        if (!isCatalogProgramId(programId))
            throw OdbcError("no catalog object is registered as \"" + hostToUtf8(programId) + "\"");
        createDatabaseFile(odbcConnectionString(connection, posIni_));
        sendEvent(req, tmpl, H(kCreated));
    } catch (const std::exception& e) {
        platform::logLine("创建ACCESS", e.what());
        sendEvent(req, tmpl, H(kCreateFailed));
    }
}

bool AdoStore::openAdoQuery(std::vector<std::string>& rows, const std::string& hostSql, const std::string& convert,
                            bool& brokeOff)
{
    // Reset first so the caller never sees a value left from an earlier run.
    brokeOff = false;
    const std::string sql = convertAccessSql(connectionString_, hostSql, convert);
    std::vector<std::string> columns;
    try {
        // The column names come before any row, so columns is filled by the time the first row is
        // turned into text.
        connection_.query(
            hostToUtf8(sql), [&](const std::vector<std::string>& names) { columns = names; },
            [&](const std::vector<OdbcCell>& cells) { rows.push_back(adoRowFields(columns, cells)); });
        // True even for a result with no rows: rows then stays empty and executeSql sends only the
        // end event.
        return true;
    } catch (const OdbcNoResultSet&) {
    } catch (const std::exception& e) {
        platform::logLine("执行SQL", e.what());
        // Opening stands on the first row: a failure after it is one of moving to a later row, and
        // the rows before it are still sent.
        if (!rows.empty()) {
            brokeOff = true;
            return true;
        }
    }
    // Reached for a statement without a result set and for a failure before the first row; the
    // caller then sends kSqlFailed.
    rows.clear();
    return false;
}

bool AdoStore::executeSql(const ConsoleRequest& req)
{
    const std::string connection = req.value("connectionString");
    const std::string tmpl = req.returnScript();
    const std::string sql = platform::decodeLineBreaks(req.value("SQL"));
    const std::string convert = req.value("convert");
    // Without a connection string or template nothing is done and no event is sent, not even a
    // failure.
    if (connection.empty() || tmpl.empty()) return false;

    try {
        // The old connection is closed and the new string recorded before opening, so
        // connectionString_ holds the new string even when the open fails.
        connection_.close();
        connectionString_ = connection;
        connection_.open(odbcConnectionString(connection, posIni_));
        sendEvent(req, tmpl, H(kConnected));
    } catch (const std::exception& e) {
        platform::logLine("执行SQL", e.what());
        sendEvent(req, tmpl, H(kConnectFailed));
        return false;
    }
    // An empty statement only connects: the connection stays open and the page has had the
    // Connected event.
    if (sql.empty()) return false;

    // The whole result is read when the statement runs, so the rows below no longer need the
    // connection: a command that reconnects it between two rows leaves this one intact.
    std::vector<std::string> rows;
    bool brokeOff = false;
    // A failed statement does not end the command: rows is then empty, so the loop sends nothing
    // and the end event follows. A statement without a result set also takes this path.
    if (!openAdoQuery(rows, sql, convert, brokeOff)) sendEvent(req, tmpl, H(kSqlFailed));

    const std::string head = H(kRowHead);
    QPointer<AdoStore> alive(this);
    std::string event;
    for (size_t i = 0; i < rows.size(); ++i) {
        // Lets other page commands run between rows; one of them may delete this store, which
        // alive then reports, and nothing more is sent.
        QCoreApplication::processEvents();
        if (!alive) return false;
        event = head;
        event += rows[i];
        event += "ROW_ID:";
        event += std::to_string(i + 1);
        // Two braces: one ends the row object, one the event object that kRowHead opened. Ids
        // count from 1, so the third row ends with ROW_ID:3}}.
        event += "}}";
        std::string().swap(rows[i]); // sent rows give their memory back
        sendEvent(req, tmpl, event);
    }
    // A row that could not be reached ends the command after the rows before it, without the end event.
    if (brokeOff) return false;
    sendEvent(req, tmpl, H(kSqlEnd));
    return true;
}

} // namespace poshost::host
