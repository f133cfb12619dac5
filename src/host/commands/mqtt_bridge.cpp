/*
 * Turns the page's MQTT console requests into calls on one client, and the client's events into
 * page calls. The client is built with a main-thread runner whose release callbacks go to the page
 * together with the kMaxQueuedPageScripts bound. Connecting reconfigures the client while it is
 * off and reattaches the handlers before switching it on.
 */
#include "host/commands/mqtt_bridge.h"

#include "host/main_thread_runner.h"
#include "host/page_scripts.h"
#include "platform/codepage.h"
#include "platform/ini_file.h"

#include <stdexcept>

namespace poshost::host {

// Accepts exactly what parseIniInteger accepts: "0x1F" and "$1F" both give 31, while "abc" throws
// with the text converted to UTF-8 for the message.
int strToInt(const std::string& text)
{
    long long v = 0;
    if (platform::parseIniInteger(text, v)) return static_cast<int>(v);
    throw std::invalid_argument("'" + platform::hostToUtf8(text) + "' is not a valid integer value");
}

MqttBridge::MqttBridge(PageScripts& page)
    : page_(page), client_(std::make_unique<mqtt::MqttClient>(
                       std::make_unique<QtMainThreadRunner>([&page](std::function<void()> release) {
                           // Each release callback is handed to the page with the queue bound
                           // rather than run directly.
                           page.whenQueuedAtMost(kMaxQueuedPageScripts, std::move(release));
                       })))
{}

MqttBridge::~MqttBridge() = default;

void MqttBridge::connect(const ConsoleRequest& r)
{
    // A missing or unparsable keepAliveInterval falls back to 60, while a bad port still throws
    // from ConnectMQTT.
    int keepAlive = 60;
    try {
        keepAlive = strToInt(r.value("keepAliveInterval"));
    } catch (const std::invalid_argument&) {}
    // CleanSession is on only for exactly "1"; "true" or "01" turn it off.
    ConnectMQTT(r.value("ClientID"), r.value("Host"), r.value("Port"), r.value("User"), r.value("Pwd"),
                r.value("CleanSession") == "1", keepAlive);
}

void MqttBridge::publish(const ConsoleRequest& r)
{
    client_->MQTTPublish(platform::hostToUtf8(r.value("ClientID")), platform::hostToUtf8(r.value("Body")));
}

void MqttBridge::ping(const ConsoleRequest&) { client_->MQTTPing(); }

void MqttBridge::subscribe(const ConsoleRequest& r) { client_->MQTTSubscribe(platform::hostToUtf8(r.value("Topic"))); }

void MqttBridge::unsubscribe(const ConsoleRequest& r)
{
    client_->MQTTUnsubscribe(platform::hostToUtf8(r.value("Topic")));
}

void MqttBridge::ConnectMQTT(const std::string& clientId, const std::string& host, const std::string& portText,
                             const std::string& user, const std::string& pwd, bool cleanSession, int keepAlive)
{
    client_->SetActive(false);
    client_->SetCleanSession(cleanSession);
    client_->SetClientID(platform::hostToUtf8(clientId));
    client_->SetHost(platform::hostToUtf8(host));
    client_->SetPort(strToInt(portText));
    client_->SetUser(platform::hostToUtf8(user));
    client_->SetPwd(pwd); // the password goes out in the host code page, as the page wrote it
    client_->SetKeepAliveInterval(keepAlive);
    // Handlers are replaced on every connect and each captures this. The client is owned by this
    // bridge through client_, so it does not outlive the captured pointer.
    attachHandlers();
    client_->SetActive(true);
}

void MqttBridge::attachHandlers()
{
    client_->OnConnAck = [this](const std::string& text) {
        // Text from the client goes as call arguments converted to the host code page, while the
        // numeric acks are formatted straight into the script: id 3 with qos 1 gives
        // "MQTT_SubAck(3,1)".
        page_.callPageFunction("MQTT_ConnAck", {platform::utf8ToHost(text)});
    };
    client_->OnSubAckEvent = [this](int id, int qos) {
        page_.execJs("MQTT_SubAck(" + std::to_string(id) + "," + std::to_string(qos) + ")");
    };
    client_->OnUnSubAckEvent = [this](int id, int qos) {
        page_.execJs("MQTT_UnSubAck(" + std::to_string(id) + "," + std::to_string(qos) + ")");
    };
    client_->OnPublish = [this](const std::string& topic, const std::string& payload) {
        page_.callPageFunction("MQTT_Publish", {platform::utf8ToHost(topic), platform::utf8ToHost(payload)});
    };
    client_->OnPingRespEvent = [this] { page_.execJs("MQTT_Ping()"); };
}

} // namespace poshost::host
