// Helper program for the ini test: waits for a line on standard input, then writes the keys
// <prefix>0 .. <prefix><count - 1> of section "s" into the ini file, one write each, as a host does
// for each page command.
#include "platform/ini_file.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <unistd.h>

int main(int argc, char** argv)
{
    if (argc < 4) return 2;
    poshost::platform::IniFile ini(argv[1]);
    const std::string prefix = argv[2];
    const int count = std::atoi(argv[3]);
    char go;
    if (::read(STDIN_FILENO, &go, 1) != 1) return 3;
    try {
        for (int i = 0; i < count; ++i) ini.writeString("s", prefix + std::to_string(i), std::to_string(i));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
