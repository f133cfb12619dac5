/*
 * Exercises the SQLite-backed Registry only through its public calls. Most checks write with one
 * Registry object and read with another opened on the same file, so a passing read shows the value
 * reached the store. The tests cover parent keys that are created on write, ASCII case folding of
 * key paths and value names, deleting a whole subtree, failures reported by RegistryError kind,
 * writing through a symbolic link, and how the default store path is chosen.
 */
#include "platform/codepage.h"
#include "platform/folders.h"
#include "platform/registry.h"
#include "support/test_support.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace poshost::platform;
using poshost::H;

// Each test gets a fresh temporary folder and a store path inside it. The path is only a name
// until a Registry opens it, and many tests open several Registry objects on it one after another.
class RegistryTest : public ::testing::Test {
protected:
    void SetUp() override { setHostCodePage(936); }
    poshost::test::TempDir dir;
    // Members initialise in declaration order, and this initialiser calls dir.file, so dir must
    // stay declared above path.
    std::string path = dir.file("registry.db");
    static constexpr RegistryHive HKLM = RegistryHive::LocalMachine;
    static constexpr RegistryHive HKCU = RegistryHive::CurrentUser;
};

TEST_F(RegistryTest, StringRoundTripKeepsBytesAndCreatesParents)
{
    // The value mixes non-ASCII bytes, CR LF, a double quote and a trailing backslash, so any
    // escaping or line-ending change in the store would show up as a mismatch.
    const std::string value = H("第一行") + "\r\n" + "second \"line\"\\";
    // The temporary Registry is destroyed before the read, and only the deepest key is written,
    // yet the checks below expect each parent key to exist.
    Registry(path).writeString(HKLM, "Software\\Shop\\Till", "Name", value);
    Registry reg(path);
    EXPECT_EQ(reg.readString(HKLM, "Software\\Shop\\Till", "Name"), value);
    EXPECT_TRUE(reg.keyExists(HKLM, "Software"));
    EXPECT_TRUE(reg.keyExists(HKLM, "Software\\Shop"));
    // The empty path names the hive root, which reads as present here.
    EXPECT_TRUE(reg.keyExists(HKLM, ""));
    EXPECT_FALSE(reg.keyExists(HKCU, "Software")); // hives are apart
    EXPECT_EQ(reg.readString(HKCU, "Software\\Shop\\Till", "Name"), std::nullopt);
}

TEST_F(RegistryTest, KeysAndNamesIgnoreAsciiCase)
{
    Registry reg(path);
    // The leading and trailing backslashes are dropped, so this names the same key that the next
    // line reads with other letter case.
    reg.writeString(HKLM, "\\Software\\Shop\\", "Name", "a");
    EXPECT_EQ(reg.readString(HKLM, "SOFTWARE\\shop", "NAME"), "a");
    reg.writeString(HKLM, "software\\SHOP", "name", "b"); // overwrites, no second value
    EXPECT_EQ(reg.readString(HKLM, "Software\\Shop", "Name"), "b");
    EXPECT_TRUE(reg.deleteValue(HKLM, "SoftWare\\Shop", "NaMe"));
    EXPECT_EQ(reg.readString(HKLM, "Software\\Shop", "Name"), std::nullopt);
    // Deleting a value that is already gone returns false rather than throwing.
    EXPECT_FALSE(reg.deleteValue(HKLM, "Software\\Shop", "Name"));
    // Case folding is ASCII-only: other letters compare exactly.
    reg.writeString(HKLM, H("键Ä"), "v", "1");
    // The key path is spelled exactly as written, and only the ASCII value name changes case, so
    // this shows that "v" and "V" still match under a non-ASCII key.
    EXPECT_EQ(reg.readString(HKLM, H("键Ä"), "V"), "1");
}

TEST_F(RegistryTest, DeleteKeyRemovesTheWholeSubTreeOnly)
{
    Registry reg(path);
    reg.writeString(HKLM, "A\\B", "v", "1");
    reg.writeString(HKLM, "A\\B\\C\\D", "v", "2");
    reg.writeString(HKLM, "A\\B2", "v", "3"); // a sibling whose name starts the same
    // ']' is the character right after the backslash, so this key sorts just past every name that
    // begins "A\B\" and tests the upper edge of the subtree match.
    reg.writeString(HKLM, "A\\B]", "v", "4");
    reg.writeString(HKCU, "A\\B", "v", "5");
    // A lower-case path deletes the mixed-case key and everything below it, including the
    // never-written level "C".
    EXPECT_TRUE(reg.deleteKey(HKLM, "a\\b"));
    EXPECT_FALSE(reg.keyExists(HKLM, "A\\B"));
    EXPECT_FALSE(reg.keyExists(HKLM, "A\\B\\C\\D"));
    EXPECT_EQ(reg.readString(HKLM, "A\\B\\C\\D", "v"), std::nullopt);
    EXPECT_EQ(reg.readString(HKLM, "A\\B2", "v"), "3");
    EXPECT_EQ(reg.readString(HKLM, "A\\B]", "v"), "4");
    EXPECT_EQ(reg.readString(HKCU, "A\\B", "v"), "5");
    // A second delete of the same key returns false.
    EXPECT_FALSE(reg.deleteKey(HKLM, "A\\B"));
    EXPECT_FALSE(reg.deleteKey(HKLM, "")); // the root stays
    // Deleting a child leaves its parent in place.
    EXPECT_TRUE(reg.keyExists(HKLM, "A"));
}

TEST_F(RegistryTest, ValueOfAnotherTypeReadsAsFailure)
{
    Registry(path).writeString(HKLM, "K", "dword", "x");
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    // Rewrites every row of reg_values behind the Registry's back with type 4 and four bytes of
    // data, so the value written as a string is no longer one.
    ASSERT_EQ(sqlite3_exec(db, "update reg_values set type=4, data=x'01000000'", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
    try {
        Registry(path).readString(HKLM, "K", "dword");
        FAIL() << "no error";
    } catch (const RegistryError& e) {
        EXPECT_EQ(e.kind(), RegistryError::Kind::NotString);
    }
}

TEST_F(RegistryTest, FailuresAreReportedByKind)
{
    try {
        // A doubled backslash leaves an empty segment in the path, which is rejected before
        // anything is stored.
        Registry(path).writeString(HKLM, "A\\\\B", "v", "1");
        FAIL() << "no error";
    } catch (const RegistryError& e) {
        EXPECT_EQ(e.kind(), RegistryError::Kind::BadPath);
    }
    try {
        // The folder "missing" does not exist; the constructor throws instead of creating it.
        Registry reg(dir.file("missing/registry.db"));
        FAIL() << "no error";
    } catch (const RegistryError& e) {
        EXPECT_EQ(e.kind(), RegistryError::Kind::NoAccess);
    }
    // Root ignores file modes, so the read-only case runs only for other users.
    if (geteuid() != 0) {
        Registry(path).writeString(HKLM, "K", "v", "1");
        ::chmod(path.c_str(), 0444);
        try {
            Registry(path).writeString(HKLM, "K", "v", "2");
            FAIL() << "no error";
        } catch (const RegistryError& e) {
            EXPECT_EQ(e.kind(), RegistryError::Kind::NoAccess);
        }
        // The failed write left the first value intact.
        EXPECT_EQ(Registry(path).readString(HKLM, "K", "v"), "1");
    }
}

TEST_F(RegistryTest, AStoreThatIsASymbolicLinkIsWrittenWhereItPoints)
{
    // A link to a store and a link to no store yet: the store beside the linked name changes, the link stays.
    ASSERT_EQ(::mkdir(dir.file("real").c_str(), 0755), 0);
    for (const bool exists : {true, false}) {
        SCOPED_TRACE(exists ? "existing store" : "no store yet");
        const std::string target = dir.file(exists ? "real/a.db" : "real/b.db");
        if (exists) Registry(target).writeString(HKLM, "K", "old", "1");
        ::unlink(path.c_str());
        // The link name is unlinked just before, because symlink fails if the name is still taken
        // from the previous pass.
        ASSERT_EQ(::symlink(target.c_str(), path.c_str()), 0);
        Registry(path).writeString(HKLM, "K", "v", "2");
        struct stat st {};
        // lstat looks at the link itself, so this shows the write did not replace the link with a
        // regular file.
        ASSERT_EQ(::lstat(path.c_str(), &st), 0);
        EXPECT_TRUE(S_ISLNK(st.st_mode));
        Registry reg(target);
        EXPECT_EQ(reg.readString(HKLM, "K", "v"), "2");
        // With no store yet, the write created the target, so "old" exists only in the first pass.
        EXPECT_EQ(reg.readString(HKLM, "K", "old"), exists ? std::optional<std::string>("1") : std::nullopt);
    }
}

TEST_F(RegistryTest, DefaultPathFollowsTheSetting)
{
    setAppFolder(dir.path());
    unsetenv("POSHOST_REGISTRY");
    // With the variable unset, the store is registry.db in the app folder.
    EXPECT_EQ(Registry::defaultPath(), dir.file("registry.db"));
    setenv("POSHOST_REGISTRY", "/somewhere/else.db", 1);
    // When the variable is set, it wins over the app folder; this path is never opened.
    EXPECT_EQ(Registry::defaultPath(), "/somewhere/else.db");
    // Cleared so that later tests see the app-folder default again.
    unsetenv("POSHOST_REGISTRY");
}
