#pragma once
// The page's MQTT commands and the page calls made from the client's events. The main window owns one
// bridge and with it the one MQTT client, made at start and not connected.
#include "host/console_request.h"
#include "mqtt/mqtt_client.h"

#include <functional>
#include <memory>
#include <string>

namespace poshost::host {

class PageScripts;

// Page scripts that may wait in the browser before the reader is held: the page keeps up with a publish
// storm, its memory stays bounded, and its own commands are answered after at most these and the batches
// of messages under way.
inline constexpr size_t kMaxQueuedPageScripts = 256;

class MqttBridge {
public:
    // Must be made on the main thread.
    explicit MqttBridge(PageScripts& page);
    ~MqttBridge();
    MqttBridge(const MqttBridge&) = delete;
    MqttBridge& operator=(const MqttBridge&) = delete;

    // Console commands; failures are thrown to the console channel (no answer to the page).
    void connect(const ConsoleRequest& r);     // "连接MQTT"
    void publish(const ConsoleRequest& r);     // "推送MQTT": topic from "ClientID", payload from "Body"
    void ping(const ConsoleRequest& r);        // "发送心跳MQTT"
    void subscribe(const ConsoleRequest& r);   // "订阅MQTT"
    void unsubscribe(const ConsoleRequest& r); // "取消订阅MQTT"

    // Switches the client off, sets it up, attaches the page calls and switches it on. Texts are in the
    // host code page. Throws std::invalid_argument when portText is no whole number (after the clean-session
    // flag, client identifier and host were set; the client then stays off).
    void ConnectMQTT(const std::string& clientId, const std::string& host, const std::string& portText,
                     const std::string& user, const std::string& pwd, bool cleanSession, int keepAlive);

    mqtt::MqttClient* client() { return client_.get(); }

private:
    void attachHandlers();

    PageScripts& page_;
    std::unique_ptr<mqtt::MqttClient> client_;
};

// A whole number as the page's numbers are read (platform::parseIniInteger: decimal, or hexadecimal after
// "$", "x" or "0x"; leading blanks and a sign allowed); throws std::invalid_argument otherwise.
int strToInt(const std::string& text);

} // namespace poshost::host
