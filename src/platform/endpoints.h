#pragma once
// The vendor's web endpoints. Their hosts are settings in "pos.ini" section "服务地址" (scheme, host
// and optional port, e.g. "https://pos.example.com:8443"); the fixed paths are appended here. An empty
// host gives an empty address, which callers treat like an unreachable service. Every request to them is
// built here, with the headers their servers have always received.
#include <QByteArray>
#include <QNetworkRequest>

#include <string>
#include <utility>
#include <vector>

class QUrl;

namespace poshost::platform {

class IniFile;

inline constexpr const char* kShellVersion = "20230605";

enum class Endpoint { LoginPage, ForwardingApi, TokenCheck, TemplateMarket, TemplateUpload };

// The configured host of an endpoint, without a trailing "/", or empty.
std::string endpointHost(const IniFile& posIni, Endpoint which);
// Host + fixed path ("/pos_login.php?V=20230605", "/mst/api.php", "/token_check.php?token=",
// "/moban.asp?", "/rm/update.php?user_key="); empty when the host is not set.
std::string endpointUrl(const IniFile& posIni, Endpoint which);
// The market's signing text ("市场签名"): a secret, never logged.
std::string marketSigningText(const IniFile& posIni);

using HeaderList = std::vector<std::pair<QByteArray, QByteArray>>;

// The headers of a request to a vendor service, in the order they are sent: "Content-Type" when
// `contentType` is not empty, "User-Agent" "Mozilla/3.0 (compatible; Indy Library)", "Accept"
// "text/html, */*".
HeaderList vendorHeaders(const QByteArray& contentType = {});
// A request to `url` with the vendor headers, following no redirect and speaking HTTP/1.1 only.
QNetworkRequest vendorRequest(const QUrl& url, const QByteArray& contentType = {});

} // namespace poshost::platform
