/*
 * Runs a fake vendor site on three loopback servers and builds template bytes for the market and
 * upload tests. Each server gets a handler that reads marketPage, files, uploadStatus or
 * uploadReply at request time, so tests may change those fields after construction. The fields are
 * declared before the servers, so they exist before any handler can run. The constructor then
 * writes the market and upload hosts and the signing text into pos.ini. marketPageFollowing builds
 * a page that navigates to a link shortly after loading, and templateBytes saves a one-page report
 * and returns its bytes.
 */
#include "template_market_server_fixture.h"

#include "platform/codepage.h"
#include "platform/ini_file.h"
#include "report/report.h"
#include "support/test_support.h"

#include <memory>

namespace poshost::print_test {

const char* VendorSite::signingText() { return "十个汉字的签名文本甲"; }

VendorSite::VendorSite(const std::string& appFolder)
    : market([this](const test::HttpRequest& r) {
          // An empty marketPage falls back to the fixture file, read again on each request; only
          // /moban.asp is served, other paths get 404.
          QByteArray page = marketPage;
          if (page.isEmpty()) page = QByteArray::fromStdString(test::readFile(test::fixturePath("market/market.html")));
          return r.path() == "/moban.asp"
                     ? test::httpReply("200 OK", page, "Content-Type: text/html; charset=utf-8\r\n")
                     : test::httpReply("404 Not Found", "", "Content-Type: text/html\r\n");
      }),
      templates([this](const test::HttpRequest& r) {
          auto it = files.find(r.path());
          return it == files.end()
                     ? test::httpReply("404 Not Found", "no such file", "Content-Type: text/html\r\n")
                     : test::httpReply("200 OK", it->second, "Content-Type: application/octet-stream\r\n");
      }),
      upload([this](const test::HttpRequest&) {
          return test::httpReply(uploadStatus, uploadReply, "Content-Type: text/html\r\n");
      })
{
    platform::IniFile ini(appFolder + "/pos.ini");
    // Section, key names and signing text pass through H to the host code page before being
    // written.
    const std::string section = H("服务地址");
    ini.writeString(section, H("模板市场"), market.hostText());
    ini.writeString(section, H("模板上传"), upload.hostText());
    ini.writeString(section, H("市场签名"), H(signingText()));
}

QByteArray marketPageFollowing(const std::string& link)
{
    return "<!DOCTYPE html><html><head><meta charset=\"utf-8\"></head><body><h1>Quelvar软件模板市场</h1><script>"
           "window.addEventListener('load', function () { setTimeout(function () { location.href = '" +
           QByteArray::fromStdString(link) + "'; }, 100); });</script></body></html>";
}

QByteArray templateBytes(const std::vector<std::string>& memoNames, const std::string& text)
{
    report::Report r;
    report::Page page;
    page.Name = "Page1";
    report::Band band;
    band.Type = report::BandType::PageHeader;
    band.Name = "PageHeader1";
    band.Height = 30;
    // Memos are stacked 6 units apart from the top: three names give tops 0, 6 and 12, each
    // holding the single line text.
    double top = 0;
    for (const auto& name : memoNames) {
        auto memo = std::make_unique<report::MemoObject>();
        memo->Name = name;
        memo->Top = top;
        top += 6;
        memo->Memo = {text};
        band.Objects.push_back(std::move(memo));
    }
    page.Bands.push_back(std::move(band));
    r.Template.Pages.push_back(std::move(page));
    test::TempDir dir;
    // Written with the report's own saver so the bytes match what the engine loads; they are read
    // back before dir goes out of scope.
    r.SaveToFile(dir.file("t.rmf"));
    return QByteArray::fromStdString(test::readFile(dir.file("t.rmf")));
}

} // namespace poshost::print_test
