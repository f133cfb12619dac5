#pragma once
// The command families behind the two channels, made with the main window and wired into its tables.
#include <memory>

namespace poshost::host {

class MainWindow;
class SqliteCommands;
class ProcessCommands;
class RegistryCommands;
class FileCommands;
class MqttBridge;
class IniCommands;

// Each family installs its commands into the window's tables; state lives in objects the window owns.
void installWindowSettings(MainWindow& window); // window and tray settings, the console "初始化"
void installEmbeddedApps(MainWindow& window); // embedded programs and window messages
void installAdoStore(MainWindow& window); // ODBC store commands "创建ACCESS" and "执行SQL"
void installHotkeys(MainWindow& window); // hotkeys and the input bar
void installForwarder(MainWindow& window); // the local HTTP forwarder
void installDevices(MainWindow& window); // price display, scale, cash drawer and customer display
void installDownloads(MainWindow& window); // host-side downloads
void installDevtoolsLock(MainWindow& window); // the developer-tools lock
void installPrintService(MainWindow& window); // the print request of the dialog channel

class CommandSet {
public:
    explicit CommandSet(MainWindow& window);
    ~CommandSet();

    SqliteCommands& sqlite() { return *sqlite_; }
    MqttBridge& mqtt() { return *mqtt_; }

private:
    std::unique_ptr<SqliteCommands> sqlite_;
    std::unique_ptr<ProcessCommands> processes_;
    std::unique_ptr<RegistryCommands> registry_;
    std::unique_ptr<FileCommands> files_;
    std::unique_ptr<MqttBridge> mqtt_;
    std::unique_ptr<IniCommands> ini_;
};

} // namespace poshost::host
