#include "template_market_server_fixture.h"

#include "platform/codepage.h"
#include "platform/ini_file.h"
#include "report/report.h"
#include "support/test_support.h"

#include <QTcpSocket>

#include <gtest/gtest.h>

#include <memory>

namespace poshost::print_test {

QByteArray HttpRequest::header(const QByteArray& lowerName) const
{
    auto it = headers.find(lowerName);
    return it == headers.end() ? QByteArray() : it->second;
}

QByteArray HttpRequest::path() const
{
    const int q = target.indexOf('?');
    return q < 0 ? target : target.left(q);
}

QByteArray HttpRequest::query() const
{
    const int q = target.indexOf('?');
    return q < 0 ? QByteArray() : target.mid(q + 1);
}

RouteServer::RouteServer(Handler handler) : handler_(std::move(handler))
{
    port_ = poshost::test::freePort();
    EXPECT_TRUE(server_.listen(QHostAddress::LocalHost, quint16(port_)));
    QObject::connect(&server_, &QTcpServer::newConnection, [this] {
        while (QTcpSocket* s = server_.nextPendingConnection()) {
            auto buffer = std::make_shared<QByteArray>();
            auto answered = std::make_shared<bool>(false);
            QObject::connect(s, &QTcpSocket::readyRead, s, [this, s, buffer, answered] {
                *buffer += s->readAll();
                if (*answered) return;
                const int end = buffer->indexOf("\r\n\r\n");
                if (end < 0) return;
                HttpRequest r;
                const QList<QByteArray> lines = buffer->left(end).split('\n');
                const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
                r.method = first.value(0);
                r.target = first.value(1);
                for (int i = 1; i < lines.size(); ++i) {
                    const int colon = lines[i].indexOf(':');
                    if (colon > 0) r.headers[lines[i].left(colon).trimmed().toLower()] = lines[i].mid(colon + 1).trimmed();
                }
                const int length = r.header("content-length").toInt();
                if (buffer->size() < end + 4 + length) return;
                r.body = buffer->mid(end + 4, length);
                *answered = true;
                requests_.push_back(r);
                const QByteArray reply = handler_ ? handler_(r) : QByteArray();
                if (reply.isEmpty()) return;
                s->write(reply);
                s->flush();
                s->disconnectFromHost();
            });
            QObject::connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
        }
    });
}

RouteServer::~RouteServer() { server_.close(); }

QString RouteServer::url(const QString& path) const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(port_) + path;
}

QByteArray httpReply(const char* status, const QByteArray& body, const QByteArray& contentType,
                     const QByteArray& extraHeaders)
{
    return QByteArray("HTTP/1.1 ") + status + "\r\nContent-Type: " + contentType +
           "\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\nConnection: close\r\n" + extraHeaders +
           "\r\n" + body;
}

const char* VendorSite::signingText() { return "十个汉字的签名文本甲"; }

VendorSite::VendorSite(const std::string& appFolder)
    : market([this](const HttpRequest& r) {
          QByteArray page = marketPage;
          if (page.isEmpty()) page = QByteArray::fromStdString(test::readFile(test::fixturePath("market/market.html")));
          return r.path() == "/moban.asp" ? httpReply("200 OK", page, "text/html; charset=utf-8")
                                          : httpReply("404 Not Found", "");
      }),
      templates([this](const HttpRequest& r) {
          auto it = files.find(r.path());
          return it == files.end() ? httpReply("404 Not Found", "no such file")
                                   : httpReply("200 OK", it->second, "application/octet-stream");
      }),
      upload([this](const HttpRequest&) { return httpReply(uploadStatus, uploadReply, "text/html"); })
{
    platform::IniFile ini(appFolder + "/pos.ini");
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
    r.SaveToFile(dir.file("t.rmf"));
    return QByteArray::fromStdString(test::readFile(dir.file("t.rmf")));
}

} // namespace poshost::print_test
