/*
 * Runs the console's process commands: capturing a program's output, starting one detached,
 * quitting, a named-mutex check and changing the working folder. Every handler except appTerminate
 * reads its fields from the request, logs exceptions instead of letting them out, and answers the
 * request itself. For cmd and exec the command line is split, its first argument is mapped as page
 * paths are, and the other arguments go from the host code page to UTF-8.
 */
#include "host/commands/process_commands.h"

#include "boxes/message_box.h"
#include "host/page_scripts.h"
#include "platform/cmdline.h"
#include "platform/codepage.h"
#include "platform/folders.h"
#include "platform/log.h"
#include "platform/spawn.h"

#include <QCoreApplication>
#include <QString>
#include <cerrno>
#include <climits>
#include <cstring>
#include <system_error>
#include <unistd.h>

namespace poshost::host {
namespace {

std::string currentFolder()
{
    // The extra byte leaves room for the terminator. A longer path or any other getcwd failure
    // gives an empty string.
    char buf[PATH_MAX + 1];
    if (!::getcwd(buf, sizeof buf)) return {};
    return buf;
}

} // namespace

std::string reEndLines(std::string_view output)
{
    // Output is cut at its first NUL. Every line then ends in CRLF, whatever ended it before,
    // including no ending at all: "a\nb\r\nc" becomes "a\r\nb\r\nc\r\n".
    const size_t nul = output.find('\0');
    if (nul != std::string_view::npos) output = output.substr(0, nul);
    std::string out;
    if (output.empty()) return out;
    // The reserve allows one added byte per 16 plus a final CRLF; it only sizes the buffer.
    out.reserve(output.size() + output.size() / 16 + 2);
    size_t pos = 0;
    while (pos < output.size()) {
        size_t end = output.find_first_of("\r\n", pos);
        if (end == std::string_view::npos) {
            out.append(output.substr(pos));
            out += "\r\n";
            break;
        }
        out.append(output.substr(pos, end - pos));
        out += "\r\n";
        // Only a CR directly followed by LF counts as a single ending. "x\r\r\ny" therefore gives
        // "x", an empty line and then "y".
        pos = end + ((output[end] == '\r' && end + 1 < output.size() && output[end + 1] == '\n') ? 2 : 1);
    }
    return out;
}

ProcessCommands::ProcessCommands(const platform::IniFile* posIni, QWidget* boxParent)
    : posIni_(posIni), boxParent_(boxParent)
{}

std::vector<std::string> ProcessCommands::localArguments(const std::string& hostCommandLine) const
{
    std::vector<std::string> args = platform::splitCommandLine(hostCommandLine);
    for (size_t i = 0; i < args.size(); ++i)
        args[i] = i == 0 ? platform::pagePath(args[i], posIni_) : platform::hostToUtf8(args[i]);
    return args;
}

void ProcessCommands::cmd(const ConsoleRequest& req)
{
    try {
        std::string result;
        // The inner try turns any failure of splitting, running or converting into the answer
        // "-1". The outer try only catches a failing answer.
        try {
            const std::string output = platform::runAndCapture(localArguments(req.value("command_line")));
            std::string text = reEndLines(output);
            // Programs here write UTF-8; bytes that are no UTF-8 are passed on as they are.
            if (platform::isValidUtf8(text)) text = platform::utf8ToHost(text);
            // The text is escaped for a JavaScript string before it is sent as the answer.
            result = escapeJsString(text);
        } catch (const std::exception& e) {
            platform::logLine("cmd", e.what());
            result = "-1";
        }
        req.answer(result);
    } catch (const std::exception& e) {
        platform::logLine("cmd", e.what());
    }
}

void ProcessCommands::exec(const ConsoleRequest& req)
{
    try {
        const std::string commandLine = req.value("command_line");
        const std::string show = req.value("command_show");
        std::string result = "1";
        try {
            // Show modes: empty or "SW_Normal" (normal), "SW_HIDE", "SW_SHOW"; another value starts
            // nothing. Windows of programs started here are shown as they choose.
            if (show.empty() || show == "SW_Normal" || show == "SW_HIDE" || show == "SW_SHOW") {
                try {
                    // Only a failed start is swallowed here, and the answer stays "1". Exceptions
                    // of other types, for example from mapping the command line, give "-1". An
                    // unknown show mode also answers "1" while starting nothing.
                    platform::spawnDetached(localArguments(commandLine));
                } catch (const std::system_error& e) {
                    // A program that cannot be started is not reported to the page.
                    platform::logLine("exec", e.what());
                }
            }
        } catch (const std::exception& e) {
            platform::logLine("exec", e.what());
            result = "-1";
        }
        req.answer(result);
    } catch (const std::exception& e) {
        platform::logLine("exec", e.what());
    }
}

void ProcessCommands::appTerminate(const ConsoleRequest&)
{
    // Leaves the event loops at once; the main window's close handling does not run.
    QCoreApplication::exit(0);
}

void ProcessCommands::appMutex(const ConsoleRequest& req)
{
    try {
        const std::string id = req.value("Mutex_Id");
        const std::string tip = req.value("Tip");
        // An empty id sends no answer at all.
        if (id.empty()) return;
        // Only an id whose mutex already existed answers "1" and shows the tip. A newly acquired
        // one sends no answer.
        if (mutexes_.acquire(id) != platform::NamedMutexes::Result::Existed) return;
        req.answerWithReturn("1");
        if (!tip.empty())
            boxes::showMessageBox(platform::fromHost(tip), QString::fromUtf8("系统提示"), boxes::BoxIcon::Error,
                                  boxes::BoxButtons::Ok, boxParent_);
    } catch (const std::exception& e) {
        platform::logLine("APP_Mutex", e.what());
    }
}

void ProcessCommands::chdir(const ConsoleRequest& req)
{
    try {
        const std::string dir = req.value("dir");
        // A folder that cannot be named (a NUL in it) cannot be entered either: the folder stays.
        std::string target, why;
        try {
            // An empty dir means the app folder; any other value is mapped as page paths are.
            target = dir.empty() ? platform::appFolder() : platform::pagePath(dir, posIni_);
        } catch (const std::system_error& e) {
            why = e.what();
        }
        // chdir is tried only when mapping succeeded. errno is read right after it, so the logged
        // reason is that call's failure.
        const bool ok = why.empty() && ::chdir(target.c_str()) == 0;
        if (!ok && why.empty()) why = target + ": " + std::strerror(errno);
        // The answer is the working folder afterwards, in the host code page, whether or not the
        // change worked. A folder that cannot be read answers an empty string.
        req.answer(platform::utf8ToHost(currentFolder()));
        if (!ok) platform::logLine("chdir", why);
    } catch (const std::exception& e) {
        platform::logLine("chdir", e.what());
    }
}

} // namespace poshost::host
