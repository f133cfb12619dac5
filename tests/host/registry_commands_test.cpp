// The registry commands' answers on a real store file.
#include "host/commands/registry_commands.h"
#include "host/recording_page_fixture.h"
#include "platform/codepage.h"
#include "platform/registry.h"
#include "support/test_support.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

using namespace poshost;
using poshost::test::RecordingPage;
using poshost::test::request;

namespace {

// Each test gets a new temporary folder whose registry.db backs cmds, so no test sees another
// test's keys.
class RegistryCommandsTest : public ::testing::Test {
protected:
    // The code page is set before each test, so the text that request converts and the answers the
    // commands give use the same encoding.
    void SetUp() override { platform::setHostCodePage(936); }

    // Runs a command; its one answer (host code page).
    std::string run(void (host::RegistryCommands::*fn)(const host::ConsoleRequest&),
                    const std::vector<std::pair<std::string, std::string>>& pairs)
    {
        // Clearing first makes the size check below count only this command's answer.
        page.answers.clear();
        (cmds.*fn)(request(page, pairs));
        EXPECT_EQ(page.answers.size(), 1u);
        return page.answers.empty() ? "<none>" : page.answers.back().value;
    }
    std::string write(const std::string& key, const std::string& name, const std::string& val)
    {
        // Each helper names its command in cmd and passes the fields under the names the command
        // reads; for example, delKey takes its child as sub_key.
        return run(&host::RegistryCommands::write, {{"cmd", "reg_Write"}, {"key", key}, {"name", name}, {"val", val}});
    }
    std::string read(const std::string& key, const std::string& name)
    {
        return run(&host::RegistryCommands::read, {{"cmd", "reg_Read"}, {"key", key}, {"name", name}});
    }
    std::string del(const std::string& key, const std::string& name)
    {
        return run(&host::RegistryCommands::del, {{"cmd", "reg_Del"}, {"key", key}, {"name", name}});
    }
    std::string delKey(const std::string& key, const std::string& sub)
    {
        return run(&host::RegistryCommands::delKey, {{"cmd", "reg_DelKey"}, {"key", key}, {"sub_key", sub}});
    }

    poshost::test::TempDir dir;
    RecordingPage page;
    // Declared after dir, so the temporary folder exists before the commands take their store
    // path, since members are built in declaration order.
    host::RegistryCommands cmds{dir.file("registry.db")};
};

} // namespace

// "#13#10" in val becomes CR LF in the stored value, so the read returns two lines. The last check
// also shows that key paths match regardless of case: Software\Shop is read back as SOFTWARE\shop.
TEST_F(RegistryCommandsTest, RoundTripWithLineBreaks)
{
    EXPECT_EQ(write(R"(Software\Shop)", "地址", "第一行#13#10second"), "1");
    EXPECT_EQ(read(R"(Software\Shop)", "地址"), H("第一行") + "\r\nsecond");
    // "#13" and "#10" are decoded only in "val".
    EXPECT_EQ(write(R"(Software\#13)", "n#10", "v"), "1");
    EXPECT_EQ(read(R"(Software\#13)", "n#10"), "v");
    // The page sees the machine hive of the store.
    EXPECT_EQ(platform::Registry(dir.file("registry.db"))
                  .readString(platform::RegistryHive::LocalMachine, R"(SOFTWARE\shop)", H("地址")),
              H("第一行") + "\r\nsecond");
}

// A read answers empty for a missing key or name. A del answers "1" once the key exists, even when
// the name is absent, and empty when the key itself is missing. A delKey under a missing parent
// answers empty.
TEST_F(RegistryCommandsTest, MissingKeysAndValuesAnswerEmpty)
{
    EXPECT_EQ(read("Nowhere", "x"), "");
    EXPECT_EQ(write("Here", "a", "1"), "1");
    EXPECT_EQ(read("Here", "missing"), "");
    EXPECT_EQ(del("Nowhere", "a"), "");
    EXPECT_EQ(del("Here", "missing"), "1");
    EXPECT_EQ(del("Here", "a"), "1");
    EXPECT_EQ(read("Here", "a"), "");
    EXPECT_EQ(delKey("Nowhere", "x"), "");
}

TEST_F(RegistryCommandsTest, DelKeyRemovesTheSubTree)
{
    write(R"(Soft\App\One)", "v", "1");
    write(R"(Soft\App\One\Deep)", "v", "2");
    write(R"(Soft\App\Two)", "v", "3");
    // The sub-key "one" matches One regardless of case, and removing it also removes One\Deep
    // below it, while the sibling Two stays.
    EXPECT_EQ(delKey(R"(Soft\App)", "one"), "1");
    EXPECT_EQ(read(R"(Soft\App\One)", "v"), "");
    EXPECT_EQ(read(R"(Soft\App\One\Deep)", "v"), "");
    EXPECT_EQ(read(R"(Soft\App\Two)", "v"), "3");
    EXPECT_EQ(delKey(R"(Soft\App)", "one"), "1"); // no longer there: still "1"
    // A sub-key starting with "\" is below the hive's root.
    write(R"(Other\X)", "v", "4");
    // The parent Soft plays no part here: Other is removed from the root, and Soft's own keys are
    // left.
    EXPECT_EQ(delKey(R"(Soft)", R"(\Other)"), "1");
    EXPECT_EQ(read(R"(Other\X)", "v"), "");
    EXPECT_EQ(read(R"(Soft\App\Two)", "v"), "3");
}

TEST_F(RegistryCommandsTest, FailuresAnswerAsTheTableSays)
{
    // A value of another type written by another tool: reading fails, the answer is empty.
    write("K", "dword", "x");
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(dir.file("registry.db").c_str(), &db), SQLITE_OK);
    // Every stored value is rewritten with another type and four bytes of data, so the string
    // written above can no longer be read as a string.
    sqlite3_exec(db, "update reg_values set type=4, data=x'01000000'", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    EXPECT_EQ(read("K", "dword"), "");
    // A store that cannot be opened: the key did not open.
    host::RegistryCommands nowhere(dir.file("missing/registry.db"));
    // The folder "missing" does not exist, so the store cannot be opened, and write answers empty
    // rather than "-1".
    page.answers.clear();
    nowhere.write(request(page, {{"cmd", "reg_Write"}, {"key", "K"}, {"name", "n"}, {"val", "v"}}));
    ASSERT_EQ(page.answers.size(), 1u);
    EXPECT_EQ(page.answers[0].value, "");
    // A broken store file: a failure inside the operation.
    poshost::test::writeFile(dir.file("broken.db"), std::string(4096, 'x'));
    host::RegistryCommands broken(dir.file("broken.db"));
    page.answers.clear();
    broken.write(request(page, {{"cmd", "reg_Write"}, {"key", "K"}, {"name", "n"}, {"val", "v"}}));
    broken.read(request(page, {{"cmd", "reg_Read"}, {"key", "K"}, {"name", "n"}}));
    ASSERT_EQ(page.answers.size(), 2u);
    EXPECT_EQ(page.answers[0].value, "-1");
    EXPECT_EQ(page.answers[1].value, "");
}

TEST_F(RegistryCommandsTest, AnswersGoToTheNamedVariableAndTemplate)
{
    page.answers.clear();
    cmds.read(request(page, {{"cmd", "reg_Read"}, {"key", "K"}, {"name", "n"}, {"variable", "v1"}}));
    ASSERT_EQ(page.answers.size(), 1u);
    EXPECT_EQ(page.answers[0].variable, "v1");
    // Only a variable was given, so the answer carries v1 and an empty template.
    EXPECT_EQ(page.answers[0].tmpl, "");
}
