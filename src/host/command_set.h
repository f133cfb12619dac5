#pragma once
// The command families behind the two channels: made with the parts of the main window they use, owned
// here, and wired into the channels' tables.
#include <memory>

namespace poshost::host {

class HostWindow;
class SqliteCommands;
class ProcessCommands;
class RegistryCommands;
class FileCommands;
class MqttBridge;
class IniCommands;
class WindowSettings;
class EmbeddedApps;
class AdoStore;
class Hotkeys;
class Forwarder;
struct ForwarderSettings;
class DevicesCommands;
class Downloads;
class DevtoolsLock;
class PrintService;

class CommandSet {
public:
    // Fills in every row of both channels' tables; a row left without a routine is refused. The forwarder
    // is made with `forwarder`, its route's address and its box caption taken from the window.
    CommandSet(HostWindow& window, const ForwarderSettings& forwarder);
    ~CommandSet();

    SqliteCommands& sqlite() { return *sqlite_; }
    MqttBridge& mqtt() { return *mqtt_; }
    WindowSettings& windowSettings() { return *windowSettings_; } // window and tray, the console "初始化"
    EmbeddedApps& embeddedApps() { return *embeddedApps_; }       // embedded programs, window messages
    AdoStore& adoStore() { return *adoStore_; }                   // "创建ACCESS" and "执行SQL"
    Hotkeys& hotkeys() { return *hotkeys_; }                      // hotkeys and the input bar
    Forwarder& forwarder() { return *forwarder_; }                // the local HTTP forwarder
    DevicesCommands& devices() { return *devices_; }              // price display, scale, drawer
    Downloads& downloads() { return *downloads_; }                // host-side and browser downloads
    DevtoolsLock& devtoolsLock() { return *devtoolsLock_; }       // the developer-tools lock

private:
    std::unique_ptr<SqliteCommands> sqlite_;
    std::unique_ptr<ProcessCommands> processes_;
    std::unique_ptr<RegistryCommands> registry_;
    std::unique_ptr<FileCommands> files_;
    std::unique_ptr<MqttBridge> mqtt_;
    std::unique_ptr<IniCommands> ini_;
    std::unique_ptr<WindowSettings> windowSettings_;
    std::unique_ptr<EmbeddedApps> embeddedApps_;
    std::unique_ptr<AdoStore> adoStore_;
    std::unique_ptr<Hotkeys> hotkeys_;
    std::unique_ptr<Forwarder> forwarder_;
    std::unique_ptr<DevicesCommands> devices_;
    std::unique_ptr<Downloads> downloads_;
    std::unique_ptr<DevtoolsLock> devtoolsLock_;
    std::unique_ptr<PrintService> print_;
};

} // namespace poshost::host
