// SQLite slots, programs, registry and files through the real browser: the page sends console
// messages and reads what arrives in its variables.
#include "e2e/host_fixture.h"
#include "host/commands/file_commands.h"
#include "host/commands/process_commands.h"
#include "host/commands/registry_commands.h"
#include "host/commands/sqlite_commands.h"
#include "host/console_channel.h"
#include "platform/codepage.h"
#include "platform/folders.h"

#include <QDir>
#include <sys/stat.h>
#include <unistd.h>

using namespace poshost;
using poshost::test::consoleMessage;
using poshost::test::HostFixture;

namespace {

// Each console command name is wired to the matching command object, so the page's console
// messages reach the real SQLite, process, registry and file handlers. The starting working
// directory is saved so that a test sending "chdir" leaves the process where it began.
class StoresE2eTest : public HostFixture {
protected:
    void SetUp() override
    {
        HostFixture::SetUp();
        // The path must fit the 4096-byte buffer; TearDown changes back to it, because "chdir"
        // moves the whole test process and not just the page.
        ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
        auto& c = window->console();
        // Every wrapped handler runs the command and then returns false, so each command only
        // needs a plain void call.
        auto wire = [&c](const char* name, auto fn) {
            c.setHandler(name, [fn](const host::ConsoleRequest& r) {
                fn(r);
                return false;
            });
        };
        // The handlers capture this, so they all use the fixture's own command objects, and state
        // such as the open SQLite slots carries from one ask to the next within a test.
        wire("SQLite_Create", [this](const host::ConsoleRequest& r) { sqlite.create(r); });
        wire("SQLite_GetTable", [this](const host::ConsoleRequest& r) { sqlite.getTable(r); });
        wire("SQLite_Free", [this](const host::ConsoleRequest& r) { sqlite.free(r); });
        wire("cmd", [this](const host::ConsoleRequest& r) { proc.cmd(r); });
        wire("chdir", [this](const host::ConsoleRequest& r) { proc.chdir(r); });
        wire("reg_Write", [this](const host::ConsoleRequest& r) { reg.write(r); });
        wire("reg_Read", [this](const host::ConsoleRequest& r) { reg.read(r); });
        wire("写入文件", [this](const host::ConsoleRequest& r) { files.writeFile(r); });
        wire("读取文件", [this](const host::ConsoleRequest& r) { files.readFile(r); });
    }
    void TearDown() override
    {
        // This runs before the base TearDown, so the fixture is torn down from the directory the
        // test started in.
        ASSERT_EQ(::chdir(cwd), 0);
        HostFixture::TearDown();
    }
    // Sends the pairs with variable "r" and a template that marks the answer, then returns window.r.
    QVariant ask(std::vector<std::pair<std::string, std::string>> pairs)
    {
        // Clearing both variables first keeps an answer from an earlier ask from satisfying the
        // wait below; the trailing true gives eval a plain value to return.
        eval("window.r = undefined; window.done = false; true");
        // The host puts its answer into window.r, then runs the "return" text, so window.done only
        // turns true once r holds the answer.
        pairs.push_back({"variable", "r"});
        pairs.push_back({"return", "window.done = true;"});
        console(consoleMessage(pairs));
        // EXPECT rather than ASSERT lets a timeout still return whatever window.r holds, so the
        // caller's comparison shows the actual value.
        EXPECT_TRUE(waitJs("window.done"));
        return eval("window.r");
    }
    // The answer parsed as JSON by the page, given back as JSON text.
    std::string askJson(std::vector<std::pair<std::string, std::string>> pairs)
    {
        ask(std::move(pairs));
        return eval("JSON.stringify(JSON.parse(window.r))").toString().toStdString();
    }

    char cwd[4096];
    host::SqliteCommands sqlite;
    host::ProcessCommands proc;
    host::RegistryCommands reg; // registry.db in the app folder of the running test
    host::FileCommands files;
};

} // namespace

TEST_F(StoresE2eTest, SqliteAnswersAsThePageSeesThem)
{
    // Create answers the string "1" on success; without Select_DB it uses the default slot that
    // the later GetTable calls read.
    EXPECT_EQ(ask({{"cmd", "SQLite_Create"}, {"file_name", appFile("shop.db")}}).toString(), "1");
    const std::string empty = R"({"data":[],"code":1,"msg":"success"})";
    // The column alias a comes back upper-cased as "A", and the number 1 comes back as the string
    // "1".
    EXPECT_EQ(askJson({{"cmd", "SQLite_GetTable"}, {"SQL", "select 1 as a"}}),
              R"({"data":[{"A":"1"}],"code":1,"msg":"success"})");
    // A statement that returns no rows still succeeds, with code 1 and an empty data array.
    EXPECT_EQ(askJson({{"cmd", "SQLite_GetTable"}, {"SQL", "create table t(id INTEGER, v TEXT)"}}), empty);
    EXPECT_EQ(
        askJson(
            {{"cmd", "SQLite_GetTable"},
             {"SQL",
              "insert into t values(1, 'q\"b\\s' || char(13,10) || '中' || char(9)); insert into t values(2, 'x')"}}),
        empty);
    // The NULL stored here is expected to read back as "" in the select below.
    EXPECT_EQ(askJson({{"cmd", "SQLite_GetTable"}, {"SQL", "insert into t values(3, null)"}}), empty);
    // Two statements ran only the first; quote, backslash, line break and tab arrive intact; NULL is "".
    EXPECT_EQ(ask({{"cmd", "SQLite_GetTable"}, {"SQL", "select v from t order by id"}}).toString(),
              QString::fromUtf8(R"({"data":[{"V":"q\"b\\s\r\n中\u0009"},{"V":""}],"code":1,"msg":"success"})"));
    // Once the page parses the answer, the escaped tab becomes a real tab and the other characters
    // stay as inserted.
    EXPECT_EQ(eval("JSON.parse(window.r).data[0].V").toString(), QString::fromUtf8("q\"b\\s\r\n中\t"));
    // Empty SQL cannot be prepared, so the answer has code -2 and no data field.
    EXPECT_EQ(askJson({{"cmd", "SQLite_GetTable"}, {"SQL", ""}}),
              R"({"code":-2,"msg":"Could not prepare SQL statement"})");
    // Slot 2 was never created, so a query that picks it fails even though the default slot is
    // open.
    EXPECT_EQ(askJson({{"cmd", "SQLite_GetTable"}, {"Select_DB", "2"}, {"SQL", "select 1"}}),
              R"({"code":-2,"msg":"Database not open"})");
    // Creating slot 3 answers "1", yet the next check expects no file at that path.
    EXPECT_EQ(ask({{"cmd", "SQLite_Create"}, {"Select_DB", "3"}, {"file_name", appFile("three.db")}}).toString(), "1");
    EXPECT_FALSE(QFile::exists(QString::fromStdString(appFile("three.db"))));
    // Free without Select_DB closes the default slot, so the following query finds no open
    // database.
    EXPECT_EQ(ask({{"cmd", "SQLite_Free"}}).toString(), "1");
    EXPECT_EQ(askJson({{"cmd", "SQLite_GetTable"}, {"SQL", "select 1"}}), R"({"code":-2,"msg":"Database not open"})");

    // A relative path after "chdir".
    QDir().mkpath(QString::fromStdString(appFile("data")));
    // The relative name "rel.db" in the next Create is expected to land in this folder.
    ask({{"cmd", "chdir"}, {"dir", appFile("data")}});
    EXPECT_EQ(ask({{"cmd", "SQLite_Create"}, {"file_name", "rel.db"}}).toString(), "1");
    EXPECT_TRUE(QFile::exists(QString::fromStdString(appFile("data/rel.db"))));
}

// The script prints a, CR LF, b with no final line break; the expected answer has CR LF after each
// line, written as backslash letters.
TEST_F(StoresE2eTest, CmdOutputArrivesEscaped)
{
    const std::string prog = appFile("ab");
    test::writeFile(prog, "#!/bin/sh\nprintf 'a\\r\\nb'\n");
    ::chmod(prog.c_str(), 0755);
    // The page variable holds a\r\nb\r\n with backslash letters, not line breaks.
    EXPECT_EQ(ask({{"cmd", "cmd"}, {"command_line", prog}}).toString(), QString::fromUtf8(R"(a\r\nb\r\n)"));
    // A program that cannot be found answers "-1" instead of output.
    EXPECT_EQ(ask({{"cmd", "cmd"}, {"command_line", "no-such-program-here"}}).toString(), "-1");
}

// The key is written in one letter case and read in another, and the read still finds it; the
// #13#10 in the value comes back as a real CR LF.
TEST_F(StoresE2eTest, RegistryRoundTripWithCrLf)
{
    EXPECT_EQ(
        ask({{"cmd", "reg_Write"}, {"key", R"(SOFTWARE\Shop)"}, {"name", "地址"}, {"val", "一#13#10二"}}).toString(),
        "1");
    EXPECT_EQ(ask({{"cmd", "reg_Read"}, {"key", R"(software\shop)"}, {"name", "地址"}}).toString(),
              QString::fromUtf8("一\r\n二"));
    // A name that was never written reads as an empty string, not as an error.
    EXPECT_EQ(ask({{"cmd", "reg_Read"}, {"key", R"(software\shop)"}, {"name", "missing"}}).toString(), "");
}

TEST_F(StoresE2eTest, WriteFileOntoAnExistingFile)
{
    const std::string file = appFile("note.txt");
    EXPECT_EQ(ask({{"cmd", "写入文件"}, {"file", file}, {"content", "第一行#13#10second"}}).toString(), "success");
    // A second write to the same path is refused, and the check below shows the first content
    // stays unchanged.
    EXPECT_EQ(ask({{"cmd", "写入文件"}, {"file", file}, {"content", "other"}}).toString(), "file already exists");
    EXPECT_EQ(test::readFile(file), H("第一行") + "\r\nsecond");
    // The bytes on disk from the check above are read back as the UTF-8 text the page first sent.
    EXPECT_EQ(ask({{"cmd", "读取文件"}, {"file", file}}).toString(), QString::fromUtf8("第一行\r\nsecond"));
    // A missing file answers with a message string rather than an empty value.
    EXPECT_EQ(ask({{"cmd", "读取文件"}, {"file", appFile("none.txt")}}).toString(), "file does not exist");
}

TEST_F(StoresE2eTest, NamesHoldingANulNameNoFile)
{
    // The page's NUL reaches the host; the shorter name before it is neither opened nor entered.
    const std::string nul(1, '\0');
    // The name holds a NUL followed by "y"; Create answers "-1", and the check below shows no file
    // was made from the part before the NUL.
    EXPECT_EQ(ask({{"cmd", "SQLite_Create"}, {"file_name", appFile("x.db") + nul + "y"}}).toString(), "-1");
    EXPECT_FALSE(QFile::exists(QString::fromStdString(appFile("x.db"))));

    QDir().mkpath(QString::fromStdString(appFile("till")));
    // The answer to a plain chdir into the app folder is the reference that the chdir holding the
    // NUL must match.
    const QVariant start = ask({{"cmd", "chdir"}, {"dir", app->path()}});
    EXPECT_EQ(ask({{"cmd", "chdir"}, {"dir", appFile("till") + nul + "/none"}}), start);
}
