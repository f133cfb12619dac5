#pragma once
// The vendor's site for the market and upload tests, on loopback servers, and the files it serves.
#include "support/http_server.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <string>
#include <map>
#include <vector>

namespace poshost::print_test {

// The vendor's side for the market and upload tests: the market page at "/moban.asp" (the fixture
// page, or `marketPage` when set), template files at "/t/<name>" from `files` (404 for others), and
// the upload service answering `uploadReply`. Writes "pos.ini" in the app folder with their hosts and
// the signing text.
struct VendorSite {
    explicit VendorSite(const std::string& appFolder);
    QByteArray marketPage;
    std::map<QByteArray, QByteArray> files; // "/t/a.rmf" -> bytes
    QByteArray uploadReply = "OK";
    const char* uploadStatus = "200 OK";
    test::RecordingServer market;
    test::RecordingServer templates;
    test::RecordingServer upload;
    static const char* signingText(); // UTF-8; stored in the host code page
};

// A market page (with the market's text) whose script follows `link` once it has loaded, as a click on
// one of its template links would.
QByteArray marketPageFollowing(const std::string& link);

// A template file's bytes: one page, one page-header band holding memos named `memoNames`.
QByteArray templateBytes(const std::vector<std::string>& memoNames, const std::string& text = "old");

} // namespace poshost::print_test
