// The SQLite store commands as the page sees their answers.
#include "host/commands/process_commands.h"
#include "host/commands/sqlite_commands.h"
#include "host/recording_page_fixture.h"
#include "platform/codepage.h"
#include "platform/folders.h"
#include "platform/sqlite_db.h"
#include "support/test_support.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>
#include <unistd.h>

using namespace poshost;
using poshost::test::RecordingPage;
using poshost::test::request;

namespace {

// SetUp sets code page 936 and makes the temporary folder the app folder. cmds holds the database
// slots for the whole test, so creates and frees carry over to later queries in the same test.
class SqliteCommandsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        platform::setHostCodePage(936);
        platform::setAppFolder(dir.path());
    }

    // Runs a command and returns the one answer it gave (UTF-8 for easy comparison).
    std::string run(void (host::SqliteCommands::*fn)(const host::ConsoleRequest&),
                    const std::vector<std::pair<std::string, std::string>>& pairs)
    {
        page.answers.clear();
        (cmds.*fn)(request(page, pairs));
        EXPECT_EQ(page.answers.size(), 1u);
        // Answers are converted from host code page to UTF-8, so expectations can be written as
        // UTF-8 literals.
        return page.answers.empty() ? "<none>" : platform::hostToUtf8(page.answers.back().value);
    }
    std::string create(const std::string& file, const std::string& sel = "")
    {
        // An empty Select_DB picks slot 1, as SlotsOpenAndClose shows.
        return run(&host::SqliteCommands::create, {{"cmd", "SQLite_Create"}, {"Select_DB", sel}, {"file_name", file}});
    }
    std::string query(const std::string& sql, const std::string& sel = "")
    {
        return run(&host::SqliteCommands::getTable, {{"cmd", "SQLite_GetTable"}, {"Select_DB", sel}, {"SQL", sql}});
    }
    std::string freeSlot(const std::string& sel = "")
    {
        return run(&host::SqliteCommands::free, {{"cmd", "SQLite_Free"}, {"Select_DB", sel}});
    }

    poshost::test::TempDir dir;
    RecordingPage page;
    host::SqliteCommands cmds;
};

// The answer to a statement that returns no rows: an empty data array with code 1.
const std::string kEmptyOk = R"({"data":[],"code":1,"msg":"success"})";

} // namespace

TEST_F(SqliteCommandsTest, AnswersOfQueries)
{
    ASSERT_EQ(create(dir.file("a.db")), "1");
    // The table mixes declared types with an untyped note column, whose reading is checked in the
    // cases below.
    EXPECT_EQ(query("create table t(id INTEGER, name TEXT, price REAL, note)"), kEmptyOk);
    struct Case {
        const char* sql;
        std::string answer;
    };
    // Column names come back upper-cased as keys, and every value as a JSON string. Several
    // statements in one SQL run in turn. Numbers print as 1E20 for 1e20 and 0.333333333333333 for
    // 1.0/3. CR, LF and other control characters are escaped, while "#13#10" stays literal. An
    // empty or failing statement answers code -2 with a message and no data.
    const Case cases[] = {
        {"select 1 as a", R"({"data":[{"A":"1"}],"code":1,"msg":"success"})"},
        {"insert into t values(1, '苹果', 2.5, null)", kEmptyOk},
        {"insert into t values(2, 'a\"q\\b', 0.1, 'x'); insert into t values(3, 'no', 0, 'y')", kEmptyOk},
        {"select count(*) as n from t", R"({"data":[{"N":"2"}],"code":1,"msg":"success"})"},
        // "note" has no declared type and is NULL in the first row: the whole column reads empty.
        {"select * from t order by id",
         R"({"data":[{"ID":"1","NAME":"苹果","PRICE":"2.5","NOTE":""},)"
         R"({"ID":"2","NAME":"a\"q\\b","PRICE":"0.1","NOTE":""}],"code":1,"msg":"success"})"},
        {"select note from t order by id desc", R"({"data":[{"NOTE":"x"},{"NOTE":""}],"code":1,"msg":"success"})"},
        {"select name from t where id = 3", kEmptyOk},
        {"select 'a#13#10b' as v", R"({"data":[{"V":"a#13#10b"}],"code":1,"msg":"success"})"},
        {"select 'l1' || char(13,10) || 'l2' || char(9) || char(1) as v",
         R"({"data":[{"V":"l1\r\nl2\u0009\u0001"}],"code":1,"msg":"success"})"},
        {"select 1 as \"we\"\"ird\\\", 2 as 名称",
         R"({"data":[{"WE\"IRD\\":"1","名称":"2"}],"code":1,"msg":"success"})"},
        {"select 1e20 as big, 1.0/3 as third",
         R"({"data":[{"BIG":"1E20","THIRD":"0.333333333333333"}],"code":1,"msg":"success"})"},
        {"", R"({"code":-2,"msg":"Could not prepare SQL statement"})"},
        {"select * from missing_table",
         R"({"code":-2,"msg":"Error executing SQL.\rError [1]: SQL error or missing database.\r\"select * from missing_table\": no such table: missing_table"})"},
    };
    // SCOPED_TRACE labels any failure with its SQL, so cases can be told apart.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sql);
        EXPECT_EQ(query(c.sql), c.answer);
    }
}

TEST_F(SqliteCommandsTest, EveryAnswerIsValidJson)
{
    ASSERT_EQ(create(dir.file("j.db")), "1");
    query("create table t(v)");
    // Every byte value from 1 to 127 in one text, and a blob with a NUL.
    std::string all;
    // Bytes 1 to 127 cover every control character, the quote and the backslash. They are inserted
    // as a hex blob, so no SQL quoting is involved.
    for (int c = 1; c < 128; ++c) all += static_cast<char>(c);
    // A second connection writes the rows directly, bypassing the commands.
    platform::SqliteDb direct(dir.file("j.db"));
    direct.exec("insert into t values(x'" + QByteArray::fromStdString(all).toHex().toStdString() + "')");
    // The bytes 41 00 42 are A, NUL, B; the parsed string must keep all three characters.
    direct.exec("insert into t values(x'410042')");
    const std::string answer = query("select v from t");
    QJsonParseError err{};
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(answer), &err);
    ASSERT_EQ(err.error, QJsonParseError::NoError) << answer;
    const QJsonArray rows = doc.object()["data"].toArray();
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows[0].toObject()["V"].toString().toStdString(), all);
    EXPECT_EQ(rows[1].toObject()["V"].toString(), QString::fromUtf8("A\0B", 3));
}

TEST_F(SqliteCommandsTest, LargeResultsArriveWhole)
{
    ASSERT_EQ(create(dir.file("big.db")), "1");
    query("create table t(id INTEGER, name TEXT, price REAL)");
    platform::SqliteDb direct(dir.file("big.db"));
    // A recursive CTE inserts 20000 rows in one statement. Checking the count and the last row
    // catches a result that is cut short.
    direct.exec("with recursive n(i) as (select 1 union all select i + 1 from n where i < 20000)"
                " insert into t select i, '商品' || i, i / 4.0 from n");
    const std::string answer = query("select * from t order by id");
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(answer));
    const QJsonArray rows = doc.object()["data"].toArray();
    ASSERT_EQ(rows.size(), 20000);
    // The last row has id 20000, so its name is 商品 followed by 20000.
    EXPECT_EQ(rows[19999].toObject()["NAME"].toString(), QString::fromUtf8("商品20000"));
    // Row index 9 holds id 10, and 10 / 4.0 gives 2.5.
    EXPECT_EQ(rows[9].toObject()["PRICE"].toString(), "2.5");
}

TEST_F(SqliteCommandsTest, AnswerIsInTheHostCodePage)
{
    ASSERT_EQ(create(dir.file("cp.db")), "1");
    page.answers.clear();
    cmds.getTable(request(page, {{"cmd", "SQLite_GetTable"}, {"SQL", "select '中文' as 名"}}));
    ASSERT_EQ(page.answers.size(), 1u);
    // The raw answer equals the host-code-page form of the JSON and differs from its UTF-8 bytes,
    // so the page never receives UTF-8 under code page 936.
    EXPECT_EQ(page.answers[0].value, H(R"({"data":[{"名":"中文"}],"code":1,"msg":"success"})"));
    EXPECT_NE(page.answers[0].value, R"({"data":[{"名":"中文"}],"code":1,"msg":"success"})");
}

TEST_F(SqliteCommandsTest, SlotsOpenAndClose)
{
    // Before any create, slots 1 and 2 answer "not open", while 3 is not a slot at all.
    const std::string notOpen = R"({"code":-2,"msg":"Database not open"})";
    EXPECT_EQ(query("select 1 as a"), notOpen);
    EXPECT_EQ(query("select 1 as a", "2"), notOpen);
    EXPECT_EQ(query("select 1 as a", "3"), R"({"code":-2,"msg":"No database slot 3"})");

    // Slot 1 by default, slot 2 apart; "3" opens nothing and still answers "1".
    EXPECT_EQ(create(dir.file("one.db")), "1");
    EXPECT_EQ(create(dir.file("two.db"), "2"), "1");
    EXPECT_EQ(create(dir.file("three.db"), "3"), "1");
    EXPECT_FALSE(QFile::exists(QString::fromStdString(dir.file("three.db"))));
    query("create table one(a)", "1");
    query("create table two(a)", "2");
    EXPECT_EQ(query("select count(*) as c from sqlite_master where name='one'", "1"),
              R"({"data":[{"C":"1"}],"code":1,"msg":"success"})");
    // A table made on slot 1 is not seen on slot 2, so each slot holds its own database.
    EXPECT_EQ(query("select count(*) as c from sqlite_master where name='one'", "2"),
              R"({"data":[{"C":"0"}],"code":1,"msg":"success"})");

    // A second create on slot 1 replaces the database there.
    EXPECT_EQ(create(dir.file("other.db"), "1"), "1");
    // The count is 0 because other.db is a new file.
    EXPECT_EQ(query("select count(*) as c from sqlite_master", "1"),
              R"({"data":[{"C":"0"}],"code":1,"msg":"success"})");

    // A file that cannot be opened answers "-1" and the slot keeps its database.
    EXPECT_EQ(create(dir.file("missing/folder.db"), "2"), "-1");
    // So does a name holding a NUL: the file named by the part before it is not made.
    EXPECT_EQ(create(dir.file("x.db") + std::string("\0y", 2), "2"), "-1");
    EXPECT_FALSE(QFile::exists(QString::fromStdString(dir.file("x.db"))));
    // Slot 2 still holds two.db after both failed creates.
    EXPECT_EQ(query("select count(*) as c from sqlite_master where name='two'", "2"),
              R"({"data":[{"C":"1"}],"code":1,"msg":"success"})");

    EXPECT_EQ(freeSlot("2"), "1");
    EXPECT_EQ(query("select 1 as a", "2"), notOpen);
    EXPECT_EQ(freeSlot("2"), "1"); // already empty
    // Freeing slot 3, which does not exist, also answers "1".
    EXPECT_EQ(freeSlot("3"), "1");
    // Slot 1 is untouched by freeing slots 2 and 3.
    EXPECT_EQ(query("select 1 as a"), R"({"data":[{"A":"1"}],"code":1,"msg":"success"})");

    // An empty file name gives a private temporary database.
    EXPECT_EQ(create(""), "1");
    // The temporary database accepts writes like a file-backed one.
    EXPECT_EQ(query("create table tmp(a)"), kEmptyOk);
}

TEST_F(SqliteCommandsTest, FreeWithoutLineEndFreesSlotOne)
{
    create(dir.file("a.db"), "1");
    create(dir.file("b.db"), "2");
    page.answers.clear();
    host::ConsoleRequest r;
    // The message ends without CR LF, so Select_DB reads as empty, as GetMessageValue shows, and
    // slot 1 is freed instead of slot 2.
    r.message = "cmd=SQLite_Free\r\nSelect_DB=2";
    r.page = &page;
    cmds.free(r);
    EXPECT_EQ(query("select 1 as a", "1"), R"({"code":-2,"msg":"Database not open"})");
    EXPECT_EQ(query("select 1 as a", "2"), R"({"data":[{"A":"1"}],"code":1,"msg":"success"})");
}

TEST_F(SqliteCommandsTest, RelativePathsFollowTheCurrentFolder)
{
    char before[4096];
    ASSERT_NE(::getcwd(before, sizeof before), nullptr);
    QDir().mkpath(QString::fromStdString(dir.file("work")));
    host::ProcessCommands proc;
    // chdir through ProcessCommands changes the process's current folder, and create resolves a
    // relative name against it.
    proc.chdir(request(page, {{"cmd", "chdir"}, {"dir", dir.file("work")}}));
    EXPECT_EQ(create("rel.db"), "1");
    EXPECT_TRUE(QFile::exists(QString::fromStdString(dir.file("work/rel.db"))));
    // A Windows-style relative name with backslashes.
    QDir().mkpath(QString::fromStdString(dir.file("work/sub")));
    // The backslash is treated as a folder separator, so the file lands in work/sub.
    EXPECT_EQ(create("sub\\x.db"), "1");
    EXPECT_TRUE(QFile::exists(QString::fromStdString(dir.file("work/sub/x.db"))));
    // Restores the starting folder so that later tests run where they began.
    ASSERT_EQ(::chdir(before), 0);
}

TEST_F(SqliteCommandsTest, ALockedDatabaseAnswersMinusTwo)
{
    ASSERT_EQ(create(dir.file("l.db")), "1");
    query("create table t(a)");
    platform::SqliteDb other(dir.file("l.db"));
    // An exclusive transaction on a second connection blocks the read, and the query answers -2 at
    // the prepare step.
    other.exec("begin exclusive");
    EXPECT_EQ(query("select * from t"), R"({"code":-2,"msg":"Could not prepare SQL statement"})");
    other.exec("rollback");
    // After the rollback the lock is gone, and the same query succeeds.
    EXPECT_EQ(query("select * from t"), kEmptyOk);
}
