#pragma once
// The dialog command channel: every alert, confirm and prompt of the page comes here. Texts with
// "cmd_body=" carry a JSON command; long commands arrive in parts between "cmd_begin" and "cmd_end".
#include <nlohmann/json.hpp>

#include <QString>
#include <QUrl>
#include <functional>
#include <map>
#include <string>

namespace poshost::host {

class MainWindow;

// A parsed JSON command with the reading rules of the channel.
class JsonCommand {
public:
    // Thrown by str() when a key holds no JSON string: the command ends there, silently.
    struct EndCommand {};

    explicit JsonCommand(const nlohmann::ordered_json& object) : object_(object) {}
    // The key's text in the host code page; empty when absent. Throws EndCommand for other JSON types.
    std::string str(std::string_view utf8Key) const;
    bool has(std::string_view utf8Key) const;
    const nlohmann::ordered_json& json() const { return object_; }

private:
    const nlohmann::ordered_json& object_;
};

class DialogChannel {
public:
    using Handler = std::function<void(const JsonCommand&)>;

    explicit DialogChannel(MainWindow& window);

    // The browser's dialog event; returns when the command (or the message box) has finished.
    void handleDialog(const QString& message, const QUrl& origin);
    // The dialog text path from step 2 on, text in the host code page (no origin check).
    void handleText(const std::string& hostText);
    void runJsonCommand(const nlohmann::ordered_json& object);

    // Routines of the rows that other command families fill in, by command or key name (UTF-8):
    // "启动服务器", "下载", "连接价格显示器", "写价格显示器", "断开价格显示器", "连接电子秤", "断开电子秤",
    // "开钱箱", "写电子秤", "读电子秤", "设置热键", "清空热键", "显示面板", "隐藏面板", and row 7's
    // "文本框赋值" (input text and prompt; replaces the built-in setting of the two widgets).
    void setHandler(std::string_view utf8Name, Handler handler);
    // The print request: runs the request and returns the print stage text (host code page).
    std::function<std::string(const JsonCommand&)> printRequest;

    const std::string& cmdBuffer() const { return cmdBuffer_; }

private:
    void runHandler(std::string_view utf8Name, const JsonCommand& cmd);
    void inputRow(const JsonCommand& cmd);

    MainWindow& window_;
    std::string cmdBuffer_;
    std::map<std::string, Handler, std::less<>> handlers_;
};

} // namespace poshost::host
