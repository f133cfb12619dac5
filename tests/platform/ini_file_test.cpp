/*
 * Tests IniFile, which reads and writes pos.ini-style files in the host code page. The rules the
 * test names attribute to the profile functions and the class library cover how values, integers
 * and booleans are read, how section and key names compare, and where long values are cut. Each
 * fixture test sets code page 936 and works on pos.ini in a fresh temporary folder. Writes are
 * checked for keeping other lines, using CR LF line ends, replacing the file by a rename with its
 * permissions kept, throwing when the file cannot be reached, following symbolic links, and losing
 * no entry when two processes write at once. parseIniInteger and wholeNumberLow32 are also tested
 * directly.
 */
#include "platform/codepage.h"
#include "platform/ini_file.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <memory>
#include <optional>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

using namespace poshost::platform;
using poshost::H;
using poshost::test::readFile;
using poshost::test::TempDir;
using poshost::test::writeFile;

namespace {

class Ini : public ::testing::Test {
protected:
    void SetUp() override { setHostCodePage(936); }
    std::string posIni() const { return dir.file("pos.ini"); }
    TempDir dir;
};

TEST_F(Ini, DebugFlagValuesReadAsTheClassLibraryDoes)
{
    // readInteger accepts decimal and "$", "0x" or "x" hexadecimal, with one optional sign and
    // leading spaces, within 32 bits; anything else gives the default 77. Hexadecimal wraps, so
    // "$FFFFFFFF" reads as -1, while "2147483648" in decimal is refused. Surrounding quotes are
    // stripped first, so a quoted " -3" reads -3, but a quoted tab is refused. The trailing space
    // in "1 " is dropped with the line, not by the number rule.
    const struct {
        const char* text;
        long long expected; // with default 77
    } cases[] = {
        {"1", 1},           {"true", 77},
        {"$10", 16},        {" -3", -3},
        {"0x1F", 31},       {"x1F", 31},
        {"X1f", 31},        {"12abc", 77},
        {"", 77},           {"+7", 7},
        {"-$10", -16},      {"$FFFFFFFF", -1},
        {"0x", 77},         {"$", 77},
        {"-", 77},          {"0", 0},
        {"007", 7},         {"2147483647", 2147483647LL},
        {"2147483648", 77}, {"-2147483648", -2147483648LL},
        {"$100000000", 77}, {"1 ", 1},
        {"\" -3\"", -3},    {"\"\t3\"", 77},
        {"1.5", 77},        {"0x1G", 77},
    };
    const std::string section = H("系统设置"), key = H("调试模式");
    for (const auto& c : cases) {
        // Each case rewrites the file and opens a new IniFile, so no earlier read can carry over.
        writeFile(posIni(), "[" + section + "]\r\n" + key + "=" + c.text + "\r\n");
        IniFile ini(posIni());
        EXPECT_EQ(ini.readInteger(section, key, 77), c.expected) << "value \"" << c.text << "\"";
        // readBool is true for any accepted number other than 0. So "true", which is refused as a
        // number, reads as the default false.
        EXPECT_EQ(ini.readBool(section, key, false), c.expected != 77 && c.expected != 0)
            << "value \"" << c.text << "\"";
    }
}

TEST_F(Ini, MissingFileReadsDefaultsAndIsNotCreatedByReading)
{
    // Reads, a key deletion and a section erase on a missing file all act as on an empty file, and
    // none of them creates it.
    IniFile ini(posIni());
    EXPECT_EQ(ini.readString("a", "b", "dflt"), "dflt");
    EXPECT_EQ(ini.readInteger("a", "b", 5), 5);
    EXPECT_TRUE(ini.readBool("a", "b", true));
    EXPECT_FALSE(ini.sectionExists("a"));
    EXPECT_FALSE(ini.valueExists("a", "b"));
    EXPECT_TRUE(ini.readSection("a").empty());
    ini.deleteKey("a", "b");
    ini.eraseSection("a");
    EXPECT_FALSE(QFile::exists(QString::fromStdString(posIni())));
}

TEST_F(Ini, FirstWriteCreatesTheFileWithWindowsLineEnds)
{
    IniFile ini(posIni());
    ini.writeString(H("终端设置"), H("终端号"), "0001");
    // A new file gets its section header and then the key, each ending in CR LF.
    EXPECT_EQ(readFile(posIni()), "[" + H("终端设置") + "]\r\n" + H("终端号") + "=0001\r\n");
    EXPECT_EQ(ini.readString(H("终端设置"), H("终端号"), ""), "0001");
}

TEST_F(Ini, ValuesAreReadAsTheProfileFunctionsReadThem)
{
    // Spaces and tabs around the key and the value are dropped. One pair of matching quotes,
    // double or single, is stripped only when both ends carry it, so a lone quote or a mismatched
    // pair stays. Only the first "=" splits the line, so "a=b" is the whole value.
    const struct {
        const char* line;
        const char* expected; // default "D"
    } cases[] = {
        {"k=v", "v"},
        {"  k  =  v w  ", "v w"},
        {"k=\"quoted \"", "quoted "},
        {"k='single'", "single"},
        {"k=\"", "\""},
        {"k=\"\"", ""},
        {"k=\"open", "\"open"},
        {"k=\"mixed'", "\"mixed'"},
        {"k=a=b", "a=b"},
        {"k=", ""},
        {"k", "D"}, // a key without "=" has no value
        {"k\t=\tv\t", "v"},
    };
    for (const auto& c : cases) {
        // These lines end in a bare LF, so reading does not need CR LF.
        writeFile(posIni(), std::string("[s]\n") + c.line + "\n");
        EXPECT_EQ(IniFile(posIni()).readString("s", "k", "D"), c.expected) << c.line;
    }
}

TEST_F(Ini, SectionAndKeyNamesIgnoreAsciiCaseOnly)
{
    // 0x81 0x41 and 0x81 0x61 are two different characters whose trail bytes look like "A" and "a".
    writeFile(posIni(), "[System]\nDebugKey=1\n[\x81\x41]\nk=first\n[\x81\x61]\nk=second\n");
    IniFile ini(posIni());
    // Names are trimmed of surrounding spaces and compared one character at a time ignoring ASCII
    // case, so the two double-byte section names stay apart.
    EXPECT_EQ(ini.readString("SYSTEM", "debugkey", ""), "1");
    EXPECT_EQ(ini.readString(" system ", " DEBUGKEY ", ""), "1");
    EXPECT_EQ(ini.readString("\x81\x41", "K", ""), "first");
    EXPECT_EQ(ini.readString("\x81\x61", "K", ""), "second");
    EXPECT_TRUE(ini.valueExists("system", "DEBUGKEY"));

    // A write under another spelling changes the existing line and keeps the file's own spelling
    // of the key.
    ini.writeString("SYSTEM", "DEBUGKEY", "2");
    EXPECT_EQ(ini.readString("System", "DebugKey", ""), "2");
    EXPECT_EQ(readFile(posIni()).find("DEBUGKEY"), std::string::npos) << "the key keeps its spelling";
}

TEST_F(Ini, ValueIsCutAt2047BytesWithoutSplittingACharacter)
{
    const std::string longAscii(3000, 'a');
    // After 2046 single bytes, the double-byte character would need bytes 2047 and 2048. So it is
    // dropped whole, and nothing after it is returned.
    const std::string gbk = std::string(2046, 'b') + "\xD6\xD0" + "tail"; // 中 would straddle the cut
    const std::string exact(2047, 'c');
    writeFile(posIni(), "[s]\r\nlong=" + longAscii + "\r\ngbk=" + gbk + "\r\nexact=" + exact + "\r\n");
    IniFile ini(posIni());
    EXPECT_EQ(ini.readString("s", "long", ""), std::string(2047, 'a'));
    EXPECT_EQ(ini.readString("s", "gbk", ""), std::string(2046, 'b'));
    // A value of exactly 2047 bytes is returned whole.
    EXPECT_EQ(ini.readString("s", "exact", ""), exact);
    // The whole value is kept in the file.
    ini.writeString("s", "other", "x");
    // Rewriting the file for another key carries the long line over unchanged, because only the
    // read is cut.
    EXPECT_NE(readFile(posIni()).find(longAscii), std::string::npos);
}

TEST_F(Ini, WritesKeepOtherLinesAndBytes)
{
    const std::string gbkValue = "\xD6\xD0\xCE\xC4\x81\x40"; // 中文丂
    writeFile(posIni(), "; comment\n[a]\nx=1\n\n[b]\ny=2\n");
    IniFile ini(posIni());
    ini.writeString("a", "new", gbkValue);
    ini.writeString("b", "y", "3");
    ini.writeString("c", "z", "4");
    // Every line end becomes CR LF. A new key goes after the last key of its section and before
    // the blank line, a changed key keeps its place, and a new section is appended at the end. The
    // comment line and the value's double-byte bytes are kept as they were.
    EXPECT_EQ(readFile(posIni()),
              "; comment\r\n[a]\r\nx=1\r\nnew=" + gbkValue + "\r\n\r\n[b]\r\ny=3\r\n[c]\r\nz=4\r\n");
    EXPECT_EQ(ini.readString("a", "new", ""), gbkValue);
}

TEST_F(Ini, FirstOfRepeatedSectionsAndKeysWins)
{
    writeFile(posIni(), "[s]\nk=1\nk=2\n[s]\nk=3\nj=4\n");
    IniFile ini(posIni());
    // Reads take the first section of a name and the first key within it, so j, which appears only
    // in a later repeat of s, is not found. The write below changes only that first k.
    EXPECT_EQ(ini.readString("s", "k", ""), "1");
    EXPECT_EQ(ini.readString("s", "j", "none"), "none");
    ini.writeString("s", "k", "9");
    EXPECT_EQ(readFile(posIni()), "[s]\r\nk=9\r\nk=2\r\n[s]\r\nk=3\r\nj=4\r\n");
}

TEST_F(Ini, SectionListingDeletionAndExistence)
{
    writeFile(posIni(), "top=0\n[s]\nb=1\n;note=x\nA=2\nbare\n\n[empty]\n[t]\nc=3\n");
    IniFile ini(posIni());
    // readSection lists keys in file order with their own spelling, includes the bare key without
    // "=", and skips the line that starts with ";".
    EXPECT_EQ(ini.readSection("S"), (std::vector<std::string>{"b", "A", "bare"}));
    EXPECT_TRUE(ini.sectionExists("s"));
    EXPECT_FALSE(ini.sectionExists("empty")); // a section without keys counts as absent
    EXPECT_FALSE(ini.sectionExists("nothere"));
    EXPECT_TRUE(ini.valueExists("s", "a"));
    EXPECT_TRUE(ini.valueExists("s", "bare"));
    EXPECT_FALSE(ini.valueExists("s", "top")); // lines before any section belong to none

    // deleteKey matches "B" to "b" ignoring case. eraseSection removes the header and every line
    // up to the next header, the comment and blank line included. The empty section and the line
    // before the first header stay.
    ini.deleteKey("s", "B");
    EXPECT_EQ(ini.readSection("s"), (std::vector<std::string>{"A", "bare"}));
    ini.eraseSection("S");
    EXPECT_FALSE(ini.sectionExists("s"));
    EXPECT_EQ(ini.readString("t", "c", ""), "3");
    EXPECT_EQ(readFile(posIni()), "top=0\r\n[empty]\r\n[t]\r\nc=3\r\n");
}

TEST_F(Ini, WriteReplacesTheFileAndLeavesNoTemporaryFile)
{
    IniFile ini(posIni());
    ini.writeString("s", "k", "1");
    const std::string first = readFile(posIni());
    // A reader that opened the file before the writes keeps seeing the whole old file: the file is
    // replaced by a rename, never rewritten in place.
    QFile reader(QString::fromStdString(posIni()));
    ASSERT_TRUE(reader.open(QIODevice::ReadOnly));
    // Twenty more writes run while the reader still holds the first file open.
    for (int i = 0; i < 20; ++i) ini.writeString("s", "k" + std::to_string(i), std::to_string(i));
    EXPECT_EQ(reader.readAll().toStdString(), first);
    // Afterwards the folder holds only pos.ini, so no write leaves a temporary file behind.
    EXPECT_EQ(QDir(QString::fromStdString(dir.path())).entryList(QDir::Files | QDir::Hidden), QStringList{"pos.ini"});
    EXPECT_EQ(ini.readString("s", "k19", ""), "19");
}

TEST_F(Ini, ReplacedFileKeepsItsPermissions)
{
    writeFile(posIni(), "[s]\nk=1\n");
    ASSERT_EQ(::chmod(posIni().c_str(), 0640), 0);
    // The file is replaced, so the new file must get the old file's mode bits; 0640 is checked
    // after the write.
    IniFile(posIni()).writeString("s", "k", "2");
    struct stat st {};
    ASSERT_EQ(::stat(posIni().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
}

TEST_F(Ini, WritesThatCannotReachTheFileThrow)
{
    // A folder that does not exist.
    EXPECT_THROW(IniFile(dir.file("missing/pos.ini")).writeString("s", "k", "v"), std::runtime_error);

    // A read-only folder.
    const std::string ro = dir.file("ro");
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(ro)));
    ASSERT_EQ(::chmod(ro.c_str(), 0555), 0);
    EXPECT_THROW(IniFile(ro + "/pos.ini").writeString("s", "k", "v"), std::runtime_error);
    // The failed write leaves no file in the read-only folder.
    EXPECT_FALSE(QFile::exists(QString::fromStdString(ro + "/pos.ini")));
    ::chmod(ro.c_str(), 0755);

    // A read-only file: it stays as it was.
    writeFile(posIni(), "[s]\nk=old\n");
    ASSERT_EQ(::chmod(posIni().c_str(), 0444), 0);
    EXPECT_THROW(IniFile(posIni()).writeString("s", "k", "new"), std::runtime_error);
    // A fresh IniFile still reads the old value after the refused write.
    EXPECT_EQ(IniFile(posIni()).readString("s", "k", ""), "old");

    // A folder no one can create files in.
    EXPECT_THROW(IniFile("/proc/poshost-test.ini").writeString("s", "k", "v"), std::runtime_error);
}

TEST_F(Ini, TwoProcessesWritingAtOnceKeepEveryEntry)
{
    // Two hosts on one file (pos.ini of one folder, zq.ini of one user), each writing its own keys.
    constexpr int kEach = 150;
    const QString helper = QStringLiteral(POSHOST_BINARY_DIR "/tests/poshost_ini_writer_helper");
    std::unique_ptr<QProcess> writers[2];
    for (int w = 0; w < 2; ++w) {
        writers[w] = std::make_unique<QProcess>();
        // Each writer gets the file path, its own key prefix "a" or "b", and the count kEach, so
        // the two never write the same key.
        writers[w]->start(helper, {QString::fromStdString(posIni()), w == 0 ? "a" : "b", QString::number(kEach)});
        ASSERT_TRUE(writers[w]->waitForStarted()) << helper.toStdString();
    }
    for (auto& p : writers) p->write("g"); // both begin at once
    for (auto& p : writers) ASSERT_TRUE(p->waitForBytesWritten());
    for (auto& p : writers) {
        // Each writer has up to two minutes, and a nonzero exit code is reported together with its
        // standard error.
        ASSERT_TRUE(p->waitForFinished(120000));
        EXPECT_EQ(p->exitCode(), 0) << p->readAllStandardError().toStdString();
    }
    IniFile ini(posIni());
    std::vector<std::string> lost;
    // Every key of both prefixes must hold its own index, and section s must hold exactly 2 × 150
    // = 300 keys. Otherwise one process wrote back a copy of the file that lacked the other's
    // entries.
    for (const char* prefix : {"a", "b"})
        for (int i = 0; i < kEach; ++i)
            if (ini.readString("s", prefix + std::to_string(i), "") != std::to_string(i))
                lost.push_back(prefix + std::to_string(i));
    EXPECT_TRUE(lost.empty()) << lost.size() << " of " << 2 * kEach << " entries lost, the first " << lost.front();
    EXPECT_EQ(ini.readSection("s").size(), 2u * kEach);
}

TEST_F(Ini, WritesThroughASymbolicLinkChangeTheLinkedFile)
{
    const std::string other = dir.file("other");
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(other)));
    const std::string target = other + "/shared.ini", middle = other + "/middle.ini";
    const struct {
        const char* name;
        std::string link;       // what pos.ini links to
        const char* middleLink; // what other/middle.ini links to, when not null
        bool targetExists;
    } cases[] = {
        {"absolute link", target, nullptr, true},
        {"relative link", "other/shared.ini", nullptr, true},
        {"link to a link, relative to its own folder", "other/middle.ini", "shared.ini", true},
        {"link to no file yet", target, nullptr, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts clean. pos.ini is then made a link that is absolute, relative to its
        // own folder, or goes through middle.ini, whose relative text resolves against other.
        for (const std::string& f : {posIni(), target, middle}) ::unlink(f.c_str());
        if (c.targetExists) writeFile(target, "[s]\r\nold=1\r\n");
        if (c.middleLink) {
            ASSERT_EQ(::symlink(c.middleLink, middle.c_str()), 0);
        }
        ASSERT_EQ(::symlink(c.link.c_str(), posIni().c_str()), 0);

        IniFile ini(posIni());
        ini.writeString("s", "new", "2");
        ini.deleteKey("s", "old");
        // After the write and the deletion, every link in the chain is still a link, and only the
        // linked file changed.
        for (const std::string& link : {posIni(), middle}) {
            if (link == middle && !c.middleLink) continue;
            struct stat st {};
            ASSERT_EQ(::lstat(link.c_str(), &st), 0);
            EXPECT_TRUE(S_ISLNK(st.st_mode)) << link << " stays a link";
        }
        // old is removed and new is added with CR LF, whether or not the target existed
        // beforehand.
        EXPECT_EQ(readFile(target), "[s]\r\nnew=2\r\n");
        EXPECT_EQ(ini.readString("s", "new", ""), "2");
    }
}

TEST(IniInteger, ParsesTheClassLibraryForms)
{
    const struct {
        const char* text;
        bool ok;
        long long value;
    } cases[] = {
        {"42", true, 42},
        {"  42", true, 42},
        {"\t42", false, 0},
        {"-0", true, 0},
        {"$ff", true, 255},
        {"-x10", true, -16},
        {"0X10", true, 16},
        {"+$1", true, 1},
        {"--1", false, 0},
        {"4 2", false, 0},
        {"42 ", false, 0},
        {"$7FFFFFFF", true, 2147483647LL},
        {"-$80000000", true, -2147483648LL},
        {"99999999999999999999", false, 0},
    };
    // parseIniInteger returns false for refused text, and v is checked only on success. It allows
    // leading spaces but not tabs or trailing blanks, takes one sign and reads decimal or "$",
    // "0x" or "x" hexadecimal. "-x10" reads hexadecimal 16 and negates it to -16.
    // "99999999999999999999" is refused as too large.
    for (const auto& c : cases) {
        long long v = -999;
        EXPECT_EQ(parseIniInteger(c.text, v), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(v, c.value) << c.text;
        }
    }
}

// The embedded-application commands read the same digits but keep the low 32 bits of a wider number;
// where the two readings part, the table shows it.
TEST(IniInteger, LowBitsReadingKeepsWhatTheIniRuleRefuses)
{
    // wholeNumberLow32 reads the same text forms but accepts any magnitude that fits 64 bits and
    // keeps its low 32 bits. 4294967306 is 2^32 + 10, so it gives 10, and -2147483649 wraps to
    // 0x7FFFFFFF. Text beyond 64 bits, such as 18446744073709551616 = 2^64, gives no value, just
    // as malformed text does.
    const struct {
        const char* text;
        std::optional<long long> ini;
        std::optional<uint32_t> low32;
    } cases[] = {
        {"42", 42, 42u},
        {" -0x10", -16, 0xFFFFFFF0u},
        {"-1", -1, 0xFFFFFFFFu},
        {"$FFFFFFFF", -1, 0xFFFFFFFFu},
        {"-$80000000", -2147483648LL, 0x80000000u},
        {"2147483648", std::nullopt, 0x80000000u},
        {"-2147483649", std::nullopt, 0x7FFFFFFFu},
        {"4294967306", std::nullopt, 10u},
        {"$100000000", std::nullopt, 0u},
        {"18446744073709551615", std::nullopt, 0xFFFFFFFFu},
        {"$FFFFFFFFFFFFFFFF", std::nullopt, 0xFFFFFFFFu},
        {"18446744073709551616", std::nullopt, std::nullopt},
        {"$10000000000000000", std::nullopt, std::nullopt},
        {"\t42", std::nullopt, std::nullopt}, // blanks are spaces only, for both
        {"4 2", std::nullopt, std::nullopt},
        {"0x", std::nullopt, std::nullopt},
        {"", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        long long v = -999;
        const bool ok = parseIniInteger(c.text, v);
        EXPECT_EQ(ok ? std::optional<long long>(v) : std::nullopt, c.ini);
        EXPECT_EQ(wholeNumberLow32(c.text), c.low32);
    }
}

} // namespace
