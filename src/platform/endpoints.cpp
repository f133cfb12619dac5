/*
 * Builds the vendor service addresses and the requests sent to them. endpointHost reads the host
 * for an endpoint from the "服务地址" section of the given ini, under a key chosen by keyOf, with
 * section and key converted to the host code page by H, and drops any trailing "/". endpointUrl
 * adds pathOf's fixed path, but only when a host is set. vendorRequest turns vendorHeaders into a
 * QNetworkRequest.
 */
#include "platform/endpoints.h"

#include "platform/codepage.h"
#include "platform/ini_file.h"

#include <QUrl>

namespace poshost::platform {
namespace {

const char* keyOf(Endpoint which)
{
    switch (which) {
    case Endpoint::LoginPage: return "登录页";
    case Endpoint::ForwardingApi: return "转发接口";
    case Endpoint::TokenCheck: return "令牌校验";
    case Endpoint::TemplateMarket: return "模板市场";
    case Endpoint::TemplateUpload: return "模板上传";
    }
    // An Endpoint value outside the listed enumerators falls through to an empty key.
    return "";
}

std::string pathOf(Endpoint which)
{
    switch (which) {
    case Endpoint::LoginPage: return std::string("/pos_login.php?V=") + kShellVersion;
    case Endpoint::ForwardingApi: return "/mst/api.php";
    case Endpoint::TokenCheck: return "/token_check.php?token=";
    case Endpoint::TemplateMarket: return "/moban.asp?";
    case Endpoint::TemplateUpload: return "/rm/update.php?user_key=";
    }
    return {};
}

std::string sectionName() { return H("服务地址"); }

} // namespace

std::string endpointHost(const IniFile& posIni, Endpoint which)
{
    std::string host = posIni.readString(sectionName(), H(keyOf(which)), "");
    while (!host.empty() && host.back() == '/') host.pop_back();
    return host;
}

std::string endpointUrl(const IniFile& posIni, Endpoint which)
{
    const std::string host = endpointHost(posIni, which);
    // An unset host gives an empty address rather than a bare path such as "/mst/api.php".
    return host.empty() ? std::string() : host + pathOf(which);
}

std::string marketSigningText(const IniFile& posIni) { return posIni.readString(sectionName(), H("市场签名"), ""); }

HeaderList vendorHeaders(const QByteArray& contentType)
{
    HeaderList headers;
    if (!contentType.isEmpty()) headers.emplace_back("Content-Type", contentType);
    headers.emplace_back("User-Agent", "Mozilla/3.0 (compatible; Indy Library)");
    headers.emplace_back("Accept", "text/html, */*");
    return headers;
}

QNetworkRequest vendorRequest(const QUrl& url, const QByteArray& contentType)
{
    QNetworkRequest request(url);
    // A redirect response is handed back to the caller and is not followed.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    // Headers are set in the order vendorHeaders lists them, so Content-Type comes first only when
    // one was given.
    for (const auto& [name, value] : vendorHeaders(contentType)) request.setRawHeader(name, value);
    return request;
}

} // namespace poshost::platform
