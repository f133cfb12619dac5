/*
 * Checks the SQLite wrapper. generalFloatText is tested against a table of doubles and expected
 * texts. SqliteQuery is tested on turning each field into text by the column's declared type, or
 * by the first row's type for expression columns, and on upper-casing column names. Further tests
 * cover running only the first statement, the layout of SqliteError messages and the rules for
 * opening. The fixture's rows helper steps a query to the end and keeps every field as text, and
 * errorOf turns a thrown SqliteError into its message.
 */
#include "platform/sqlite_db.h"
#include "support/test_support.h"

#include <QFile>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>

using namespace poshost::platform;

// One table row: a double and the exact text generalFloatText must give for it.
struct FloatCase {
    double value;
    const char* text;
};

class GeneralFloatText : public ::testing::TestWithParam<FloatCase> {};

TEST_P(GeneralFloatText, MatchesTheGeneralFormat) { EXPECT_EQ(generalFloatText(GetParam().value), GetParam().text); }

// Worked cases: 1.0/3 keeps 15 significant digits; 999999999999999 still prints in full, while
// 1e15 and anything that rounds up to it switch to exponent form; 0.00001 stays fixed but
// 0.0000099999 becomes "9.9999E-6"; 0.30000000000000004 rounds back to "0.3"; negative zero prints
// as "0".
INSTANTIATE_TEST_SUITE_P(
    Table, GeneralFloatText,
    ::testing::Values(FloatCase{0.0, "0"}, FloatCase{-0.0, "0"}, FloatCase{1.0, "1"}, FloatCase{-2.5, "-2.5"},
                      FloatCase{0.1, "0.1"}, FloatCase{1.0 / 3, "0.333333333333333"},
                      FloatCase{2.0 / 3, "0.666666666666667"}, FloatCase{100.0, "100"}, FloatCase{123.456, "123.456"},
                      FloatCase{1234567890.123456789, "1234567890.12346"},
                      FloatCase{999999999999999.0, "999999999999999"}, FloatCase{1e15, "1E15"},
                      FloatCase{1234567890123456.0, "1.23456789012346E15"}, FloatCase{9999999999999999.0, "1E16"},
                      FloatCase{1e100, "1E100"}, FloatCase{-1.5e20, "-1.5E20"}, FloatCase{0.0001, "0.0001"},
                      FloatCase{0.000442615029219009, "0.000442615029219009"},
                      FloatCase{0.0000442615029219009, "0.0000442615029219009"},
                      FloatCase{0.0000123456789012345, "0.0000123456789012345"},
                      FloatCase{0.00009876543210987654, "0.0000987654321098765"}, FloatCase{0.00001, "0.00001"},
                      FloatCase{0.0000099999, "9.9999E-6"}, FloatCase{1000000000000001.0, "1E15"},
                      FloatCase{999999999999999.9, "1E15"}, FloatCase{1.5e-7, "1.5E-7"},
                      FloatCase{0.30000000000000004, "0.3"}, FloatCase{std::numeric_limits<double>::infinity(), "INF"},
                      FloatCase{-std::numeric_limits<double>::infinity(), "-INF"}, FloatCase{std::nan(""), "NAN"}));

class SqliteDbTest : public ::testing::Test {
protected:
    poshost::test::TempDir dir;
    // db's initialiser calls dir.file, so dir must stay declared first.
    SqliteDb db{dir.file("t.db")};

    // All rows of the first statement, each field as text.
    std::vector<std::vector<std::string>> rows(const std::string& sql)
    {
        // Prepares only the first statement of sql; errors are thrown as SqliteError.
        SqliteQuery q(db, sql);
        std::vector<std::vector<std::string>> out;
        while (q.step()) {
            std::vector<std::string> r;
            for (int i = 0; i < q.columnCount(); ++i) r.push_back(q.field(i));
            out.push_back(std::move(r));
        }
        return out;
    }
    std::string errorOf(const std::string& sql)
    {
        try {
            rows(sql);
        } catch (const SqliteError& e) {
            return e.what();
        }
        return "no error";
    }
};

TEST_F(SqliteDbTest, FieldsReadByDeclaredType)
{
    db.exec("create table t(i INTEGER, b BOOLEAN, r REAL, f FLOAT, d DOUBLE, n NUMERIC, bl BLOB, tx TEXT,"
            " big bigint, v VARCHAR(10))");
    // 9007199254740993 is above 2 to the 53rd, so passing it through a double would change the
    // last digit; it must come back exact. The blob keeps its NUL byte, and 1e20 prints as "1E20".
    db.exec("insert into t values(9007199254740993, 1, 2.5, 0.1, 1e20, 3, x'41004243', 'x', 7.5, 12)");
    // The texts 'abc' in INTEGER and 'zz' in FLOAT read as 0, while '1.25' in REAL reads as 1.25.
    db.exec("insert into t values('abc', null, '1.25', 'zz', null, null, null, null, null, null)");
    const auto r = rows("select * from t");
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0], (std::vector<std::string>{"9007199254740993", "1", "2.5", "0.1", "1E20", "3",
                                              std::string("A\0BC", 4), "x", "7.5", "12"}));
    // Text in an integer column reads as its integer value; NULL is empty in every kind; "bigint" is
    // none of the listed names, so that column reads as stored text.
    EXPECT_EQ(r[1], (std::vector<std::string>{"0", "", "1.25", "0", "", "", "", "", "", ""}));
}

TEST_F(SqliteDbTest, ExpressionColumnsTakeTheKindOfTheirFirstRow)
{
    db.exec("create table t(k, v)");
    db.exec("insert into t values(1, 0.5), (2, 'text'), (3, null)");
    // Column v is typed by 0.5 (a float): 'text' then reads as 0.
    EXPECT_EQ(rows("select v from t order by k"), (std::vector<std::vector<std::string>>{{"0.5"}, {"0"}, {""}}));
    // A first row of NULL makes the whole column empty.
    EXPECT_EQ(rows("select v from t order by k desc"), (std::vector<std::vector<std::string>>{{""}, {""}, {""}}));
    // Expression columns: the integer, the float 0.25, the blob read as raw bytes, and the text.
    EXPECT_EQ(rows("select 1 as a, 1.0/4 as b, x'41' as c, 'q' as d"),
              (std::vector<std::vector<std::string>>{{"1", "0.25", "A", "q"}}));
}

TEST_F(SqliteDbTest, ColumnNamesAreUpperCasedAsciiOnly)
{
    // Only the ASCII "x" in the second name is upper-cased; the other characters stay as they are.
    SqliteQuery q(db, "select 1 as aBc, 2 as \"名称x\"");
    ASSERT_EQ(q.columnCount(), 2);
    EXPECT_EQ(q.columnName(0), "ABC");
    EXPECT_EQ(q.columnName(1), "名称X");
}

TEST_F(SqliteDbTest, OnlyTheFirstStatementRuns)
{
    db.exec("create table t(a)");
    // The second insert is dropped silently, with no error.
    rows("insert into t values(1); insert into t values(2)");
    EXPECT_EQ(rows("select count(*) from t"), (std::vector<std::vector<std::string>>{{"1"}}));
}

TEST_F(SqliteDbTest, ErrorTextsCarryCodeDescriptionStatementAndMessage)
{
    // Layout: a heading, "\r", the code in brackets with its description, "\r", then the quoted
    // statement and SQLite's own message.
    EXPECT_EQ(errorOf("select * from missing"),
              "Error executing SQL.\rError [1]: SQL error or missing database.\r\"select * from missing\": "
              "no such table: missing");
    // Empty or comment-only text yields no statement and gives the short message without a code.
    EXPECT_EQ(errorOf(""), "Could not prepare SQL statement");
    EXPECT_EQ(errorOf("  -- only a comment"), "Could not prepare SQL statement");
    db.exec("create table u(a unique)");
    db.exec("insert into u values(1)");
    // The constraint fails while stepping, not while preparing, so the heading differs and the
    // code is 19.
    EXPECT_EQ(errorOf("insert into u values(1)"),
              "Could not retrieve data.\rError [19]: Abort due to constraint violation.\r\"insert into u "
              "values(1)\": UNIQUE constraint failed: u.a");
}

TEST_F(SqliteDbTest, ALockedDatabaseFailsAtOnce)
{
    db.exec("create table t(a)");
    SqliteDb other(dir.file("t.db"));
    // The second connection holds an exclusive lock on the same file until the rollback.
    other.exec("begin exclusive");
    // The read fails while preparing, and the short message is used.
    EXPECT_EQ(errorOf("select * from t"), "Could not prepare SQL statement");
    other.exec("rollback");
}

TEST(SqliteCodes, DescriptionsOfCodes)
{
    EXPECT_EQ(sqliteCodeDescription(1), "SQL error or missing database");
    EXPECT_EQ(sqliteCodeDescription(5), "The database file is locked");
    // Codes without a description are quoted in the text.
    EXPECT_EQ(sqliteCodeDescription(99), "Unknown SQLite Error Code \"99\"");
}

TEST(SqliteOpen, FailsForAMissingFolderAndCreatesAMissingFile)
{
    poshost::test::TempDir dir;
    // A missing folder is not created; the constructor throws.
    EXPECT_THROW(SqliteDb(dir.file("no/such/folder.db")), SqliteError);
    {
        SqliteDb created(dir.file("new.db"));
    }
    EXPECT_TRUE(QFile::exists(QString::fromStdString(dir.file("new.db"))));
    // An empty path still opens a usable database, with no file named.
    SqliteDb temp("");
    SqliteQuery q(temp, "select 1");
    EXPECT_TRUE(q.step());
}
