#pragma once
// Starting other programs without a shell: one run that is waited for with its output captured, and
// one that runs on by itself. Arguments are local (UTF-8) texts; argv[0] names the program.
#include <string>
#include <vector>

namespace poshost::platform {

// The program file for a name: a name with "/" is taken as it is; a bare name is looked for in the
// app folder, then in the folders of PATH. Empty when no executable file is found.
std::string findProgram(const std::string& name);

// Runs the program with its standard output and standard error going into one pipe, which is read
// while the program runs (so a program that writes a lot never stalls), and waits for it to end.
// Standard input is the host's own. Returns the bytes written. Throws std::system_error when the
// program is not found or cannot be started.
std::string runAndCapture(const std::vector<std::string>& argv);

// Starts the program in a session of its own and returns at once; it runs on independently (a
// thread of ours collects its exit status). Throws std::system_error when it cannot be started.
void spawnDetached(const std::vector<std::string>& argv);

} // namespace poshost::platform
