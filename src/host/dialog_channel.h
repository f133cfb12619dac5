#pragma once
// The dialog command channel: every alert, confirm and prompt of the page comes here. Texts with
// "cmd_body=" carry a JSON command; long commands arrive in parts between "cmd_begin" and "cmd_end".
#include "host/json_command.h"

#include <nlohmann/json.hpp>

#include <QString>
#include <QUrl>
#include <functional>
#include <string>
#include <vector>

class QWidget;

namespace poshost::host {

class PageScripts;

// The dialog channel and its JSON command table. The table's rows, in the order they are tested, are
// data: a name, whether the later rows are still tested after it matched, and the routine a command
// family fills in. Every row must have its routine before the first dialog arrives.
class DialogChannel {
public:
    using Handler = std::function<void(const JsonCommand&)>;

    // `page` answers the page; `messageBoxParent` owns the boxes of texts that are no command;
    // `isTrustedOrigin` tells the origins whose dialogs may carry commands.
    DialogChannel(PageScripts& page, QWidget* messageBoxParent, std::function<bool(const QUrl&)> isTrustedOrigin);

    // The browser's dialog event; returns when the command (or the message box) has finished.
    void handleDialog(const QString& message, const QUrl& origin);
    // The dialog text path from step 2 on, text in the host code page (no origin check).
    void handleText(std::string hostText);
    void runJsonCommand(const nlohmann::ordered_json& object);

    // Fills in the routine of a row, by its command or key name (UTF-8). Unknown names are refused.
    void setHandler(std::string_view utf8Name, Handler handler);
    // The routine of a row (empty while none is set); unknown names are refused.
    const Handler& handler(std::string_view utf8Name) const;
    // Refuses a table with a row left without its routine; called once every family is in.
    void requireEveryHandler() const;
    // The table's names in the order they are tested (UTF-8), for tests.
    std::vector<std::string> names() const;

    const std::string& cmdBuffer() const { return cmdBuffer_; }

private:
    // How a row matches: by "cmd", by a key that is not empty, or for every command that reaches it.
    enum class Match { Command, Key, Always };
    struct Row {
        std::string utf8Name;
        std::string hostName;
        Match match;
        bool goesOn;
        Handler handler;
    };
    Row& row(std::string_view utf8Name);
    const Row& row(std::string_view utf8Name) const;

    PageScripts& page_;
    QWidget* messageBoxParent_;
    std::function<bool(const QUrl&)> isTrustedOrigin_;
    std::string cmdBuffer_;
    std::vector<Row> rows_;
};

} // namespace poshost::host
