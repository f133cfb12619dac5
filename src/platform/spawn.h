#pragma once
// Starting other programs without a shell: one run that is waited for with its output captured, and
// one that runs on by itself. Arguments are local (UTF-8) texts; argv[0] names the program.
// Every program the host starts gets the environment the host itself was started with, not the one
// the host has changed for itself since (the browser's switches, its sandbox setting).
#include <string>
#include <sys/types.h>
#include <vector>

namespace poshost::platform {

// Keeps a copy of the process's environment as it is now, for startEnvironment(). Call it first thing
// in main, before anything changes the environment; later calls change nothing.
void captureStartEnvironment();

// The environment programs are started with, as "NAME=value" entries: the copy kept by
// captureStartEnvironment(), or the process's environment as it is now when none was kept.
std::vector<std::string> startEnvironment();

// The program file for a name: a name with "/" is taken as it is; a bare name is looked for in the
// app folder, then in the folders of PATH. Empty when no executable file is found.
std::string findProgram(const std::string& name);

// Runs the program with its standard output and standard error going into one pipe, which is read
// while the program runs (so a program that writes a lot never stalls), and waits for it to end.
// Standard input is the host's own. Returns the bytes written. Throws std::system_error when the
// program is not found or cannot be started.
std::string runAndCapture(const std::vector<std::string>& argv);

// Starts the program in a session of its own and returns its process id at once; it runs on
// independently (a thread of ours collects its exit status). Throws std::system_error when it cannot
// be started.
pid_t spawnDetached(const std::vector<std::string>& argv);

} // namespace poshost::platform
