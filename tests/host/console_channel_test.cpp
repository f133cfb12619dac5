// The console channel's guard without a window: a failure a command does not catch itself is logged
// by the channel as one line naming the command, and the channel goes on.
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
#include <string>
#include <vector>

namespace poshost {
namespace {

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

} // namespace
} // namespace poshost
