/*
 * Makes every command family from parts of the host window, owns each through a unique_ptr member,
 * and binds each console and dialog command name to one routine, almost always a call on a family.
 * All families are made before either table is filled, so each handler finds its family in place.
 * Most families get the same pos ini pointer, and the forwarder gets a copy of the given settings
 * with its address and title callback filled in. Each table's requireEveryHandler call comes after
 * its last setHandler.
 */
#include "host/command_set.h"

#include "host/commands/ado_store.h"
#include "host/commands/clipboard.h"
#include "host/commands/devices.h"
#include "host/commands/devtools_lock.h"
#include "host/commands/downloads.h"
#include "host/commands/embedded_apps.h"
#include "host/commands/file_commands.h"
#include "host/commands/forwarder.h"
#include "host/commands/hotkeys.h"
#include "host/commands/ini_commands.h"
#include "host/commands/mqtt_bridge.h"
#include "host/commands/open_file.h"
#include "host/commands/print_service.h"
#include "host/commands/process_commands.h"
#include "host/commands/registry_commands.h"
#include "host/commands/sqlite_commands.h"
#include "host/commands/window_settings.h"
#include "host/commands/x11_windows.h"
#include "host/console_channel.h"
#include "host/dialog_channel.h"
#include "host/window_parts.h"
#include "platform/endpoints.h"
#include "platform/ini_file.h"

#include <QPointer>

namespace poshost::host {

CommandSet::CommandSet(HostWindow& window, const ForwarderSettings& forwarder)
{
    QWidget& widget = window.widget();
    PageScripts& page = window.pageScripts();
    // One pointer to the window's pos ini file is taken here and handed to most families, so they
    // all work on the same object.
    platform::IniFile* posIni = &window.posIni();

    sqlite_ = std::make_unique<SqliteCommands>(posIni);
    processes_ = std::make_unique<ProcessCommands>(posIni, &widget);
    registry_ = std::make_unique<RegistryCommands>();
    files_ = std::make_unique<FileCommands>(posIni);
    mqtt_ = std::make_unique<MqttBridge>(page);
    ini_ = std::make_unique<IniCommands>(posIni, &window.tempIni());
    windowSettings_ = std::make_unique<WindowSettings>(widget, window, window, page);
    embeddedApps_ = std::make_unique<EmbeddedApps>(widget, window, page, posIni);
    // The window hands the closer an embedded window's id as unsigned long; it is cast back to an
    // x11 window, which is then asked to close.
    window.setEmbeddedWindowCloser([](unsigned long wnd) { x11::requestClose(static_cast<x11::Window>(wnd)); });
    adoStore_ = std::make_unique<AdoStore>(nullptr, posIni);
    hotkeys_ = std::make_unique<Hotkeys>(widget, window, page);
    // A copy, so the caller's settings stay as given; its route's apiUrl is replaced by the
    // ForwardingApi endpoint read from the pos ini file.
    ForwarderSettings forwarderSettings = forwarder;
    forwarderSettings.route.apiUrl = platform::endpointUrl(*posIni, platform::Endpoint::ForwardingApi);
    TitleAndCover* title = &window;
    // The title callback holds a QPointer to the widget and the title pointer by value; once the
    // widget is destroyed the QPointer is null, and the callback answers "..." without touching
    // title.
    QPointer<QWidget> watched(&widget);
    forwarderSettings.applicationTitle = [watched, title] {
        return watched ? title->applicationTitle() : QStringLiteral("...");
    };
    // The adjusted settings are moved into the forwarder and are not used after this.
    forwarder_ = std::make_unique<Forwarder>(page, &widget, std::move(forwarderSettings));
    devices_ = std::make_unique<DevicesCommands>(page, posIni, &widget);
    downloads_ = std::make_unique<Downloads>(page, posIni, &widget);
    // A profile is watched only when the window has one.
    if (window.profile()) downloads_->watchProfile(window.profile());
    devtoolsLock_ = std::make_unique<DevtoolsLock>(widget, window, posIni);
    print_ = std::make_unique<PrintService>(widget, posIni);

    ConsoleChannel& c = window.console();
    // wire turns a routine that returns nothing into a console handler that always returns false;
    // only the "执行SQL" handler, set directly, returns its routine's own result. wire holds c by
    // reference and is used only within this constructor.
    auto wire = [&c](const char* name, auto fn) {
        c.setHandler(name, [fn](const ConsoleRequest& r) {
            fn(r);
            return false;
        });
    };
    // Each console handler captures this and reaches its family through the members made above.
    wire("cmd", [this](const ConsoleRequest& r) { processes_->cmd(r); });
    wire("exec", [this](const ConsoleRequest& r) { processes_->exec(r); });
    wire("SQLite_Create", [this](const ConsoleRequest& r) { sqlite_->create(r); });
    wire("SQLite_GetTable", [this](const ConsoleRequest& r) { sqlite_->getTable(r); });
    wire("SQLite_Free", [this](const ConsoleRequest& r) { sqlite_->free(r); });
    wire("AppIn_Create", [this](const ConsoleRequest& r) { embeddedApps_->appCreate(r); });
    wire("AppIn_Hand_Get", [this](const ConsoleRequest& r) { embeddedApps_->appHandGet(r); });
    wire("AppIn_WinSize_Set", [this](const ConsoleRequest& r) { embeddedApps_->appWinSizeSet(r); });
    wire("AppIn_WinMax_Set", [this](const ConsoleRequest& r) { embeddedApps_->appWinMaxSet(r); });
    wire("AppIn_Close", [this](const ConsoleRequest& r) { embeddedApps_->appClose(r); });
    wire("RegisterWindowMessage", [this](const ConsoleRequest& r) { embeddedApps_->registerWindowMessage(r); });
    wire("GetWindowMessageId", [this](const ConsoleRequest& r) { embeddedApps_->getWindowMessageId(r); });
    wire("SendWindowMessage", [this](const ConsoleRequest& r) { embeddedApps_->sendWindowMessage(r); });
    wire("APP_Terminate", [this](const ConsoleRequest& r) { processes_->appTerminate(r); });
    wire("APP_Mutex", [this](const ConsoleRequest& r) { processes_->appMutex(r); });
    wire("chdir", [this](const ConsoleRequest& r) { processes_->chdir(r); });
    wire("显示窗口", [this](const ConsoleRequest& r) { embeddedApps_->showWindow(r); });
    wire("隐藏窗口", [this](const ConsoleRequest& r) { embeddedApps_->hideWindow(r); });
    wire("reg_Write", [this](const ConsoleRequest& r) { registry_->write(r); });
    wire("reg_Read", [this](const ConsoleRequest& r) { registry_->read(r); });
    wire("reg_Del", [this](const ConsoleRequest& r) { registry_->del(r); });
    wire("reg_DelKey", [this](const ConsoleRequest& r) { registry_->delKey(r); });
    wire("读取文件", [this](const ConsoleRequest& r) { files_->readFile(r); });
    wire("写入文件", [this](const ConsoleRequest& r) { files_->writeFile(r); });
    wire("创建ACCESS", [this](const ConsoleRequest& r) { adoStore_->createAccess(r); });
    // "执行SQL" goes on to the second group when its run went through to the end.
    c.setHandler("执行SQL", [this](const ConsoleRequest& r) { return adoStore_->executeSql(r); });
    wire("连接MQTT", [this](const ConsoleRequest& r) { mqtt_->connect(r); });
    wire("推送MQTT", [this](const ConsoleRequest& r) { mqtt_->publish(r); });
    wire("发送心跳MQTT", [this](const ConsoleRequest& r) { mqtt_->ping(r); });
    wire("订阅MQTT", [this](const ConsoleRequest& r) { mqtt_->subscribe(r); });
    wire("取消订阅MQTT", [this](const ConsoleRequest& r) { mqtt_->unsubscribe(r); });
    wire("初始化", [this](const ConsoleRequest& r) { windowSettings_->initialise(r); });
    // Placed after the last console setHandler, so the table is complete when it is checked.
    c.requireEveryHandler();

    DialogChannel& d = window.dialogs();
    using Cmd = const JsonCommand&;
    // Dialog handlers take the JSON command; those that need nothing from it leave the parameter
    // unnamed.
    d.setHandler("close", [this](Cmd) { windowSettings_->closeWindow(); });
    d.setHandler("还原窗口", [this](Cmd) { windowSettings_->restoreWindow(); });
    d.setHandler("最大化窗口", [this](Cmd) { windowSettings_->maximizeWindow(); });
    d.setHandler("最小化窗口", [this](Cmd) { windowSettings_->minimizeWindow(); });
    // A free function goes in directly, with no family behind it.
    d.setHandler("复制", copyToClipboard);
    d.setHandler("启动服务器", [this](Cmd cmd) { forwarder_->startServerCommand(cmd); });
    d.setHandler("文本框赋值", [this](Cmd cmd) { hotkeys_->setInputText(cmd); });
    d.setHandler("初始化", [this](Cmd cmd) { windowSettings_->initialiseFromDialog(cmd); });
    d.setHandler("下载", [this](Cmd cmd) { downloads_->downloadCommand(cmd); });
    d.setHandler("打印", [this](Cmd cmd) { print_->print(cmd); });
    d.setHandler("连接价格显示器", [this](Cmd cmd) { devices_->connectPriceDisplay(cmd); });
    d.setHandler("写价格显示器", [this](Cmd cmd) { devices_->writePriceDisplay(cmd); });
    d.setHandler("断开价格显示器", [this](Cmd) { devices_->disconnectPriceDisplay(); });
    d.setHandler("连接电子秤", [this](Cmd cmd) { devices_->connectScale(cmd); });
    d.setHandler("断开电子秤", [this](Cmd) { devices_->disconnectScale(); });
    d.setHandler("开钱箱", [this](Cmd) { devices_->openCashDrawer(); });
    d.setHandler("写电子秤", [this](Cmd cmd) { devices_->writeScale(cmd); });
    d.setHandler("读电子秤", [this](Cmd cmd) { devices_->readScale(cmd); });
    d.setHandler("写DIY_ini", [this](Cmd cmd) { ini_->writePageIni(cmd); });
    d.setHandler("读DIY_ini", [this](Cmd cmd) { ini_->readPageIni(cmd); });
    d.setHandler("写ini", [this](Cmd cmd) { ini_->writePosIni(cmd); });
    d.setHandler("读ini", [this](Cmd cmd) { ini_->readPosIni(cmd); });
    d.setHandler("设置热键", [this](Cmd cmd) { hotkeys_->setHotkeys(cmd); });
    d.setHandler("清空热键", [this](Cmd) { hotkeys_->clearHotkeys(); });
    d.setHandler("设置终端号", [this](Cmd cmd) { ini_->setTerminalNumber(cmd); });
    d.setHandler("获取终端号", [this](Cmd cmd) { ini_->getTerminalNumber(cmd); });
    // This handler holds the pos ini pointer instead of this and calls a free function.
    d.setHandler("打开文件", [posIni](Cmd cmd) { openFileCommand(cmd, posIni); });
    d.setHandler("显示面板", [this](Cmd cmd) { hotkeys_->showPanel(cmd); });
    d.setHandler("隐藏面板", [this](Cmd) { hotkeys_->hidePanel(); });
    // Likewise placed after the last dialog setHandler.
    d.requireEveryHandler();
}

// Defined here, where every family type is complete, as destroying a unique_ptr requires; members
// are destroyed in reverse order of declaration, print_ first and sqlite_ last.
CommandSet::~CommandSet() = default;

} // namespace poshost::host
