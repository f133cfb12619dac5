#pragma once
// The console command channel: the page writes name=value lines to the console; the host runs the
// command named by "cmd" and answers through the page-script runner.
#include "host/console_request.h"

#include <QString>
#include <QUrl>
#include <functional>
#include <string>
#include <vector>

namespace poshost::host {

class PageScripts;

class ConsoleChannel {
public:
    // A command routine. Returns true when the message goes on to the second group (only "执行SQL"
    // uses it: true when its run went through to the end).
    using Handler = std::function<bool(const ConsoleRequest&)>;

    // `page` answers the page; `pageUrl` tells the address of the page shown; `isTrustedOrigin` the
    // origins whose pages and scripts may send commands.
    ConsoleChannel(PageScripts& page, std::function<QUrl()> pageUrl, std::function<bool(const QUrl&)> isTrustedOrigin);

    // The browser's console event: message as the browser delivered it, and the source of the script.
    void handleMessage(const QString& message, const QString& sourceId);
    // Dispatch of one message already in the host code page (no origin check).
    void dispatch(std::string hostMessage, bool containsHandshake);

    // Fills in the routine of a command of the table (name in UTF-8). Unknown names are refused.
    void setHandler(std::string_view utf8Name, Handler handler);
    // Refuses a table with a row left without its routine; called once every family is in.
    void requireEveryHandler() const;

    // The table's names in dispatch order (host code page), for tests.
    std::vector<std::string> names() const;

    // The start handshake script for the given executable and parameters (host code page).
    static std::string handshakeScript(const std::string& exePath, const std::vector<std::string>& params);

private:
    enum class Group { First, Second, Last };
    struct Row {
        std::string name; // host code page
        Group group;
        Handler handler;
    };
    // The rows that the command name selects, in table order, then the handshake.
    void runRows(const ConsoleRequest& req, const std::string& cmd, bool containsHandshake);
    void runHandshake();

    PageScripts& page_;
    std::function<QUrl()> pageUrl_;
    std::function<bool(const QUrl&)> isTrustedOrigin_;
    std::vector<Row> rows_;
};

} // namespace poshost::host
