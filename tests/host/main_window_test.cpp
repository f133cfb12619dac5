// The start address the main window loads, from "pos.ini".
#include "host/main_window.h"
#include "platform/codepage.h"
#include "platform/ini_file.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

using namespace poshost;

// Checks that an "url" entry under 系统设置 replaces the address built from the 服务地址 login entry, and
// that a file with neither entry gives the empty text.
TEST(StartAddress, UrlSettingOrTheLoginPage)
{
    test::TempDir dir;
    platform::IniFile pos(dir.file("pos.ini"));
    pos.writeString(H("服务地址"), H("登录页"), "https://till.example");
    // Only the login entry is set, so the address is that value with a fixed page and query
    // appended.
    EXPECT_EQ(host::startAddress(pos), "https://till.example/pos_login.php?V=20230605");
    pos.writeString(H("系统设置"), "url", "http://127.0.0.1:81/x?y=1");
    // The login entry is still present here, so this shows that "url" wins and is returned as
    // written.
    EXPECT_EQ(host::startAddress(pos), "http://127.0.0.1:81/x?y=1");
    platform::IniFile none(dir.file("missing.ini"));
    EXPECT_EQ(host::startAddress(none), "");
}
