#include "host/command_set.h"

#include "host/commands/clipboard.h"
#include "host/commands/file_commands.h"
#include "host/commands/ini_commands.h"
#include "host/commands/open_file.h"
#include "host/commands/mqtt_bridge.h"
#include "host/commands/process_commands.h"
#include "host/commands/registry_commands.h"
#include "host/commands/sqlite_commands.h"
#include "host/console_channel.h"
#include "host/dialog_channel.h"
#include "host/main_window.h"
#include "host/script_runner.h"

namespace poshost::host {

CommandSet::CommandSet(MainWindow& window)
    : sqlite_(std::make_unique<SqliteCommands>(&window.posIni())),
      processes_(std::make_unique<ProcessCommands>(&window.posIni(), &window)),
      registry_(std::make_unique<RegistryCommands>()),
      files_(std::make_unique<FileCommands>(&window.posIni())),
      mqtt_(std::make_unique<MqttBridge>(window.scripts())),
      ini_(std::make_unique<IniCommands>(&window.posIni(), &window.tempIni()))
{
    ConsoleChannel& c = window.console();
    auto wire = [&c](const char* name, auto fn) {
        c.setHandler(name, [fn](const ConsoleRequest& r) {
            fn(r);
            return false;
        });
    };
    wire("cmd", [this](const ConsoleRequest& r) { processes_->cmd(r); });
    wire("exec", [this](const ConsoleRequest& r) { processes_->exec(r); });
    wire("SQLite_Create", [this](const ConsoleRequest& r) { sqlite_->create(r); });
    wire("SQLite_GetTable", [this](const ConsoleRequest& r) { sqlite_->getTable(r); });
    wire("SQLite_Free", [this](const ConsoleRequest& r) { sqlite_->free(r); });
    wire("APP_Terminate", [this](const ConsoleRequest& r) { processes_->appTerminate(r); });
    wire("APP_Mutex", [this](const ConsoleRequest& r) { processes_->appMutex(r); });
    wire("chdir", [this](const ConsoleRequest& r) { processes_->chdir(r); });
    wire("reg_Write", [this](const ConsoleRequest& r) { registry_->write(r); });
    wire("reg_Read", [this](const ConsoleRequest& r) { registry_->read(r); });
    wire("reg_Del", [this](const ConsoleRequest& r) { registry_->del(r); });
    wire("reg_DelKey", [this](const ConsoleRequest& r) { registry_->delKey(r); });
    wire("读取文件", [this](const ConsoleRequest& r) { files_->readFile(r); });
    wire("写入文件", [this](const ConsoleRequest& r) { files_->writeFile(r); });
    wire("连接MQTT", [this](const ConsoleRequest& r) { mqtt_->connect(r); });
    wire("推送MQTT", [this](const ConsoleRequest& r) { mqtt_->publish(r); });
    wire("发送心跳MQTT", [this](const ConsoleRequest& r) { mqtt_->ping(r); });
    wire("订阅MQTT", [this](const ConsoleRequest& r) { mqtt_->subscribe(r); });
    wire("取消订阅MQTT", [this](const ConsoleRequest& r) { mqtt_->unsubscribe(r); });

    installWindowSettings(window);
    installEmbeddedApps(window);
    installAdoStore(window);
    installHotkeys(window);
    installForwarder(window);
    installDevices(window);
    installDownloads(window);
    installDevtoolsLock(window);
    installPrintService(window);

    DialogChannel& d = window.dialogs();
    d.setHandler("复制", copyToClipboard);
    d.setHandler("写DIY_ini", [this](const JsonCommand& c) { ini_->writePageIni(c); });
    d.setHandler("读DIY_ini", [this](const JsonCommand& c) { ini_->readPageIni(c); });
    d.setHandler("写ini", [this](const JsonCommand& c) { ini_->writePosIni(c); });
    d.setHandler("读ini", [this](const JsonCommand& c) { ini_->readPosIni(c); });
    d.setHandler("设置终端号", [this](const JsonCommand& c) { ini_->setTerminalNumber(c); });
    d.setHandler("获取终端号", [this](const JsonCommand& c) { ini_->getTerminalNumber(c); });
    platform::IniFile* posIni = &window.posIni();
    d.setHandler("打开文件", [posIni](const JsonCommand& c) { openFileCommand(c, posIni); });
    d.requireEveryHandler();
}

CommandSet::~CommandSet() = default;

} // namespace poshost::host
