// Key lookup of console messages and script escaping on code-page text.
#include "host/console_channel.h"
#include "host/console_request.h"
#include "host/main_window.h"
#include "host/page_scripts.h"
#include "platform/codepage.h"
#include "platform/folders.h"
#include "platform/ini_file.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

using namespace poshost;
using host::getMessageValue;

// The lookup takes the first place "key=" appears, even inside a longer name, and returns the text
// up to the next CR LF. A value with no CR LF after it reads as empty.
TEST(GetMessageValue, FindsTheFirstOccurrenceUpToCrLf)
{
    struct Case {
        const char* message;
        const char* key;
        const char* expected;
    };
    const Case cases[] = {
        {"cmd=chdir\r\ndir=/tmp\r\n", "dir", "/tmp"},
        {"cx=10\r\nx=5\r\n", "x", "10"},                      // found inside the longer name first
        {"cmd=SQLite_Free\r\nSelect_DB=2", "Select_DB", ""},   // no CR LF after the value
        {"cmd=exec", "cmd", ""},                               // single line without CR LF
        {"a=\r\n", "a", ""},
        {"key=k\r\nsub_key=s\r\n", "key", "k"},
        {"sub_key=s\r\nkey=k\r\n", "key", "s"},
        {"v=1\rstill\n\r\n", "v", "1\rstill\n"},               // lone CR and LF stay in the value
        {"SQL=a#13#10b\r\n", "SQL", "a#13#10b"},
        {"none=1\r\n", "cmd", ""},
        {"val=x=y\r\n", "val", "x=y"},
        {"Cmd=exec\r\n", "cmd", ""},                           // names are case-sensitive
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        EXPECT_EQ(getMessageValue(c.message, c.key), c.expected);
    }
}

TEST(EscapeJsString, EscapesInOrderAndLeavesTheRest)
{
    struct Case {
        std::string in, out;
    };
    // Backslashes are doubled and quotes escaped, each only once: a backslash followed by a quote
    // becomes four characters. Single quotes and tabs pass through unchanged.
    const Case cases[] = {
        {"", ""},
        {"a\\b", "a\\\\b"},
        {"\"", "\\\""},
        {"\\\"", "\\\\\\\""},
        {"\r\n", "\\r\\n"},
        {"'\t", "'\t"},
    };
    for (const Case& c : cases) EXPECT_EQ(host::escapeJsString(c.in), c.out);
}

TEST(EscapeJsString, LeavesGbkTrailBytesThatLookLikeBackslashes)
{
    platform::setHostCodePage(936);
    // "\xD5\x5C" is one GBK character whose second byte is the backslash code.
    const std::string text = "\xD5\x5C\\";
    // Under code page 936 the 5C that ends the two-byte character stays as it is; only the
    // separate backslash after it is doubled.
    EXPECT_EQ(host::escapeJsString(text), "\xD5\x5C\\\\");
}

TEST(Handshake, BuildsThePosRunCall)
{
    // The path and arguments are escaped into p0 to p4, and arguments not given become empty
    // strings.
    EXPECT_EQ(host::ConsoleChannel::handshakeScript("C:\\pos\\host.exe", {}),
              "pos_run('20230605',{p0:\"C:\\\\pos\\\\host.exe\",p1:\"\",p2:\"\",p3:\"\",p4:\"\"});");
    EXPECT_EQ(host::ConsoleChannel::handshakeScript("/opt/p", {"a\"b", "2", "3", "4"}),
              "pos_run('20230605',{p0:\"/opt/p\",p1:\"a\\\"b\",p2:\"2\",p3:\"3\",p4:\"4\"});");
}

TEST(StartAddress, UrlSettingOrTheLoginPage)
{
    test::TempDir dir;
    platform::IniFile pos(dir.file("pos.ini"));
    pos.writeString(H("服务地址"), H("登录页"), "https://till.example");
    // Without a url setting, the address is the entry written first, followed by the login-page
    // path and version. A url in the second section replaces it, and a missing ini file gives
    // empty.
    EXPECT_EQ(host::startAddress(pos), "https://till.example/pos_login.php?V=20230605");
    pos.writeString(H("系统设置"), "url", "http://127.0.0.1:81/x?y=1");
    EXPECT_EQ(host::startAddress(pos), "http://127.0.0.1:81/x?y=1");
    platform::IniFile none(dir.file("missing.ini"));
    EXPECT_EQ(host::startAddress(none), "");
}
