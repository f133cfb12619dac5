#pragma once
// The vendor's web endpoints. Their hosts are settings in "pos.ini" section "服务地址" (scheme, host
// and optional port, e.g. "https://pos.example.com:8443"); the fixed paths are appended here. An empty
// host gives an empty address, which callers treat like an unreachable service.
#include <string>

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

} // namespace poshost::platform
