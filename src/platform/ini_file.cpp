#include "platform/ini_file.h"

#include "platform/ascii_text.h"
#include "platform/codepage.h"
#include "platform/folders.h"
#include "platform/log.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace poshost::platform {
namespace {

constexpr size_t kMaxValueBytes = 2047;

// Serialises read-modify-write cycles of this process (the HTTP forwarder's threads write too).
std::mutex g_writeMutex;

// An exclusive lock that other processes honour too, held on the folder of the file: pos.ini is
// shared by every host run from one folder, zq.ini by every host of the user. A lock on the folder
// survives the rename that replaces the file and leaves no lock file behind. Where the folder cannot
// be locked (a missing folder fails the write anyway) the cycle goes on under the process's lock only.
class FolderLock {
public:
    explicit FolderLock(const std::string& folder) : fd_(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC))
    {
        if (fd_ < 0) return;
        // A writer that holds the lock for long (stopped, or stuck on a hung disk) must not hold this
        // host's window: after a bounded wait the write goes on under the in-process lock only.
        for (int waited = 0; ::flock(fd_, LOCK_EX | LOCK_NB) != 0; waited += kRetryMs) {
            if ((errno != EWOULDBLOCK && errno != EINTR) || waited >= kMaxWaitMs) {
                if (errno == EWOULDBLOCK)
                    logLine("ini file", "folder " + folder + " stays locked; written without the lock");
                ::close(fd_);
                fd_ = -1;
                return;
            }
            ::usleep(kRetryMs * 1000);
        }
    }
    ~FolderLock()
    {
        if (fd_ >= 0) ::close(fd_); // closing releases the lock
    }
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

private:
    static constexpr int kRetryMs = 10;
    static constexpr int kMaxWaitMs = 5000;
    int fd_;
};

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f' || c == '\x1a';
}

std::string_view trim(std::string_view s)
{
    size_t b = 0, e = s.size();
    while (b < e && isBlank(s[b])) ++b;
    while (e > b && isBlank(s[e - 1])) --e;
    return s.substr(b, e - b);
}

// Names compare without regard to ASCII case; bytes of double-byte characters compare exactly.
bool sameName(std::string_view a, std::string_view b) { return sameHostTextIgnoringAsciiCase(a, b); }

enum class Kind { Other, Section, Key };

struct Line {
    std::string raw;
    Kind kind = Kind::Other;
    std::string name;  // section or key name
    std::string value; // trimmed value of a key line
    bool hasValue = false;
};

struct Document {
    std::vector<Line> lines;
    bool existed = false;
};

Line parseLine(std::string raw)
{
    Line line;
    line.raw = std::move(raw);
    std::string_view t = trim(line.raw);
    if (t.empty()) return line;
    if (t.front() == '[') {
        size_t close = t.find(']', 1);
        if (close != std::string_view::npos) {
            line.kind = Kind::Section;
            line.name = std::string(t.substr(1, close - 1));
            return line;
        }
    }
    line.kind = Kind::Key;
    size_t eq = t.find('=');
    if (eq == std::string_view::npos) {
        line.name = std::string(t);
    } else {
        line.name = std::string(trim(t.substr(0, eq)));
        line.value = std::string(trim(t.substr(eq + 1)));
        line.hasValue = true;
    }
    return line;
}

Document load(const std::string& path)
{
    Document doc;
    std::ifstream in(path, std::ios::binary);
    if (!in) return doc;
    doc.existed = true;
    std::ostringstream buf;
    buf << in.rdbuf();
    const std::string content = buf.str();
    size_t start = 0;
    while (start < content.size()) {
        size_t nl = content.find('\n', start);
        size_t end = nl == std::string::npos ? content.size() : nl;
        std::string raw = content.substr(start, end - start);
        if (!raw.empty() && raw.back() == '\r') raw.pop_back();
        doc.lines.push_back(parseLine(std::move(raw)));
        if (nl == std::string::npos) break;
        start = nl + 1;
    }
    return doc;
}

// Index range [begin, end) of the first section of that name (its lines after the header), or
// begin == npos. Lines before the first header belong to no section.
struct Range {
    size_t header = std::string::npos;
    size_t begin = std::string::npos;
    size_t end = std::string::npos;
};

Range findSection(const Document& doc, std::string_view section)
{
    const std::string_view want = trim(section);
    Range r;
    for (size_t i = 0; i < doc.lines.size(); ++i) {
        if (doc.lines[i].kind == Kind::Section && sameName(doc.lines[i].name, want)) {
            r.header = i;
            r.begin = i + 1;
            r.end = i + 1;
            while (r.end < doc.lines.size() && doc.lines[r.end].kind != Kind::Section) ++r.end;
            return r;
        }
    }
    return r;
}

size_t findKey(const Document& doc, const Range& r, std::string_view key)
{
    if (r.begin == std::string::npos) return std::string::npos;
    const std::string_view want = trim(key);
    for (size_t i = r.begin; i < r.end; ++i)
        if (doc.lines[i].kind == Kind::Key && sameName(doc.lines[i].name, want)) return i;
    return std::string::npos;
}

bool hasWriteBit(const struct stat& st) { return (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) != 0; }

void save(const std::string& path, const Document& doc)
{
    // A file or folder without any write permission counts as read-only, also for a privileged
    // user, as the read-only attribute does on the till's system.
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && (!hasWriteBit(st) || ::access(path.c_str(), W_OK) != 0))
        throw std::runtime_error("ini file is read-only: " + path);
    const std::string folder = folderOf(path);
    struct stat dst {};
    if (::stat(folder.c_str(), &dst) == 0 && S_ISDIR(dst.st_mode) && !hasWriteBit(dst))
        throw std::runtime_error("folder is read-only: " + folder);

    std::string bytes;
    for (const Line& line : doc.lines) bytes.append(line.raw).append("\r\n");
    writeFileAtomically(path, bytes);
}

// Every write of an ini file: read the file, let `change` edit it (false: nothing to write) and
// replace it, all under the locks, so no other writer's entry is lost between the read and the rename.
// Through a symbolic link the linked file is read, locked and replaced.
void update(const std::string& linkOrFile, const std::function<bool(Document&)>& change)
{
    std::lock_guard<std::mutex> lock(g_writeMutex);
    const std::string path = writeTarget(linkOrFile);
    FolderLock folderLock(folderOf(path));
    Document doc = load(path);
    if (change(doc)) save(path, doc);
}

std::string cutValue(std::string_view v)
{
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
        v = v.substr(1, v.size() - 2);
    if (v.size() <= kMaxValueBytes) return std::string(v);
    // Never cut a double-byte character in half.
    size_t pos = 0;
    while (pos < v.size()) {
        size_t len = hostCharLength(v, pos);
        if (pos + len > kMaxValueBytes) break;
        pos += len;
    }
    return std::string(v.substr(0, pos));
}

} // namespace

IniFile::IniFile(std::string path) : path_(std::move(path)) {}

std::string IniFile::readString(const std::string& section, const std::string& key, const std::string& def) const
{
    const Document doc = load(path_);
    const size_t i = findKey(doc, findSection(doc, section), key);
    if (i == std::string::npos || !doc.lines[i].hasValue) return def;
    return cutValue(doc.lines[i].value);
}

long long IniFile::readInteger(const std::string& section, const std::string& key, long long def) const
{
    long long v = 0;
    return parseIniInteger(readString(section, key, std::string()), v) ? v : def;
}

bool IniFile::readBool(const std::string& section, const std::string& key, bool def) const
{
    return readInteger(section, key, def ? 1 : 0) != 0;
}

void IniFile::writeString(const std::string& section, const std::string& key, const std::string& value)
{
    update(path_, [&](Document& doc) {
        const Range r = findSection(doc, section);
        const std::string keyName(trim(key));
        Line entry = parseLine(keyName + "=" + value);
        if (r.begin == std::string::npos) {
            doc.lines.push_back(parseLine("[" + std::string(trim(section)) + "]"));
            doc.lines.push_back(std::move(entry));
        } else if (size_t i = findKey(doc, r, key); i != std::string::npos) {
            if (doc.lines[i].hasValue && doc.lines[i].raw == doc.lines[i].name + "=" + value) return false; // unchanged
            doc.lines[i] = parseLine(doc.lines[i].name + "=" + value);
        } else {
            // After the section's last non-blank line, so blank lines keep separating sections.
            size_t at = r.end;
            while (at > r.begin && doc.lines[at - 1].kind == Kind::Other && trim(doc.lines[at - 1].raw).empty()) --at;
            doc.lines.insert(doc.lines.begin() + static_cast<std::ptrdiff_t>(at), std::move(entry));
        }
        return true;
    });
}

bool IniFile::sectionExists(const std::string& section) const
{
    // As the class library does it: a section exists when it lists at least one key.
    return !readSection(section).empty();
}

bool IniFile::valueExists(const std::string& section, const std::string& key) const
{
    for (const std::string& name : readSection(section))
        if (sameName(name, trim(key))) return true;
    return false;
}

std::vector<std::string> IniFile::readSection(const std::string& section) const
{
    const Document doc = load(path_);
    const Range r = findSection(doc, section);
    std::vector<std::string> keys;
    if (r.begin == std::string::npos) return keys;
    for (size_t i = r.begin; i < r.end; ++i) {
        const Line& line = doc.lines[i];
        if (line.kind == Kind::Key && !line.name.empty() && line.name.front() != ';') keys.push_back(line.name);
    }
    return keys;
}

void IniFile::eraseSection(const std::string& section)
{
    update(path_, [&](Document& doc) {
        const Range r = findSection(doc, section);
        if (r.header == std::string::npos) return false;
        doc.lines.erase(doc.lines.begin() + static_cast<std::ptrdiff_t>(r.header),
                        doc.lines.begin() + static_cast<std::ptrdiff_t>(r.end));
        return true;
    });
}

void IniFile::deleteKey(const std::string& section, const std::string& key)
{
    update(path_, [&](Document& doc) {
        const size_t i = findKey(doc, findSection(doc, section), key);
        if (i == std::string::npos) return false;
        doc.lines.erase(doc.lines.begin() + static_cast<std::ptrdiff_t>(i));
        return true;
    });
}

namespace {

// A whole number's parts as written: blanks (spaces only), an optional sign, then decimal digits, or
// hexadecimal digits after "$", "x", "X", "0x" or "0X"; nothing may follow. Empty when the text is
// none or its digits pass 64 bits; the caller decides which magnitudes it takes.
struct WholeNumber {
    bool negative = false;
    bool hex = false;
    uint64_t magnitude = 0;
};

std::optional<WholeNumber> scanWholeNumber(std::string_view text)
{
    WholeNumber number;
    size_t i = 0;
    const size_t n = text.size();
    while (i < n && text[i] == ' ') ++i;
    if (i < n && (text[i] == '-' || text[i] == '+')) {
        number.negative = text[i] == '-';
        ++i;
    }
    if (i < n && (text[i] == '$' || text[i] == 'x' || text[i] == 'X')) {
        number.hex = true;
        ++i;
    } else if (i + 1 < n && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
        number.hex = true;
        i += 2;
    }
    if (i >= n) return std::nullopt;
    const unsigned base = number.hex ? 16 : 10;
    for (; i < n; ++i) {
        const char c = text[i];
        const int digit = number.hex ? hexDigitValue(c) : (c >= '0' && c <= '9' ? c - '0' : -1);
        if (digit < 0) return std::nullopt;
        if (number.magnitude > (UINT64_MAX - unsigned(digit)) / base) return std::nullopt;
        number.magnitude = number.magnitude * base + unsigned(digit);
    }
    return number;
}

} // namespace

bool parseIniInteger(const std::string& text, long long& out)
{
    // The result is a 32-bit integer: hexadecimal takes up to 32 bits (so "$FFFFFFFF" is -1), decimal
    // must fit the signed range.
    const std::optional<WholeNumber> number = scanWholeNumber(text);
    if (!number || number->magnitude > 0xFFFFFFFFULL) return false;
    if (!number->hex && number->magnitude > (number->negative ? 0x80000000ULL : 0x7FFFFFFFULL)) return false;
    uint32_t bits = static_cast<uint32_t>(number->magnitude);
    if (number->negative) bits = 0u - bits;
    out = static_cast<int32_t>(bits);
    return true;
}

std::optional<uint32_t> wholeNumberLow32(std::string_view text)
{
    const std::optional<WholeNumber> number = scanWholeNumber(text);
    if (!number) return std::nullopt;
    const uint64_t value = number->negative ? 0u - number->magnitude : number->magnitude;
    return static_cast<uint32_t>(value);
}

} // namespace poshost::platform
