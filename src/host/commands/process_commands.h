#pragma once
// Programs, the host's end, named mutexes and the current folder.
//   "cmd"           -> ProcessCommands::cmd           answers always
//   "exec"          -> ProcessCommands::exec          answers always
//   "APP_Terminate" -> ProcessCommands::appTerminate  no answer
//   "APP_Mutex"     -> ProcessCommands::appMutex      answers with return, only when the name was taken
//   "chdir"         -> ProcessCommands::chdir         answers always
// None of them throws.
#include "host/console_request.h"
#include "platform/named_mutex.h"

#include <string>
#include <vector>

class QWidget;

namespace poshost::platform {
class IniFile;
}

namespace poshost::host {

class ProcessCommands {
public:
    // posIni (may be null) maps drive letters of the page's paths; boxParent (may be null) owns the
    // message box of "APP_Mutex".
    explicit ProcessCommands(const platform::IniFile* posIni = nullptr, QWidget* boxParent = nullptr);

    void cmd(const ConsoleRequest& req);
    void exec(const ConsoleRequest& req);
    void appTerminate(const ConsoleRequest& req);
    void appMutex(const ConsoleRequest& req);
    void chdir(const ConsoleRequest& req);

    // The local argument list for a page's command line: split as Windows programs split theirs,
    // the program's path mapped like the page's other paths, all made UTF-8.
    std::vector<std::string> localArguments(const std::string& hostCommandLine) const;

private:
    const platform::IniFile* posIni_;
    QWidget* boxParent_;
    platform::NamedMutexes mutexes_; // held until the host ends
};

// Captured output as "cmd" gives it: the lines (ended by CR LF, a lone CR or a lone LF; a NUL ends the
// text) joined again with CR LF after each line; empty output stays empty.
std::string reEndLines(std::string_view output);

} // namespace poshost::host
