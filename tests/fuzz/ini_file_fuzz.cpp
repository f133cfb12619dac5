// Fuzz target over profile (ini) files through their public reader and writer: any file content is read
// without harm, and an entry written into it reads back as written; the value also goes through both
// whole-number readings. Input: section, key and value, each ended by a NUL byte, then the file's content.
#include "platform/codepage.h"
#include "platform/ini_file.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <system_error>

using namespace poshost::platform;

namespace {

// A folder of the run's own, removed at the end (its name outlives the statics, which go before it). In
// memory where the system has such a folder: every write syncs the file to its disk.
const std::string& folder()
{
    static const std::string* path = [] {
        std::error_code ignored;
        const char* base = std::filesystem::is_directory("/dev/shm", ignored) ? "/dev/shm" : "/tmp";
        auto* made = new std::string(std::string(base) + "/ini_file_fuzz.XXXXXX");
        if (!mkdtemp(made->data())) std::abort();
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(*path, ignored);
        });
        return made;
    }();
    return *path;
}

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\x1a'; }

// A name the file can hold as given: not empty, no line break, no blank at either end, and none of the
// bytes that mark sections, values or comments.
bool plainName(std::string_view s)
{
    return !s.empty() && !isBlank(s.front()) && !isBlank(s.back()) && s.front() != ';' &&
           s.find_first_of("\r\n[]=") == std::string_view::npos;
}

// A value that reads back as written: no line break, no blank at either end, not quoted.
bool plainValue(std::string_view s)
{
    if (s.find_first_of("\r\n") != std::string_view::npos) return false;
    if (!s.empty() && (isBlank(s.front()) || isBlank(s.back()))) return false;
    return !(s.size() >= 2 && (s.front() == '"' || s.front() == '\'') && s.back() == s.front());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool codePage = [] {
        setHostCodePage(936);
        return true;
    }();
    (void)codePage;
    std::string_view in(reinterpret_cast<const char*>(data), size);
    std::string_view parts[3];
    for (auto& part : parts) {
        const size_t nul = in.find('\0');
        if (nul == std::string_view::npos) return 0;
        part = in.substr(0, nul);
        in.remove_prefix(nul + 1);
    }
    const std::string section(parts[0]), key(parts[1]), value(parts[2]);
    const std::string path = folder() + "/pos.ini";
    {
        std::ofstream file(path, std::ios::binary | std::ios::trunc);
        file.write(in.data(), std::streamsize(in.size()));
    }

    // Where the ini rule takes a number, the low-32-bit reading of the same text gives its bits.
    long long number = 0;
    if (parseIniInteger(value, number) && wholeNumberLow32(value) != static_cast<uint32_t>(number)) __builtin_trap();

    IniFile ini(path);
    (void)ini.readString(section, key, "");
    (void)ini.readInteger(section, key, 0);
    (void)ini.readSection(section);
    (void)ini.valueExists(section, key);
    try {
        ini.writeString(section, key, value);
    } catch (const std::exception&) {
        return 0; // the file cannot be written
    }
    if (!plainName(section) || !plainName(key) || !plainValue(value)) return 0;
    const std::string back = ini.readString(section, key, "\x01missing");
    // Values are read up to 2047 bytes, never cutting a double-byte character in half.
    if (value.size() <= 2047 ? back != value : (back.size() < 2046 || value.compare(0, back.size(), back) != 0))
        __builtin_trap();
    if (!ini.valueExists(section, key)) __builtin_trap();
    return 0;
}
