// The console channel without a window: its command table (which rows run, where a message ends, that a
// table with a misspelt or missing routine is refused before the first message), and its guard: a failure
// a command does not catch itself is logged by the channel as one line naming the command.
#include "host/commands/file_commands.h"
#include "host/commands/process_commands.h"
#include "host/commands/registry_commands.h"
#include "host/commands/sqlite_commands.h"
#include "host/console_channel.h"
#include "host/page_scripts.h"
#include "host/recording_page_fixture.h"
#include "platform/codepage.h"
#include "platform/log.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace poshost {
namespace {

// Every row of the table records that it ran; the message's "then" tells the routine what to do: "go"
// returns true (only "执行SQL" goes on with it), "throw" fails. The handshake script is recorded in the
// same list, so the order of rows and handshake shows.
struct RecordingTable {
    class Page : public test::RecordingPage {
    public:
        explicit Page(std::vector<std::string>& ran) : ran_(ran) {}
        void execJs(const std::string& hostScript) override
        {
            if (hostScript.rfind("pos_run(", 0) == 0) ran_.push_back("handshake");
            test::RecordingPage::execJs(hostScript);
        }

    private:
        std::vector<std::string>& ran_;
    };

    std::vector<std::string> ran; // row names (UTF-8) and "handshake", in the order they ran
    std::vector<std::string> variables;
    Page page{ran};
    host::ConsoleChannel channel{page, {}, {}};

    RecordingTable()
    {
        for (const std::string& hostName : channel.names()) {
            const std::string name = platform::hostToUtf8(hostName);
            channel.setHandler(name, [this, name](const host::ConsoleRequest& r) {
                ran.push_back(name);
                variables.push_back(r.variable);
                EXPECT_EQ(r.page, &page);
                if (r.value("then") == "throw") throw std::runtime_error("failed");
                return r.value("then") == "go";
            });
        }
        channel.requireEveryHandler();
    }
};

TEST(ConsoleCommandTable, StartUpRefusesAMisspeltNameAndARowWithoutRoutine)
{
    test::RecordingPage page;
    host::ConsoleChannel channel(page, {}, {});
    const auto none = [](const host::ConsoleRequest&) { return false; };
    for (const char* misspelt : {"Chdir", "chdir ", "执行 SQL", "pos_run://", ""})
        EXPECT_THROW(channel.setHandler(misspelt, none), std::invalid_argument) << misspelt;

    // Whichever row lacks its routine, start-up refuses the table and names that row.
    std::vector<std::string> names;
    for (const std::string& hostName : channel.names()) names.push_back(platform::hostToUtf8(hostName));
    ASSERT_EQ(names.size(), 32u);
    for (const std::string& missing : names) {
        host::ConsoleChannel table(page, {}, {});
        for (const std::string& name : names)
            if (name != missing) table.setHandler(name, none);
        try {
            table.requireEveryHandler();
            ADD_FAILURE() << "a table without the routine of " << missing << " was accepted";
        } catch (const std::logic_error& e) {
            EXPECT_NE(std::string(e.what()).find(missing), std::string::npos) << e.what();
        }
        table.setHandler(missing, none);
        EXPECT_NO_THROW(table.requireEveryHandler());
    }
}

TEST(ConsoleCommandTable, EveryNameRunsItsOwnRowOnly)
{
    const std::vector<std::string> names = RecordingTable().channel.names();
    for (const std::string& hostName : names) {
        RecordingTable t;
        t.channel.dispatch("cmd=" + hostName + "\r\n", false);
        EXPECT_EQ(t.ran, std::vector<std::string>{platform::hostToUtf8(hostName)});
    }
}

TEST(ConsoleCommandTable, GroupsDecideWhereTheMessageEndsAndWhetherTheHandshakeRuns)
{
    struct Case {
        std::string message; // UTF-8
        bool handshake;      // the message holds "pos_run://"
        std::vector<std::string> ran;
    };
    const std::vector<Case> cases = {
        // A row of the first group ends the message, whatever its routine returns or whether it fails.
        {"cmd=chdir\r\ndir=pos_run://\r\n", true, {"chdir"}},
        {"cmd=chdir\r\nthen=go\r\ndir=pos_run://\r\n", true, {"chdir"}},
        {"cmd=创建ACCESS\r\nthen=go\r\nx=pos_run://\r\n", true, {"创建ACCESS"}},
        {"cmd=reg_Read\r\nthen=throw\r\nx=pos_run://\r\n", true, {"reg_Read"}},
        // "执行SQL" goes on when its run went through to the end; the second group and "初始化" do not
        // match its name, so the handshake comes next.
        {"cmd=执行SQL\r\nthen=go\r\nx=pos_run://\r\n", true, {"执行SQL", "handshake"}},
        {"cmd=执行SQL\r\nthen=go\r\n", false, {"执行SQL"}},
        {"cmd=执行SQL\r\nx=pos_run://\r\n", true, {"执行SQL"}},
        {"cmd=执行SQL\r\nthen=throw\r\nx=pos_run://\r\n", true, {"执行SQL"}},
        // The second group goes on to the handshake, also after a failure.
        {"cmd=连接MQTT\r\nx=pos_run://\r\n", true, {"连接MQTT", "handshake"}},
        {"cmd=取消订阅MQTT\r\nthen=throw\r\nx=pos_run://\r\n", true, {"取消订阅MQTT", "handshake"}},
        {"cmd=推送MQTT\r\n", false, {"推送MQTT"}},
        // "初始化" ends the message.
        {"cmd=初始化\r\nx=pos_run://\r\n", true, {"初始化"}},
        {"cmd=初始化\r\nthen=go\r\nx=pos_run://\r\n", true, {"初始化"}},
        // Names match byte for byte; a message that runs no row makes the handshake check.
        {"cmd=Exec\r\nx=pos_run://\r\n", true, {"handshake"}},
        {"cmd=执行SQL \r\nthen=go\r\n", false, {}},
        {"x=pos_run://\r\n", true, {"handshake"}},
        // The first "cmd=" wins, also inside a longer name or an earlier value.
        {"xcmd=exec\r\ncmd=chdir\r\n", false, {"exec"}},
        // A "cmd" line without CR LF reads as empty.
        {"x=pos_run://\r\ncmd=chdir", true, {"handshake"}},
    };
    for (const Case& c : cases) {
        RecordingTable t;
        test::LogLines log; // the failures' lines, told apart by the guard test
        t.channel.dispatch(H(c.message), c.handshake);
        EXPECT_EQ(t.ran, c.ran) << c.message;
    }
}

TEST(ConsoleCommandTable, TheVariableReachesTheRow)
{
    RecordingTable t;
    t.channel.dispatch(H("cmd=reg_Read\r\nvariable=页变量\r\n"), false);
    t.channel.dispatch(H("cmd=连接MQTT\r\n"), false);
    EXPECT_EQ(t.variables, (std::vector<std::string>{H("页变量"), ""}));
}

// A page whose every answer fails with something that is no std::exception.
class FailingPage : public host::PageScripts {
public:
    void execJs(const std::string&) override { throw 42; }
    void runJsWithValue(const QString&, const QString&, const QString&, const QString&) override { throw 42; }
};

TEST(ConsoleChannelGuard, FailuresTheCommandsDoNotCatchAreLoggedNamingTheCommand)
{
    test::TempDir dir;
    const std::string existing = dir.file("a.txt");
    test::writeFile(existing, "abc");
    FailingPage page;
    host::ConsoleChannel channel(page, {}, {});
    host::SqliteCommands sqlite(nullptr);
    host::ProcessCommands processes;
    host::RegistryCommands registry(dir.file("registry.db"));
    host::FileCommands files;
    using Run = std::function<void(const host::ConsoleRequest&)>;
    const std::vector<std::pair<const char*, Run>> routines = {
        {"SQLite_Create", [&](const host::ConsoleRequest& r) { sqlite.create(r); }},
        {"SQLite_GetTable", [&](const host::ConsoleRequest& r) { sqlite.getTable(r); }},
        {"SQLite_Free", [&](const host::ConsoleRequest& r) { sqlite.free(r); }},
        {"cmd", [&](const host::ConsoleRequest& r) { processes.cmd(r); }},
        {"exec", [&](const host::ConsoleRequest& r) { processes.exec(r); }},
        {"reg_Read", [&](const host::ConsoleRequest& r) { registry.read(r); }},
        {"读取文件", [&](const host::ConsoleRequest& r) { files.readFile(r); }},
        {"写入文件", [&](const host::ConsoleRequest& r) { files.writeFile(r); }},
    };
    for (const auto& [name, run] : routines) {
        channel.setHandler(name, [run](const host::ConsoleRequest& r) {
            run(r);
            return false;
        });
    }
    struct Case {
        const char* name;
        std::string message; // UTF-8
    };
    const std::vector<Case> cases = {
        {"SQLite_Create", "cmd=SQLite_Create\r\nfile_name=\r\n"},
        {"SQLite_GetTable", "cmd=SQLite_GetTable\r\nSQL=select 1\r\n"},
        {"SQLite_Free", "cmd=SQLite_Free\r\n"},
        {"cmd", "cmd=cmd\r\ncommand_line=\r\n"},
        {"exec", "cmd=exec\r\ncommand_line=\r\ncommand_show=none\r\n"},
        {"reg_Read", "cmd=reg_Read\r\nkey=Software\\x\r\nname=y\r\n"},
        {"读取文件", "cmd=读取文件\r\nfile=" + existing + "\r\n"},
        {"写入文件", "cmd=写入文件\r\nfile=" + dir.file("new.txt") + "\r\ncontent=x\r\n"},
    };
    for (const Case& c : cases) {
        ::testing::internal::CaptureStderr();
        channel.dispatch(H(c.message), false);
        const std::string log = ::testing::internal::GetCapturedStderr();
        EXPECT_NE(log.find("poshost: console " + std::string(c.name) + ": unknown failure\n"), std::string::npos)
            << c.name << ": " << log;
    }
}

// A command message the channel cannot act on as the page meant gives one line, and only one: not when
// the command it ran logged its own failure.
TEST(ConsoleChannelGuard, MessagesThatRunNothingOrLoseTheirLastLineGiveOneLine)
{
    test::RecordingPage page;
    host::ConsoleChannel channel(page, {}, {});
    channel.setHandler("chdir", [](const host::ConsoleRequest& r) {
        if (r.value("path").empty()) platform::logLine("chdir", "no folder given");
        return false;
    });
    struct Case {
        std::string message; // UTF-8
        bool handshake;
        std::vector<std::string> lines;
    };
    const std::vector<Case> cases = {
        {"cmd=Chdir\r\npath=/tmp\r\n", false, {"poshost: console: no command named \"Chdir\""}},
        {"cmd=\r\n", false, {"poshost: console: no command named \"\""}},
        {"cmd=读取文件 \r\n", false, {"poshost: console: no command named \"读取文件 \""}},
        {"cmd=chdir", false, {"poshost: console: message does not end in CR LF; its last line is not read"}},
        {"cmd=Chdir", false, {"poshost: console: message does not end in CR LF; its last line is not read"}},
        {"cmd=reg_Read\r\nkey=Software\\x\r\nname=y",
         false,
         {"poshost: console: message does not end in CR LF; its last line is not read (cmd=reg_Read)"}},
        // The command's own line is the only one.
        {"cmd=chdir\r\npath=/tmp", false, {"poshost: chdir: no folder given"}},
        {"cmd=chdir\r\npath=/tmp\r\n", false, {}},
        {"cmd=reg_Read\r\nkey=Software\\x\r\nname=y\r\n", false, {}},
        {"an ordinary log line", false, {}},
        {"pos_run://\r\n", true, {}},
        {"cmd=pos_run://\r\n", true, {}},
    };
    for (const Case& c : cases) {
        test::LogLines log;
        channel.dispatch(H(c.message), c.handshake);
        EXPECT_EQ(log.take(), c.lines) << c.message;
    }
}

TEST(Handshake, BuildsThePosRunCall)
{
    EXPECT_EQ(host::ConsoleChannel::handshakeScript("C:\\pos\\host.exe", {}),
              "pos_run('20230605',{p0:\"C:\\\\pos\\\\host.exe\",p1:\"\",p2:\"\",p3:\"\",p4:\"\"});");
    EXPECT_EQ(host::ConsoleChannel::handshakeScript("/opt/p", {"a\"b", "2", "3", "4"}),
              "pos_run('20230605',{p0:\"/opt/p\",p1:\"a\\\"b\",p2:\"2\",p3:\"3\",p4:\"4\"});");
}

} // namespace
} // namespace poshost
