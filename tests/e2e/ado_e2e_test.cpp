// The ODBC store commands through the real browser and the SQLite3 ODBC driver: the page sends
// console messages and receives the event objects in its own "return" template.
#include "e2e/host_fixture.h"
#include "platform/codepage.h"

#include <filesystem>

using namespace poshost;
using poshost::test::consoleMessage;
using poshost::test::HostFixture;

namespace {

// Every connection string loads this SQLite ODBC driver; the first test asserts the driver file
// exists before anything else.
const std::string kDriver = "/usr/lib/x86_64-linux-gnu/odbc/libsqlite3odbc.so";

class AdoE2eTest : public HostFixture {
protected:
    // Builds an ODBC connection string naming the driver and a database file in the app folder.
    std::string connection(const std::string& file) const { return "DRIVER=" + kDriver + ";Database=" + appFile(file); }

    // Sends "执行SQL" with the template "show([val]);" plus a last marker call, and returns what the
    // page's calls hold then, as JSON text (the marker removed).
    std::string run(std::vector<std::pair<std::string, std::string>> pairs)
    {
        // Resets the page's calls list, so only this command's output is returned.
        eval("calls = []; true");
        // The page runs this template for each event, with [val] replaced by the event object, so
        // every event lands in calls.
        pairs.push_back({"return", "show([val]);"});
        console(consoleMessage(pairs));
        // An unknown command whose pairs contain the handshake text still produces a handshake
        // call (an entry with v) after the first command's events. That call marks their end, and
        // slice(0, -1) drops it.
        console(consoleMessage({{"cmd", "no such command"}, {"x", "pos_run://"}}));
        EXPECT_TRUE(waitJs("calls.length > 0 && calls[calls.length - 1].v !== undefined"));
        return eval("JSON.stringify(calls.slice(0, -1))").toString().toStdString();
    }
    std::string sql(const std::string& file, const std::string& statement, const std::string& convert = "")
    {
        return run(
            {{"cmd", "执行SQL"}, {"connectionString", connection(file)}, {"SQL", statement}, {"convert", convert}});
    }
};

// Expected event objects for a connection, a statement reported as failed, and the end of a run.
const std::string kConnected = R"({"event":"Connected","code":1,"msg":"连接成功！"})";
const std::string kSqlFailed = R"({"event":"SQL","code":-1,"msg":"SQL执行失败！"})";
const std::string kSqlEnd = R"({"event":"SQL","code":2,"msg":"SQL执行结束"})";

std::string rowEvent(const std::string& data)
{
    return R"({"event":"SQL","code":1,"msg":"SQL执行中","data":)" + data + "}";
}

} // namespace

TEST_F(AdoE2eTest, PageCreatesFillsAndReadsADatabase)
{
    ASSERT_TRUE(std::filesystem::exists(kDriver));
    // Creating a database that does not exist yet reports code 1. The second, identical request
    // below finds the file and reports -1 without replacing it.
    EXPECT_EQ(run({{"cmd", "创建ACCESS"},
                   {"db_name", appFile("shop.db")},
                   {"db_oleobject_name", "ADOX.Catalog"},
                   {"connectionString", connection("shop.db")}}),
              R"([{"event":"CreateOleObject","code":1,"msg":"创建成功！"}])");
    EXPECT_EQ(run({{"cmd", "创建ACCESS"},
                   {"db_name", appFile("shop.db")},
                   {"db_oleobject_name", "ADOX.Catalog"},
                   {"connectionString", connection("shop.db")}}),
              R"([{"event":"CreateOleObject","code":-1,"msg":"文件已存在"}])");

    // A statement that returns no rows comes back as the failure event between the connect and end
    // events. The table is still made, as the later select shows.
    EXPECT_EQ(sql("shop.db", "create table 商品(ID integer, 名称 text, 备注 text)"),
              "[" + kConnected + "," + kSqlFailed + "," + kSqlEnd + "]");
    // The result is not checked. The #13#10 written here arrives as CR LF in the row read back
    // below, and the null remark as an empty string.
    sql("shop.db", "insert into 商品 values (1, '可乐', 'say \"hi\"#13#10next'), (2, '雪碧', null)");
    // Each row event carries every column as a string plus ROW_ID counting from 1 in the order of
    // the rows.
    EXPECT_EQ(sql("shop.db", "select * from 商品 order by ID"),
              "[" + kConnected + "," + rowEvent(R"({"ID":"1","名称":"可乐","备注":"say \"hi\"\r\nnext","ROW_ID":1})") +
                  "," + rowEvent(R"({"ID":"2","名称":"雪碧","备注":"","ROW_ID":2})") + "," + kSqlEnd + "]");
    // Access forms rewritten on request.
    EXPECT_EQ(sql("shop.db", "delete * from 商品 where ID=#1#", "1"),
              "[" + kConnected + "," + kSqlFailed + "," + kSqlEnd + "]");
    // With convert "1" the Access forms of the delete above are rewritten. A count of 1 shows only
    // the row with ID 1 was removed.
    EXPECT_EQ(sql("shop.db", "select count(*) as n from 商品"),
              "[" + kConnected + "," + rowEvent(R"({"n":"1","ROW_ID":1})") + "," + kSqlEnd + "]");
}

// A column named with a blank produces no row event here, while the connect and end events still
// arrive.
TEST_F(AdoE2eTest, ColumnNameWithABlankLosesOnlyItsRows)
{
    // Names are written bare: the page's template cannot run for such a row; the other events arrive.
    EXPECT_EQ(sql("a.db", "select 1 as \"unit price\""), "[" + kConnected + "," + kSqlEnd + "]");
}

TEST_F(AdoE2eTest, CompletedRunGoesOnToTheHandshakeCheck)
{
    // handshakes is the number of handshake calls the command itself must produce when one of its
    // values is the handshake text.
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> pairs;
        int handshakes;
    };
    const std::string db = connection("a.db");
    // Statements that ran or failed go on to the handshake; a missing statement, a connection that
    // fails and a database creation do not.
    const Case cases[] = {
        {"statement ran", {{"cmd", "执行SQL"}, {"connectionString", db}, {"SQL", "select 1 as a"}}, 1},
        {"statement failed", {{"cmd", "执行SQL"}, {"connectionString", db}, {"SQL", "nonsense"}}, 1},
        {"no statement", {{"cmd", "执行SQL"}, {"connectionString", db}}, 0},
        {"no connection", {{"cmd", "执行SQL"}, {"connectionString", "DRIVER=/nonexistent.so"}, {"SQL", "select 1"}}, 0},
        {"创建ACCESS", {{"cmd", "创建ACCESS"}, {"db_name", appFile("x")}, {"db_oleobject_name", "x"}}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto pairs = c.pairs;
        // The handshake text is carried as a value of the command, not as a separate message.
        pairs.push_back({"x", "pos_run://"});
        pairs.push_back({"return", "show([val]);"});
        eval("calls = []; true");
        console(consoleMessage(pairs));
        // The end of this command's events: the last event object, then a handshake if any.
        console(consoleMessage({{"cmd", "no such command"}, {"y", "pos_run://"}}));
        ASSERT_TRUE(waitJs("calls.length > 0 && calls[calls.length - 1].v !== undefined"));
        EXPECT_EQ(eval("calls.filter(function (c) { return c.v !== undefined; }).length").toInt(), c.handshakes + 1);
    }
}

TEST_F(AdoE2eTest, WindowsPathsOfThePageReachTheDriveFolders)
{
    // The page names its database the Windows way; drive D: is drives/d in the app folder.
    std::filesystem::create_directories(appFile("drives/d/ado"));
    const std::string windows = "DRIVER=" + kDriver + R"(;Database=D:\ado\sales.db)";
    const auto create = [&] {
        return run({{"cmd", "创建ACCESS"},
                    {"db_name", R"(D:\ado\sales.db)"},
                    {"db_oleobject_name", "ADOX.Catalog"},
                    {"connectionString", windows}});
    };
    EXPECT_EQ(create(), R"([{"event":"CreateOleObject","code":1,"msg":"创建成功！"}])");
    // The file lands under drives/d/ado in the app folder, which shows how the Windows path was
    // mapped.
    EXPECT_TRUE(std::filesystem::is_regular_file(appFile("drives/d/ado/sales.db")));
    EXPECT_EQ(create(), R"([{"event":"CreateOleObject","code":-1,"msg":"文件已存在"}])");

    const auto runSql = [&](const std::string& statement) {
        return run({{"cmd", "执行SQL"}, {"connectionString", windows}, {"SQL", statement}});
    };
    runSql("create table t(n integer)");
    runSql("insert into t values (7)");
    // The table made in earlier runs is read back through the same Windows-style connection
    // string, so each run reaches the same mapped file.
    EXPECT_EQ(runSql("select n from t"),
              "[" + kConnected + "," + rowEvent(R"({"n":"7","ROW_ID":1})") + "," + kSqlEnd + "]");
}
