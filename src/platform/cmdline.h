#pragma once
// Splitting a command line into arguments the way Windows programs split theirs, for command lines
// that the page writes for another program.
#include <string>
#include <string_view>
#include <vector>

namespace poshost::platform {

// Splits a command line (host code page) into arguments:
// - the first argument (the program) ends at the next double quote when it starts with one, and at
//   the first blank or tab otherwise; quotes and backslashes in it are taken as they are;
// - later arguments are separated by blanks and tabs outside quotes; a double quote starts or ends a
//   quoted part and is dropped; inside a quoted part, two double quotes give one literal quote and end
//   the quoted part;
// - 2n backslashes before a double quote give n backslashes and the quote acts as above; 2n+1 give n
//   backslashes and a literal quote; backslashes before anything else stay as they are.
// An empty or blank-only command line gives no arguments.
std::vector<std::string> splitCommandLine(std::string_view commandLine);

} // namespace poshost::platform
