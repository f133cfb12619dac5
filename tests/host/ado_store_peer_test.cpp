// The ODBC store commands against the real SQLite3 ODBC driver through unixODBC: the events the page
// receives, in order, for connections, statements and rows, and the creation of database files.
#include "host/commands/ado_store.h"
#include "host/recording_page_fixture.h"
#include "platform/codepage.h"
#include "platform/ini_file.h"
#include "support/test_support.h"

#include <QTimer>
#include <gtest/gtest.h>

#include <cstdlib>
#include <algorithm>
#include <filesystem>
#include <functional>
#include <fstream>
#include <memory>

using namespace poshost;
using poshost::test::RecordingPage;
using poshost::test::request;

namespace {

const std::string kDriver = "/usr/lib/x86_64-linux-gnu/odbc/libsqlite3odbc.so";

// A private driver list for the whole program: the driver manager reads its lists once, so they are
// in place before the first connection.
class DriverList : public ::testing::Environment {
public:
    void SetUp() override
    {
        dir = std::make_unique<poshost::test::TempDir>();
        std::ofstream(dir->file("odbcinst.ini"))
            << "[POS SQLite3]\nDescription=SQLite3 for tests\nDriver=" << kDriver << "\n";
        std::ofstream(dir->file("odbc.ini")) << "";
        setenv("ODBCSYSINI", dir->path().c_str(), 1);
        setenv("ODBCINI", dir->file("odbc.ini").c_str(), 1);
    }
    void TearDown() override { dir.reset(); }
    std::unique_ptr<poshost::test::TempDir> dir;
};
const auto* const kDriverList = ::testing::AddGlobalTestEnvironment(new DriverList);

const std::string kConnected = R"({event:"Connected",code:1,msg:"连接成功！"})";
const std::string kConnectFailed = R"({event:"Connected",code:-1,msg:"连接失败！"})";
const std::string kSqlFailed = R"({event:"SQL",code:-1,msg:"SQL执行失败！"})";
const std::string kSqlEnd = R"({event:"SQL",code:2,msg:"SQL执行结束"})";
const std::string kCreated = R"({event:"CreateOleObject",code:1,msg:"创建成功！"})";
const std::string kFileExists = R"({event:"CreateOleObject",code:-1,msg:"文件已存在"})";
const std::string kCreateFailed = R"({event:"CreateOleObject",code:-2,msg:"对象创建失败"})";

std::string row(const std::string& data) { return R"({event:"SQL",code:1,msg:"SQL执行中",data:)" + data + "}"; }

class AdoStorePeerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        platform::setHostCodePage(936);
        ASSERT_TRUE(std::filesystem::exists(kDriver)) << "SQLite3 ODBC driver missing";
    }

    std::string connection(const std::string& file) const
    {
        return "DRIVER=" + kDriver + ";Database=" + dir.file(file);
    }

    // Runs "执行SQL"; returns the events the page received (UTF-8) and whether the run went through.
    std::vector<std::string> execute(const std::string& conn, const std::string& sql, const std::string& convert = "",
                                     bool* wentThrough = nullptr)
    {
        page.scripts.clear();
        const bool through = store.executeSql(request(
            page,
            {{"cmd", "执行SQL"}, {"connectionString", conn}, {"SQL", sql}, {"convert", convert}, {"return", "[val]"}}));
        if (wentThrough) *wentThrough = through;
        return events();
    }
    std::vector<std::string> events() const
    {
        std::vector<std::string> out;
        for (const auto& s : page.scripts) out.push_back(platform::hostToUtf8(s));
        return out;
    }
    std::vector<std::string> create(const std::string& dbName, const std::string& programId, const std::string& conn)
    {
        page.scripts.clear();
        store.createAccess(request(page, {{"cmd", "创建ACCESS"},
                                          {"db_name", dbName},
                                          {"db_oleobject_name", programId},
                                          {"connectionString", conn},
                                          {"return", "[val]"}}));
        return events();
    }

    poshost::test::TempDir dir;
    RecordingPage page;
    host::AdoStore store;
};

using Events = std::vector<std::string>;

TEST_F(AdoStorePeerTest, ConnectionOutcomes)
{
    bool through = true;
    EXPECT_EQ(execute("DRIVER=/nonexistent/driver.so;Database=" + dir.file("a.db"), "select 1", "", &through),
              Events{kConnectFailed});
    EXPECT_FALSE(through);
    EXPECT_FALSE(store.connection().isOpen());

    EXPECT_EQ(execute("Provider=Microsoft.Jet.OLEDB.4.0;Data Source=c:\\shop.mdb", "select 1", "", &through),
              Events{kConnectFailed});
    EXPECT_FALSE(through);

    // Connected, but no statement: only the Connected event, and the message is finished.
    EXPECT_EQ(execute(connection("a.db"), "", "", &through), Events{kConnected});
    EXPECT_FALSE(through);
    EXPECT_TRUE(store.connection().isOpen());
    EXPECT_EQ(store.connectionString(), connection("a.db"));

    // A failed connection leaves the connection closed, also when one was open before.
    EXPECT_EQ(execute("DRIVER=/nonexistent/driver.so", "select 1", "", &through), Events{kConnectFailed});
    EXPECT_FALSE(store.connection().isOpen());
}

TEST_F(AdoStorePeerTest, RowsArriveOneEventEach)
{
    const std::string db = connection("shop.db");
    bool through = false;
    // A statement without a result set runs, and is reported as failed, then ended.
    EXPECT_EQ(execute(db, "create table goods(ID integer, NAME text, PRICE real, NOTE text)", "", &through),
              (Events{kConnected, kSqlFailed, kSqlEnd}));
    EXPECT_TRUE(through);

    EXPECT_EQ(execute(db, "select * from goods", "", &through), (Events{kConnected, kSqlEnd}));
    EXPECT_TRUE(through);

    execute(db, "insert into goods values (1, '可乐', 2.5, null), (2, 'say \"hi\"', 10, 'a\\b'), "
                "(3, 'two#13#10lines', 0.25, '')");
    EXPECT_EQ(execute(db, "select * from goods order by ID", "", &through),
              (Events{kConnected, row(R"({ID:"1",NAME:"可乐",PRICE:"2.5",NOTE:"",ROW_ID:1})"),
                      row(R"({ID:"2",NAME:"say \"hi\"",PRICE:"10.0",NOTE:"a\\b",ROW_ID:2})"),
                      row(R"({ID:"3",NAME:"two\r\nlines",PRICE:"0.25",NOTE:"",ROW_ID:3})"), kSqlEnd}));
    EXPECT_TRUE(through);

    // Chinese column names are written bare, in the host code page.
    page.scripts.clear();
    execute(db, "select NAME as 名称 from goods where ID = 1");
    ASSERT_EQ(page.scripts.size(), 3u);
    EXPECT_EQ(page.scripts[1], H(row(R"({名称:"可乐",ROW_ID:1})")));
}

TEST_F(AdoStorePeerTest, LongValuesArriveWhole)
{
    // Longer than one read of the driver's data, also with double-byte characters across the
    // read boundaries: the pieces are joined, then escaped.
    std::string mixed, escaped;
    for (int i = 0; i < 3000; ++i) {
        mixed += "价格\"";
        escaped += "价格\\\"";
    }
    const std::string big(20000, '7');
    EXPECT_EQ(
        execute(connection("a.db"), "select replace(hex(zeroblob(10000)), '0', '7') as big, '" + mixed + "' as m"),
        (Events{kConnected, row("{big:\"" + big + "\",m:\"" + escaped + "\",ROW_ID:1}"), kSqlEnd}));
}

TEST_F(AdoStorePeerTest, FailedStatementStillEnds)
{
    bool through = false;
    EXPECT_EQ(execute(connection("a.db"), "select * from no_such_table", "", &through),
              (Events{kConnected, kSqlFailed, kSqlEnd}));
    EXPECT_TRUE(through);
    EXPECT_EQ(execute(connection("a.db"), "this is not sql", "", &through), (Events{kConnected, kSqlFailed, kSqlEnd}));
    EXPECT_TRUE(through);
}

TEST_F(AdoStorePeerTest, FailureOnALaterRowKeepsTheRowsBefore)
{
    // StepAPI makes the driver run the statement row by row, so a value that fails on the third row
    // is reported while moving to it.
    const std::string db = connection("a.db") + ";StepAPI=1";
    execute(db, "create table t(n integer)");
    execute(db, "insert into t values (1), (2), (3), (4)");
    const auto failingFrom = [](int n) {
        return "select n, case when n < " + std::to_string(n) +
               " then n else abs(-9223372036854775807 - 1) end as v from t";
    };
    bool through = true;
    // The rows before the failure arrive, then the command ends: no end event, and the message is finished.
    EXPECT_EQ(execute(db, failingFrom(3), "", &through),
              (Events{kConnected, row(R"({n:"1",v:"1",ROW_ID:1})"), row(R"({n:"2",v:"2",ROW_ID:2})")}));
    EXPECT_FALSE(through);
    // Failing on the first row is a failed statement.
    EXPECT_EQ(execute(db, failingFrom(1), "", &through), (Events{kConnected, kSqlFailed, kSqlEnd}));
    EXPECT_TRUE(through);
}

TEST_F(AdoStorePeerTest, LineBreakCodesReachTheDatabase)
{
    const std::string db = connection("a.db");
    execute(db, "create table t(v text)");
    // "#13" and "#10" become CR and LF before the statement runs, also between two lines of SQL.
    EXPECT_EQ(execute(db, "insert into t values ('a#13#10b')#13#10"), (Events{kConnected, kSqlFailed, kSqlEnd}));
    EXPECT_EQ(execute(db, "select hex(v) as h#13#10from t"),
              (Events{kConnected, row(R"({h:"610D0A62",ROW_ID:1})"), kSqlEnd}));
}

TEST_F(AdoStorePeerTest, AccessConversionOnRealDatabases)
{
    struct Case {
        std::string file;
        size_t rowsLeft; // after deleting with an Access date literal
    };
    // Another database: the literal and "delete *" are rewritten and the row goes. The host's own
    // database file: the statement is left as written, which SQLite refuses.
    for (const Case& c : {Case{"shop.db", 1}, Case{"data.sdb", 2}}) {
        const std::string db = connection(c.file);
        execute(db, "create table t(d text, n integer)");
        execute(db, "insert into t values ('2023-01-01', 1), ('2023-01-02', 2)");
        EXPECT_EQ(execute(db, "delete * from t where d=#2023-01-01#", "1"), (Events{kConnected, kSqlFailed, kSqlEnd}));
        EXPECT_EQ(execute(db, "select count(*) as c from t"),
                  (Events{kConnected, row(R"({c:")" + std::to_string(c.rowsLeft) + R"(",ROW_ID:1})"), kSqlEnd}))
            << c.file;
        // "%~%" always becomes "#"; a "#" without "=#", "<#" or "#)" stays.
        EXPECT_EQ(execute(db, "select '%~%' as a, '#x' as b", "1"),
                  (Events{kConnected, row(R"({a:"#",b:"#x",ROW_ID:1})"), kSqlEnd}))
            << c.file;
    }
    // Without convert "1" nothing is rewritten.
    EXPECT_EQ(execute(connection("shop.db"), "select '%~%' as a where 1 <> 0", "0"),
              (Events{kConnected, row(R"({a:"%~%",ROW_ID:1})"), kSqlEnd}));
}

TEST_F(AdoStorePeerTest, SecondCommandBetweenRowsKeepsBothInOrder)
{
    const std::string shop = connection("shop.db");
    const std::string other = connection("other.db");
    execute(shop, "create table t(n integer)");
    execute(shop, "insert into t values (1), (2), (3)");
    execute(other, "create table u(s text)");
    execute(other, "insert into u values ('x')");

    // A command that arrives while the rows of the first are sent: it runs between two rows, on the
    // same connection, and both keep their own events in order.
    page.scripts.clear();
    int nested = 0;
    QTimer::singleShot(0, [&] {
        ++nested;
        EXPECT_TRUE(store.executeSql(request(
            page, {{"cmd", "执行SQL"}, {"connectionString", other}, {"SQL", "select s from u"}, {"return", "[val]"}})));
    });
    EXPECT_TRUE(store.executeSql(request(
        page,
        {{"cmd", "执行SQL"}, {"connectionString", shop}, {"SQL", "select n from t order by n"}, {"return", "[val]"}})));
    EXPECT_EQ(nested, 1);
    EXPECT_EQ(events(), (Events{kConnected, kConnected, row(R"({s:"x",ROW_ID:1})"), kSqlEnd, row(R"({n:"1",ROW_ID:1})"),
                                row(R"({n:"2",ROW_ID:2})"), row(R"({n:"3",ROW_ID:3})"), kSqlEnd}));
    EXPECT_EQ(store.connectionString(), other);

    // The connection is the second command's: it still works.
    EXPECT_EQ(execute(other, "select count(*) as c from u"), (Events{kConnected, row(R"({c:"1",ROW_ID:1})"), kSqlEnd}));
}

TEST_F(AdoStorePeerTest, NamedDriverFromPrivateRegistration)
{
    // The driver registered by name (see DriverList), the way a till registers it.
    EXPECT_EQ(execute("DRIVER={POS SQLite3};Database=" + dir.file("named.db"), "select 'ok' as r"),
              (Events{kConnected, row(R"({r:"ok",ROW_ID:1})"), kSqlEnd}));
}

TEST_F(AdoStorePeerTest, WindowsPathsInConnectionStringsReachTheMappedDrive)
{
    // Drive D: is the folder "d" here; the page names its database the Windows way.
    platform::IniFile posIni(dir.file("pos.ini"));
    posIni.writeString(H("驱动器"), "D", dir.file("d"));
    host::AdoStore mapped(nullptr, &posIni);
    std::filesystem::create_directories(dir.file("d/ado"));
    const std::string file = dir.file("d/ado/sales.db");
    execute(connection("d/ado/sales.db"), "create table t(n integer)");
    execute(connection("d/ado/sales.db"), "insert into t values (7)");

    const std::string windows = "DRIVER=" + kDriver + R"(;Database=D:\ado\sales.db)";
    const auto run = [&](const std::string& conn, const std::string& sql) {
        page.scripts.clear();
        mapped.executeSql(
            request(page, {{"cmd", "执行SQL"}, {"connectionString", conn}, {"SQL", sql}, {"return", "[val]"}}));
        return events();
    };
    EXPECT_EQ(run(windows, "select n from t"), (Events{kConnected, row(R"({n:"7",ROW_ID:1})"), kSqlEnd}));
    EXPECT_EQ(run("DRIVER=" + kDriver + R"(;Database={d:\ado\sales.db})", "select count(*) as c from t"),
              (Events{kConnected, row(R"({c:"1",ROW_ID:1})"), kSqlEnd}));
    // The page's own text is what the Access conversion looks at.
    EXPECT_EQ(mapped.connectionString(), "DRIVER=" + kDriver + R"(;Database={d:\ado\sales.db})");

    // "创建ACCESS" makes the file on the mapped drive, and then finds it there under its Windows name.
    const auto create = [&](const std::string& dbName, const std::string& conn) {
        page.scripts.clear();
        mapped.createAccess(request(page, {{"cmd", "创建ACCESS"},
                                           {"db_name", dbName},
                                           {"db_oleobject_name", "ADOX.Catalog"},
                                           {"connectionString", conn},
                                           {"return", "[val]"}}));
        return events();
    };
    const std::string fresh = "DRIVER=" + kDriver + R"(;Database=D:\ado\new.db)";
    EXPECT_EQ(create(R"(D:\ado\new.db)", fresh), Events{kCreated});
    EXPECT_TRUE(std::filesystem::is_regular_file(dir.file("d/ado/new.db")));
    EXPECT_EQ(create(R"(D:\ado\new.db)", fresh), Events{kFileExists});
    EXPECT_EQ(run(fresh, "select 1 as x"), (Events{kConnected, row(R"({x:"1",ROW_ID:1})"), kSqlEnd}));
    // No file named after the Windows path was made anywhere.
    EXPECT_FALSE(std::filesystem::exists(R"(D:\ado\sales.db)"));
    EXPECT_FALSE(std::filesystem::exists(R"(D:\ado\new.db)"));
}

TEST_F(AdoStorePeerTest, OleDbProviderFailsAsAConnectionWithOneLogLine)
{
    const std::string jet = R"(Provider=Microsoft.Jet.OLEDB.4.0;Data Source=D:\shop.mdb)";
    const std::vector<std::pair<std::string, std::function<Events()>>> commands = {
        {"执行SQL", [&] { return execute(jet, "select 1"); }},
        {"创建ACCESS", [&] { return create(dir.file("shop.mdb"), "ADOX.Catalog", jet); }},
    };
    const Events expected[] = {Events{kConnectFailed}, Events{kCreateFailed}};
    for (size_t i = 0; i < commands.size(); ++i) {
        SCOPED_TRACE(commands[i].first);
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(commands[i].second(), expected[i]);
        const std::string log = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
        EXPECT_NE(log.find("poshost: " + commands[i].first + ": "), std::string::npos) << log;
        EXPECT_NE(log.find("Microsoft.Jet.OLEDB.4.0"), std::string::npos) << log;
    }
    EXPECT_FALSE(store.connection().isOpen());
}

TEST_F(AdoStorePeerTest, CreateAccess)
{
    const std::string target = dir.file("new.db");
    const std::string conn = "DRIVER=" + kDriver + ";Database=" + target;

    // "db_name" exists: -1, and the file of the connection string is not made.
    poshost::test::writeFile(dir.file("marker"), "x");
    EXPECT_EQ(create(dir.file("marker"), "ADOX.Catalog", conn), Events{kFileExists});
    EXPECT_FALSE(std::filesystem::exists(target));

    // Unknown object, a driver that cannot be loaded, no file named: -2, nothing made.
    EXPECT_EQ(create(target, "Access.Application", conn), Events{kCreateFailed});
    EXPECT_EQ(create(target, "ADOX.Catalog", "DRIVER=/nonexistent/driver.so;Database=" + target),
              Events{kCreateFailed});
    EXPECT_EQ(create(target, "ADOX.Catalog", "DRIVER=" + kDriver), Events{kCreateFailed});
    EXPECT_FALSE(std::filesystem::exists(target));

    // Made, and usable at once.
    EXPECT_EQ(create(target, "ADOX.Catalog", conn), Events{kCreated});
    EXPECT_TRUE(std::filesystem::is_regular_file(target));
    EXPECT_EQ(execute(conn, "create table t(n integer)"), (Events{kConnected, kSqlFailed, kSqlEnd}));
    EXPECT_EQ(execute(conn, "select count(*) as c from t"), (Events{kConnected, row(R"({c:"0",ROW_ID:1})"), kSqlEnd}));

    // The database already exists under another "db_name": it is not made again.
    EXPECT_EQ(create(dir.file("other-name.mdb"), "ADOX.Catalog", conn), Events{kCreateFailed});
    EXPECT_EQ(execute(conn, "select count(*) as c from t"), (Events{kConnected, row(R"({c:"0",ROW_ID:1})"), kSqlEnd}));
}

} // namespace
