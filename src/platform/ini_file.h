#pragma once
// Profile (ini) files with the behaviour of the Windows profile functions that the host relies on:
// section and key names compared without regard to ASCII case, values read up to their first 2047
// bytes, a missing file reads as defaults and is made by the first write, every write goes to the
// file at once and replaces it atomically (temporary file beside it, then rename), with the read, the
// change and the rename under one lock that the writers of other processes honour as well; through a
// symbolic link the linked file is written and the link stays. Bytes are kept as
// they are (host code-page text). No cache: every call reads or writes the file. As the profile reader
// does, blanks around names and values are ignored and one pair of surrounding quotes ("..." or '...')
// is taken off a value; the first of repeated sections or keys counts. Lines are written with CR LF.
// A file or folder without any write permission counts as read-only, also for a privileged user.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace poshost::platform {

class IniFile {
public:
    explicit IniFile(std::string path);

    const std::string& fileName() const { return path_; }

    // Value of the entry, at most 2047 bytes; `def` when the file, section or key is absent.
    std::string readString(const std::string& section, const std::string& key, const std::string& def) const;
    // Whole number as the class library reads it: decimal, or hexadecimal after "$", "x" or "0x";
    // leading blanks and a sign allowed; anything else gives `def`.
    long long readInteger(const std::string& section, const std::string& key, long long def) const;
    // readInteger(..., def ? 1 : 0) != 0
    bool readBool(const std::string& section, const std::string& key, bool def) const;
    // Writes the entry; throws std::runtime_error when the file cannot be written.
    void writeString(const std::string& section, const std::string& key, const std::string& value);
    bool sectionExists(const std::string& section) const; // true when the section lists a key
    bool valueExists(const std::string& section, const std::string& key) const;
    // Key names in file order (";" comment lines left out).
    std::vector<std::string> readSection(const std::string& section) const;
    void eraseSection(const std::string& section);
    void deleteKey(const std::string& section, const std::string& key);

private:
    std::string path_;
};

// The whole-number rule of readInteger on a text; false when the text is no number.
bool parseIniInteger(const std::string& text, long long& out);
// The same digits read as a wider number of which only the low 32 bits count (window positions and
// message numbers of the embedded-application commands): "4294967306" gives 10 and "2147483648"
// 0x80000000, where parseIniInteger refuses both. Empty when the text is no number or its digits pass
// 64 bits.
std::optional<uint32_t> wholeNumberLow32(std::string_view text);

} // namespace poshost::platform
