// The ODBC store commands without a database: the Access conversion, the row object, the catalog
// identifiers, connection-string keywords, and the commands' silent cases.
#include "host/commands/ado_odbc.h"
#include "host/commands/ado_store.h"
#include "host/recording_page_fixture.h"
#include "platform/codepage.h"
#include "platform/ini_file.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

using namespace poshost;
using poshost::test::RecordingPage;
using poshost::test::request;

namespace {

// Before each test the host code page is set to 936, so H() can turn the UTF-8 literals of the
// cases into the code-page text the routines take, and platform::hostToUtf8 turns their results
// back for comparison.
class AdoStoreTest : public ::testing::Test {
protected:
    void SetUp() override { platform::setHostCodePage(936); }
};

// Only the convert value "1" rewrites anything; "", "0" and "true" leave the SQL as written. The
// connection string decides whether the database is one of the host's own files.
TEST_F(AdoStoreTest, AccessConversion)
{
    struct Case {
        const char* connection;
        const char* sql;
        const char* convert;
        const char* expected;
    };
    // Trace the "%~%" case: "d=#1#" first becomes "d='1'" because "=#" occurs, and only then "%~%"
    // becomes "#". The new "#" therefore stays in the output. For data.sdb, setinfo.sdb,
    // Tprint.sdb, sp.sdb and print.sdb, the date and "delete *" steps are skipped whether the name
    // follows Database= or DBQ=.
    const Case cases[] = {
        // Not asked for: nothing changes.
        {"Database=/x/shop.db", "select * from t where d=#2023-01-01# %~%", "",
         "select * from t where d=#2023-01-01# %~%"},
        {"Database=/x/shop.db", "delete * from t", "0", "delete * from t"},
        {"Database=/x/shop.db", "delete * from t", "true", "delete * from t"},
        // Date literals become quoted strings when "=#", "<#" or "#)" occurs.
        {"Database=/x/shop.db", "select * from t where d=#2023-01-01#", "1", "select * from t where d='2023-01-01'"},
        {"Database=/x/shop.db", "select * from t where d<#2023-01-01# and e > #x#", "1",
         "select * from t where d<'2023-01-01' and e > 'x'"},
        {"Database=/x/shop.db", "insert into t values (#2023-01-01#)", "1", "insert into t values ('2023-01-01')"},
        // "#" without those neighbours stays.
        {"Database=/x/shop.db", "select '#' as a, d = #1# as b", "1", "select '#' as a, d = #1# as b"},
        // "delete *" loses its "*" (the blank after it stays) in the three spellings; other spellings stay.
        {"Database=/x/shop.db", "delete * from a;Delete * from b;DELETE * from c;DeLeTe * from d", "1",
         "delete  from a;Delete  from b;DELETE  from c;DeLeTe * from d"},
        // "%~%" becomes "#" after the date conversion, so it survives it.
        {"Database=/x/shop.db", "select * from t where d=#1# and n='%~%'", "1",
         "select * from t where d='1' and n='#'"},
        // The host's own database files: only "%~%" changes.
        {"Database=/x/data.sdb", "delete * from t where d=#1# and n='%~%'", "1",
         "delete * from t where d=#1# and n='#'"},
        {"DBQ=/x/setinfo.sdb", "delete * from t where d=#1#", "1", "delete * from t where d=#1#"},
        {"Database=/x/Tprint.sdb", "delete * from t where d=#1#", "1", "delete * from t where d=#1#"},
        {"Database=/x/sp.sdb;x=1", "delete * from t where d=#1#", "1", "delete * from t where d=#1#"},
        {"Database=/x/print.sdb", "delete * from t where d=#1#", "1", "delete * from t where d=#1#"},
        // The names are compared case-sensitively.
        {"Database=/x/DATA.SDB", "delete * from t where d=#1#", "1", "delete  from t where d='1'"},
    };
    // Each case is streamed with its connection, SQL and convert value, so a failure names the
    // case that broke.
    for (const auto& c : cases) {
        EXPECT_EQ(platform::hostToUtf8(host::convertAccessSql(c.connection, H(c.sql), c.convert)), c.expected)
            << c.connection << " | " << c.sql << " | convert " << c.convert;
    }
}

// Under GBK a trail byte can equal an ASCII letter or "|", though never "#". A byte-wise scan for
// those letters could therefore match inside 商品 or 可乐; this case pins whole-character matching on
// both the date literal and the "%~%" after a double-byte name.
TEST_F(AdoStoreTest, ConversionLeavesDoubleByteCharactersWhole)
{
    // In GBK a trail byte can equal an ASCII letter or "|" but never "#"; the replacement works on
    // whole characters.
    const std::string sql = H("select * from 商品 where 日期=#2023-01-01# and 名称='可乐%~%'");
    EXPECT_EQ(platform::hostToUtf8(host::convertAccessSql("Database=/x/shop.db", sql, "1")),
              "select * from 商品 where 日期='2023-01-01' and 名称='可乐#'");
}

// Keys are written bare, including the Chinese one, and values are quoted with quote, CR, LF and
// backslash escaped. ROW_ID comes last, taken from the third argument.
TEST_F(AdoStoreTest, RowObject)
{
    const std::vector<std::string> columns = {"ID", "NAME", "名称", "NOTE"};
    const std::vector<host::OdbcCell> first = {
        {"1", false}, {"say \"hi\"\r\nback\\slash", false}, {"可乐", false}, {"", false}};
    // In this row the NAME cell's flag is true, and the expected object writes it as "" although
    // its text is "x".
    const std::vector<host::OdbcCell> second = {{"2", false}, {"x", true}, {"", false}, {"y", false}};
    EXPECT_EQ(platform::hostToUtf8(host::adoRowObject(columns, first, 1)),
              R"({ID:"1",NAME:"say \"hi\"\r\nback\\slash",名称:"可乐",NOTE:"",ROW_ID:1})");
    EXPECT_EQ(platform::hostToUtf8(host::adoRowObject(columns, second, 2)),
              R"({ID:"2",NAME:"", 名称:"",NOTE:"y",ROW_ID:2})");
    // The row object is in the host code page.
    EXPECT_EQ(host::adoRowObject(columns, first, 1).find("可乐"), std::string::npos);
    EXPECT_NE(host::adoRowObject(columns, first, 1).find(H("可乐")), std::string::npos);

    // With no columns and no cells, only the row number is left.
    EXPECT_EQ(host::adoRowObject({}, {}, 7), "{ROW_ID:7}");
}

// "ADOX.Catalog" is matched without regard to case and may carry a numeric version such as ".6.0".
// A bare trailing dot, a non-numeric suffix or a longer word is refused, as is an empty id.
TEST_F(AdoStoreTest, CatalogProgramIds)
{
    const std::pair<const char*, bool> cases[] = {
        {"ADOX.Catalog", true},
        {"adox.catalog", true},
        {"ADOX.Catalog.6.0", true},
        {"ADOX.Catalog.2.8", true},
        {"ADOX.Catalog.", false},
        {"ADOX.Catalog.x", false},
        {"ADOX.Catalogue", false},
        {"ADODB.Connection", false},
        {"", false},
        {"Scripting.FileSystemObject", false},
    };
    for (const auto& [id, registered] : cases) EXPECT_EQ(host::isCatalogProgramId(id), registered) << id;
}

// Keywords match without regard to case, but only as whole keys, so MyDatabase does not answer
// Database. Blanks around key and value are trimmed. A braced value keeps ";" and reads "}}" as
// "}", so DBQ gives "/a/b;c}.db". A keyword with no "=" or no entry yields "".
TEST_F(AdoStoreTest, ConnectionStringKeywords)
{
    struct Case {
        const char* connection;
        const char* keyword;
        const char* expected;
    };
    const Case cases[] = {
        {"DRIVER=x;Database=/a/b.db", "Database", "/a/b.db"},
        {"DRIVER=x;database = /a/b.db ;Timeout=5", "DATABASE", "/a/b.db"},
        {"DRIVER={SQLite3 ODBC};DBQ={/a/b;c}}.db};x=1", "dbq", "/a/b;c}.db"},
        {"DRIVER={SQLite3 ODBC};DBQ={/a/b;c}}.db};x=1", "x", "1"},
        {"DRIVER=x;MyDatabase=/a.db", "Database", ""},
        {"", "Database", ""},
        {"Database", "Database", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(host::connectionStringValue(c.connection, c.keyword), c.expected) << c.connection << " " << c.keyword;
}

// Drive letters come from the 驱动器 section of pos.ini and match without regard to case ("d:" maps
// like "D:"). The rest of the path has its backslashes turned into slashes. Only the file-naming
// keywords (Database, DBQ, Data Source, DefaultDir, FileDSN, SaveFile) are rewritten, and the
// surrounding blanks and braces stay as the page wrote them.
TEST_F(AdoStoreTest, ConnectionStringFilesAreMappedLikePagePaths)
{
    poshost::test::TempDir dir;
    platform::IniFile posIni(dir.file("pos.ini"));
    posIni.writeString(H("驱动器"), "D", dir.file("d"));
    posIni.writeString(H("驱动器"), "E", dir.file("e;f"));
    const std::string d = dir.file("d");
    struct Case {
        const char* connection; // UTF-8 here, host code page for the routine
        std::string expected;   // UTF-8
    };
    const Case cases[] = {
        {R"(Driver=SQLite3;Database=D:\ado\sales.db)", "Driver=SQLite3;Database=" + d + "/ado/sales.db"},
        {R"(DRIVER=x;database = d:\a.db ;Timeout=5)", "DRIVER=x;database = " + d + "/a.db ;Timeout=5"},
        {R"(Driver={Access};DBQ={D:\a;b}}.mdb};x=1)", "Driver={Access};DBQ={" + d + "/a;b}}.mdb};x=1"},
        {R"(Provider=MSDASQL;Data Source=D:\x.db;DefaultDir=D:\)",
         "Provider=MSDASQL;Data Source=" + d + "/x.db;DefaultDir=" + d + "/"},
        {R"(FileDSN=D:\shop.dsn;SaveFile=D:\new.dsn)", "FileDSN=" + d + "/shop.dsn;SaveFile=" + d + "/new.dsn"},
        {R"(Driver=x;Database=D:\商品.db)", "Driver=x;Database=" + d + "/商品.db"},
        // A mapped name that cannot stand bare is written in braces.
        {R"(Driver=x;Database=E:\a.db)", "Driver=x;Database={" + dir.file("e;f") + "/a.db}"},
        // Linux paths, other keywords and names of no file stay as written.
        {"Driver=x;Database=/srv/a.db;Pwd=D:\\x", "Driver=x;Database=/srv/a.db;Pwd=D:\\x"},
        {"DSN=shop;UID=a;Database=", "DSN=shop;UID=a;Database="},
        {"Provider=msdasql.1;DSN=shop", "Provider=msdasql.1;DSN=shop"},
    };
    // The inputs are converted to the host code page with H(), while the expected strings stay
    // UTF-8, including the mapped 商品.db path.
    for (const Case& c : cases)
        EXPECT_EQ(host::odbcConnectionString(H(c.connection), &posIni), c.expected) << c.connection;

    // A provider of OLE DB other than the one over ODBC cannot be reached: refused, naming it.
    for (const char* oleDb : {R"(Provider=Microsoft.Jet.OLEDB.4.0;Data Source=D:\shop.mdb)",
                              "Provider=Microsoft.ACE.OLEDB.12.0;Data Source=/x.accdb", "Provider=SQLOLEDB;DSN=x"}) {
        // Each OLE DB provider other than the ODBC bridge must throw OdbcError. The expected text
        // inside the message is the provider's own value, read back with connectionStringValue,
        // e.g. "Microsoft.Jet.OLEDB.4.0".
        try {
            host::odbcConnectionString(oleDb, &posIni);
            ADD_FAILURE() << oleDb << " was not refused";
        } catch (const host::OdbcError& e) {
            EXPECT_NE(std::string(e.what()).find(host::connectionStringValue(oleDb, "Provider")), std::string::npos)
                << e.what();
        }
    }
}

// The first message lacks a connection string, the second lacks a return template, and the third
// has both empty. In every case executeSql returns false, sends no script or answer, and leaves
// the connection closed. Even the unloadable driver of the second message is never reported.
TEST_F(AdoStoreTest, ExecuteSqlWithoutConnectionStringOrTemplateDoesNothing)
{
    RecordingPage page;
    host::AdoStore store;
    const std::vector<std::vector<std::pair<std::string, std::string>>> messages = {
        {{"cmd", "执行SQL"}, {"SQL", "select 1"}, {"return", "show([val])"}},
        {{"cmd", "执行SQL"}, {"connectionString", "DRIVER=/nonexistent.so"}, {"SQL", "select 1"}},
        {{"cmd", "执行SQL"}, {"connectionString", ""}, {"return", ""}},
    };
    for (const auto& m : messages) {
        EXPECT_FALSE(store.executeSql(request(page, m)));
        EXPECT_TRUE(page.scripts.empty());
        EXPECT_TRUE(page.answers.empty());
    }
    EXPECT_FALSE(store.connection().isOpen());
}

TEST_F(AdoStoreTest, CreateAccessWithUnknownProgramIdFails)
{
    poshost::test::TempDir dir;
    RecordingPage page;
    host::AdoStore store;
    const std::string db = dir.file("new.db");
    store.createAccess(request(page, {{"cmd", "创建ACCESS"},
                                      {"db_name", db},
                                      {"db_oleobject_name", "No.Such.Object"},
                                      {"connectionString", "DRIVER=/nonexistent.so;Database=" + db},
                                      {"return", "show([val]);"}}));
    // The single event is substituted for "[val]" in the return template "show([val]);", giving a
    // failure with code -2 rather than a connection attempt with the missing driver.
    ASSERT_EQ(page.scripts.size(), 1u);
    EXPECT_EQ(platform::hostToUtf8(page.scripts[0]), R"(show({event:"CreateOleObject",code:-2,msg:"对象创建失败"});)");
}

} // namespace
