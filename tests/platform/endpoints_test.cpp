/*
 * Checks how endpointHost and endpointUrl turn the addresses kept in one section of pos.ini into a
 * base host and a full address with a fixed path for each Endpoint, and how marketSigningText
 * reads the signing text kept beside them. The section and key names are built with H, so the file
 * holds code page 936 bytes. One IniFile reads the file, then reads it again after it is
 * rewritten, and a missing file gives empty results.
 */
#include "platform/codepage.h"
#include "platform/endpoints.h"
#include "platform/ini_file.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

using namespace poshost::platform;
using poshost::H;
using poshost::test::TempDir;
using poshost::test::writeFile;

namespace {

TEST(Endpoints, HostsFromPosIniWithFixedPaths)
{
    setHostCodePage(936);
    TempDir dir;
    const std::string path = dir.file("pos.ini");
    // The login value ends in one slash after a port and the forwarding value in two. The expected
    // hosts show that every trailing slash is dropped before the fixed path is added.
    writeFile(path, "[" + H("服务地址") + "]\r\n" +                          //
                        H("登录页") + "=https://pos.example.com:8443/\r\n" + //
                        H("转发接口") + "=http://api.example.com//\r\n" +    //
                        H("令牌校验") + "=http://token.example.com\r\n" +    //
                        H("模板市场") + "=\r\n" +                            //
                        H("市场签名") + "=s3cret\r\n");
    IniFile ini(path);
    const struct {
        Endpoint which;
        std::string host;
        std::string url;
    } cases[] = {
        {Endpoint::LoginPage, "https://pos.example.com:8443", "https://pos.example.com:8443/pos_login.php?V=20230605"},
        {Endpoint::ForwardingApi, "http://api.example.com", "http://api.example.com/mst/api.php"},
        {Endpoint::TokenCheck, "http://token.example.com", "http://token.example.com/token_check.php?token="},
        {Endpoint::TemplateMarket, "", ""}, // set but empty
        {Endpoint::TemplateUpload, "", ""}, // not set
    };
    // An empty value and an absent key both give an empty host and an empty address, not a bare
    // fixed path.
    for (const auto& c : cases) {
        EXPECT_EQ(endpointHost(ini, c.which), c.host) << static_cast<int>(c.which);
        EXPECT_EQ(endpointUrl(ini, c.which), c.url) << static_cast<int>(c.which);
    }
    EXPECT_EQ(marketSigningText(ini), "s3cret");

    // The same IniFile reads the rewritten file. The signing key is gone from it, so the signing
    // text becomes empty.
    writeFile(path, "[" + H("服务地址") + "]\r\n" + H("模板市场") + "=http://m\r\n" + H("模板上传") + "=http://u\r\n");
    EXPECT_EQ(endpointUrl(ini, Endpoint::TemplateMarket), "http://m/moban.asp?");
    EXPECT_EQ(endpointUrl(ini, Endpoint::TemplateUpload), "http://u/rm/update.php?user_key=");
    EXPECT_EQ(marketSigningText(ini), "");
}

TEST(Endpoints, MissingPosIniGivesEmptyAddresses)
{
    // Nothing is written to the temporary folder, so every lookup runs on a file that does not
    // exist.
    TempDir dir;
    IniFile ini(dir.file("pos.ini"));
    EXPECT_EQ(endpointUrl(ini, Endpoint::LoginPage), "");
    EXPECT_EQ(marketSigningText(ini), "");
}

} // namespace
